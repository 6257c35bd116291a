// SoundFont 2 files as a bank source.
#include <cstring>

#include "bankbuild/sf2.h"
#include "bankbuild/sources.h"

namespace bankbuild {

namespace {

// A RIFF file of form "sfbk".
bool detect(const std::vector<uint8_t>& head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "sfbk", 4) == 0;
}

std::string build(const std::string& path, Writer& w, Bank& out) { return sf2::makebank(path, w, out); }

}  // namespace

const Source kSf2Source = {"sf2", "FILE", "write a bank made from the General MIDI SoundFont 2 FILE", detect, build};

}  // namespace bankbuild
