// The built-in General MIDI bank, synthesised: needs no input file.
#pragma once

#include <cstdint>
#include <vector>

#include "bankbuild/bank.h"
#include "bankbuild/xi.h"

namespace synth {

// The General MIDI name of a program 0..127.
const char* gmname(int program);

// The instrument of one program. Deterministic: the same bytes on every run.
xi::Instrument instrument(int program);

// All 128 programs, each its own entry, named after the General MIDI sounds, and
// the standard drum kit.
bank::Bank makebank();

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
void addkit(bank::Bank& b);

}  // namespace synth
