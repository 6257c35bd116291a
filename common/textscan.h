// Reading a decimal integer the way a "%d" conversion does, from any character source.
#pragma once

#include <cctype>
#include <climits>
#include <cstdio>

namespace common {

// Src has int get() (EOF at the end) and void unget(int).
// Skips white space, takes an optional sign and digits. On failure the character
// that cannot begin a number stays unread. Values past the int range saturate.
template <class Src>
bool scanint(Src& src, int& value) {
    int c;
    do c = src.get();
    while (c != EOF && std::isspace(c));
    bool neg = false;
    if (c == '+' || c == '-') {
        neg = c == '-';
        c = src.get();
    }
    if (c == EOF || !std::isdigit(c)) {
        src.unget(c);
        return false;
    }
    long long v = 0;
    while (c != EOF && std::isdigit(c)) {
        if (v <= INT_MAX) v = v * 10 + (c - '0');
        c = src.get();
    }
    src.unget(c);
    if (neg) v = -v;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

}  // namespace common
