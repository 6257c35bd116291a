#include "common/fail.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
FailHook hook = nullptr;
}

void setfailhook(FailHook h) { hook = h; }

void fail(int status, const std::string& msg) {
    if (hook) hook(status, msg);
    std::fputs(msg.c_str(), stdout);
    std::exit(status);
}

void abnormal(const std::string& msg) {
    if (hook) hook(3, msg);
    std::fputs(msg.c_str(), stdout);
    std::fflush(stdout);  // the console is not one of the files left unflushed
    std::fputs("Abnormal program termination\r\n", stderr);
    std::_Exit(3);
}
