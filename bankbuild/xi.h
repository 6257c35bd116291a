// One FastTracker 2 extended instrument (.XI) as the bank builder assembles and writes it;
// its layout is in common/xmlayout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/xmlayout.h"

namespace xi {

constexpr int kMaxSamples = 16;      // FT2 masks keymap bytes to 0..15
constexpr int kMaxPoints = 12;
constexpr int kMaxTick = 32767;      // libxmp keeps envelope ticks as int16
constexpr int kMaxFadeout = 0xFFF;
constexpr int kFirstMidiKey = 12;    // XM note n plays MIDI key n + 11
// Sample type bits.
using xm::kLoopForward;
using xm::kSixteenBit;

struct Sample {
    std::string name;            // at most 22 characters kept
    std::vector<int16_t> data;   // frames
    uint32_t loopstart = 0;      // frames
    uint32_t looplength = 0;     // frames; 0 = not looped
    uint8_t volume = 64;         // 0..64; a note's volume column replaces it
    int8_t finetune = 0;         // 1/128 semitone; FT2 uses only multiples of 8
    int8_t relnote = 0;          // semitones; 0 plays C-4 at 8363 Hz
    uint8_t pan = 0x80;
};

struct Point {
    uint16_t tick;
    uint16_t value;  // 0..64 (volume), 0..63 (panning)
};

struct Envelope {
    std::vector<Point> points;  // ticks strictly rising from 0
    int sustain = -1;           // point index, -1 = none
    int loopstart = -1;         // point indexes of a loop, -1 = none
    int loopend = -1;
    bool on = false;
};

struct Instrument {
    std::string name;            // at most 22 characters kept
    uint8_t keymap[kKeys] = {};  // sample index for each XM note
    Envelope volume;
    Envelope panning;
    uint8_t vibtype = 0, vibsweep = 0, vibdepth = 0, vibrate = 0;
    uint16_t fadeout = 0;
    std::vector<Sample> samples;
};

// What would make a tracker or the converter play the instrument wrongly, or ""
// when nothing would: counts, keymap, tuning and note range, loops, envelopes.
std::string problems(const Instrument& ins);

// The .XI file. The instrument must have no problems.
std::vector<uint8_t> encode(const Instrument& ins);

}  // namespace xi
