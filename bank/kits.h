// Drum kits of a sample bank: the kit file "smpkits.dat" and the samples its keys play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bank/files.h"
#include "common/xmlayout.h"

namespace bank {
namespace kits {

// A drum key plays at XM note key - 11, which must lie in 1..96.
constexpr int kLowestKey = 12, kHighestKey = 107;
constexpr int kStandardKit = 0;
constexpr size_t kMaxKitName = 40;

struct Key {
    uint8_t key = 0;
    std::string record;   // base name of its .XI file in SAMPLES
    uint8_t volume = 64;  // 0..64, scaled by the note's velocity
    uint8_t pan = 128;    // 0..255
};

struct Kit {
    uint8_t program = 0;     // the channel-10 program that selects it
    std::string name;
    std::vector<Key> keys;   // ascending, each key once
    const Key* find(int key) const;
};

struct KitSet {
    std::vector<Kit> kits;  // in file order, each program once
    const Kit* find(int program) const;
    // The kit a program plays: its own, else the standard kit, else the first one.
    const Kit* select(int program) const;
};

// Reads kit file text (carriage returns dropped, Ctrl-Z ends it, as the other bank
// files). Returns "" or "line N: what is wrong"; out is then empty.
std::string parse(const std::string& text, KitSet& out);
// The text parse() reads back as set, with CR LF line ends.
std::string format(const KitSet& set);

// Reads dir's kit file into out. Returns false when the bank has none; a damaged
// file returns true with why set.
bool load(const std::string& dir, KitSet& out, std::string& why);

// One sample of an .XI file as stored: its 40-byte header and its delta-coded data.
struct Sample {
    uint8_t header[xm::kSampleHeader] = {};
    std::vector<uint8_t> data;
    uint32_t length() const;  // bytes of data
    bool sixteenbit() const { return header[xm::kSmpType] & xm::kSixteenBit; }
    bool looped() const { return (header[xm::kSmpType] & xm::kLoopBits) != 0; }
    int8_t relnote() const { return static_cast<int8_t>(header[xm::kSmpRelNote]); }
    int8_t finetune() const { return static_cast<int8_t>(header[xm::kSmpFinetune]); }
    // Seconds the sample sounds when it plays on XM note `note` (looped: never ends).
    double seconds(int note) const;
};

// The sample that XM note `note` plays in the .XI file xi. Returns "" or what is
// wrong with the file; its header, keymap, sample headers and data are all checked.
std::string xisample(const std::vector<uint8_t>& xi, int note, Sample& out);

}  // namespace kits
}  // namespace bank
