// Drum kits packed into XM instruments: several keys per instrument through its
// keymap, at most 16 samples each, only the keys a song plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bank/kits.h"

namespace xm::kitpack {

constexpr int kMaxSamples = 16;  // FT2 masks keymap entries to 0..15
constexpr int kNameLength = 22;

struct UsedKey {
    uint8_t kit = 0;    // the kit's program
    uint8_t key = 0;    // 12..107, played as XM note key - 11
    uint32_t hits = 0;  // note-ons: what is played most stays when instruments run short
    int sample = 0;     // keys of one kit with the same id share one XM sample
};

struct Instrument {
    uint8_t kit = 0;
    std::vector<int> samples;   // sample ids in XM sample order
    std::vector<uint8_t> keys;  // ascending
    uint8_t keymap[xi::kKeys] = {};    // XM note - 1 -> index into samples
};

struct Plan {
    std::vector<Instrument> instruments;  // kits by program, each kit's keys ascending
    std::vector<UsedKey> dropped;         // keys left out for want of instruments
    // The 0-based instrument that plays kit's key, or -1.
    int find(int kit, int key) const;
};

// Packs the used keys into at most `budget` instruments, as few as the 16-sample
// limit allows. When the budget is short, the samples played least are left out.
Plan pack(const std::vector<UsedKey>& used, int budget);

// "35-38 42 49": runs of neighbouring keys as ranges.
std::string keylist(const std::vector<uint8_t>& keys);
// The instrument name: the kit's name and the keys, within 22 characters.
std::string name(const std::string& kitname, const std::vector<uint8_t>& keys);

struct Sample {
    bank::kits::Sample sample;  // as read from the bank
    uint8_t volume = 64;  // the key's volume and panning replace the sample's
    uint8_t pan = 128;
};

// One XM instrument: the 263-byte header with the keymap and a one-shot volume
// envelope (no sustain, no fadeout: a key-off never stops a hit), then the sample
// headers and data.
std::vector<uint8_t> encode(const std::string& name, const uint8_t keymap[xi::kKeys],
                            const std::vector<Sample>& samples);

}  // namespace xm::kitpack
