// The built-in General MIDI bank, synthesised: needs no input file.
#pragma once

#include <cstdint>
#include <vector>

#include "bankbuild/bank.h"
#include "bank/xi.h"

namespace bankbuild::synth {

// The General MIDI name of a program 0..127.
const char* gmname(int program);

// The instrument of one program. Deterministic: the same bytes on every run.
bank::XiInstrument instrument(int program);

// All 128 programs, each its own entry, named after the General MIDI sounds, and
// the standard drum kit.
bankbuild::Bank makebank();

// One sound of the synthesised standard kit, made at `rate` frames per second.
struct DrumSound {
    int key;
    const char* name;
    std::vector<int16_t> data;
    double rate;
    uint8_t volume;  // 0..64, the balance within the kit
};
// A distinct sound for every General MIDI drum key 35..81. Deterministic.
std::vector<DrumSound> kitsounds();
// Adds the synthesised kit to b as kit 0, "Standard": each key plays its sound as made.
void addkit(bankbuild::Bank& b);

}  // namespace bankbuild::synth
