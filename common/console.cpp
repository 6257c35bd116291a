/*
 * Console output: say() prints informational text unless consolequiet is set; warn() always
 * prints, on standard error when errorstostderr is set, otherwise on standard output.
 */
#include "common/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace common {

bool consolequiet = false;
bool errorstostderr = false;

void say(const char* fmt, ...) {
    if (consolequiet) return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void warn(const char* fmt, ...) {
    FILE* to = stdout;
    if (errorstostderr) {
        // Flushing first keeps earlier buffered output ahead of the warning when both streams
        // reach one terminal.
        std::fflush(stdout);
        to = stderr;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(to, fmt, ap);
    va_end(ap);
}

std::string printable(const char* text) {
    std::string s(text);
    // Bytes below 0x20 and DEL become '?'; bytes above 0x7F are kept.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

void clearscreen() {
    // ANSI escapes clear the display and home the cursor; redirected output gets no escape bytes.
    if (isatty(STDOUT_FILENO)) std::fputs("\033[2J\033[H", stdout);
}

}  // namespace common
