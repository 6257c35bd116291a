#include "common/console.h"

#include <cstdarg>
#include <cstdio>

bool consolequiet = false;

void say(const char* fmt, ...) {
    if (consolequiet) return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
