/*
 * Turns the program's failure path into a caught exception so a test can see how code ended, and
 * supplies temporary streams over bytes and a prepared converter state.
 */
#include "support/ending.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/fail.h"

namespace testsupport {

namespace {
struct Ended {
    int status;
    std::string message;
};
void thrower(int status, const std::string& msg) { throw Ended{status, msg}; }
}  // namespace

Ending run(const std::function<void()>& f) {
    Ending e;
    // While the hook is set, a failure throws Ended and unwinds out of f instead of ending the
    // process; it is cleared again before run returns.
    common::setfailhook(thrower);
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (const Ended& x) {
        e.ended = true;
        e.status = x.status;
        e.message = x.message;
    }
    // Flushes first so C stdio output still buffered from f reaches the capture before it stops.
    std::fflush(stdout);
    e.output = testing::internal::GetCapturedStdout();
    common::setfailhook(nullptr);
    return e;
}

FILE* memfile(const Bytes& bytes) {
    FILE* f = std::tmpfile();
    // tmpfile's stream is written and then rewound, so the reader starts at the first byte.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

Conversion::Conversion(int rowsperquarter, int transpose) {
    for (int c = 0; c < 32; ++c) conv.chnote[c] = 0xFF;
    conv.rowsperquarter = static_cast<int16_t>(rowsperquarter);
    conv.transpose = static_cast<int16_t>(transpose);
    for (int p = 0; p < 128; ++p) bank.setalias(p, static_cast<uint8_t>(p));
}

}  // namespace testsupport
