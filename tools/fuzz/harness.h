// What the fuzz targets share: a scratch bank, silenced console, failures that return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bank {
class InstrList;
}

namespace fuzz {

// How a run ended when the program would have exited.
struct Ended {
    int status;
};

// Once per process: console to /dev/null, the failure hook, a scratch directory.
void setup();
// The scratch directory (tmpfs when there is one), with a trailing '/'.
const std::string& scratch();
// Writes a valid small bank into dir (bank files and SAMPLES/ with 00.XI and I000..I127.XI).
void writebank(const std::string& dir);
// The bank that writebank() puts in scratch() + name + "/", loaded once per process and name.
bank::InstrList& scratchbank(const std::string& name = "bank");
void writebytes(const std::string& path, const uint8_t* data, size_t size);
std::string readbytes(const std::string& path);
// Runs f; returns the exit status the program would have ended with, or -1 when f returned.
template <class F>
int guarded(F f) {
    try {
        f();
    } catch (const Ended& e) {
        return e.status;
    }
    return -1;
}
// Aborts (a finding) with a message when ok is false.
void require(bool ok, const char* what);

}  // namespace fuzz
