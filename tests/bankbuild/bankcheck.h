// Checks shared by the bank builder's tests: an .XI file read as a player reads it,
// parsed here without the builder's code, and a written bank read as the converter reads it.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bankbuild/bank.h"
#include "support/midibuilder.h"

namespace bankcheck {

using testsupport::Bytes;

constexpr char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool exists(const std::string& path);
std::vector<std::string> listdir(const std::string& dir);

struct XiSampleView {
    uint32_t length, loopstart, looplength;
    uint8_t volume, type, pan, reserved;
    int finetune, relnote;
    std::string name;
};
struct XiView {
    std::string name;
    uint8_t keymap[96];
    std::vector<std::pair<int, int>> volpoints;
    int sustain = -1;  // -1 when the sustain flag is off
    uint8_t voltype = 0;
    uint16_t fadeout = 0;
    std::vector<XiSampleView> samples;
};


// What is wrong with x for FT2, OpenMPT, libxmp and the converter's copy; "" when nothing.
// A kit sound's file is played on its keys' notes only (notes not empty).
std::string xiproblem(const Bytes& x, XiView& v, const std::set<int>& notes = {});
// Decoded 16-bit frames of sample s.
std::vector<int16_t> frames(const Bytes& x, const XiView& v, size_t s);
// Checks the bank b written in dir the way the converter will use it; the .XI
// files against b's where b holds them.
void expectconverterreads(const bankbuild::Bank& b, const std::string& dir);
// Every .XI file of the bank in dir is well formed, kit sounds on their keys' notes.
void expectwellformed(const std::string& dir);

}  // namespace bankcheck
