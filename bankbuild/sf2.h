// SoundFont 2: the file's records (sf2file.cpp) and its presets as a sampled source
// (sf2convert.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bankbuild/bank.h"
#include "bank/xi.h"

namespace bankbuild::sf2 {

// Generator numbers used here.
enum Gen : uint16_t {
    kStartOffset = 0, kEndOffset = 1, kStartLoopOffset = 2, kEndLoopOffset = 3, kStartCoarse = 4,
    kEndCoarse = 12, kPan = 17, kDelayVol = 33, kAttackVol = 34, kHoldVol = 35, kDecayVol = 36,
    kSustainVol = 37, kReleaseVol = 38, kKeyToHold = 39, kKeyToDecay = 40, kInstrument = 41, kKeyRange = 43,
    kVelRange = 44, kStartLoopCoarse = 45, kAttenuation = 48, kEndLoopCoarse = 50, kCoarseTune = 51,
    kFineTune = 52, kSampleId = 53, kSampleModes = 54, kScaleTuning = 56, kRootKey = 58, kGenCount = 61,
};

// Sample types.
constexpr uint16_t kRightSample = 2, kVorbis = 0x10, kRomSample = 0x8000;

struct GenRecord {
    uint16_t oper;
    uint16_t amount;  // a signed value, or a range: low byte lo, high byte hi
};
struct Bag {
    uint16_t gen;
    uint16_t mod;
};
struct Preset {
    std::string name;
    uint16_t program, bank, bag;
};
struct Instrument {
    std::string name;
    uint16_t bag;
};
struct Sample {
    std::string name;
    uint32_t start, end, startloop, endloop;  // sample points; end and endloop one past the last
    uint32_t rate;
    uint8_t pitch;      // MIDI key of the recording
    int8_t correction;  // cents
    uint16_t link, type;
};

// The records as stored, each list with its terminal record.
struct SoundFont {
    std::vector<int16_t> smpl;
    std::vector<Preset> presets;
    std::vector<Bag> pbags;
    std::vector<GenRecord> pgens;
    std::vector<Instrument> instruments;
    std::vector<Bag> ibags;
    std::vector<GenRecord> igens;
    std::vector<Sample> samples;
};

// The bytes of the SoundFont file at path, which must be a regular file no larger
// than a RIFF file can be. Returns "" or the failure.
std::string load(const std::string& path, std::vector<uint8_t>& file);

// Reads a whole SoundFont 2 file. Returns "" or what is wrong with it; every index
// between the lists and every sample's place in the data is checked.
std::string parse(const std::vector<uint8_t>& file, SoundFont& sf);

// The instrument that plays preset `index` (into sf.presets) at velocity 100.
// Returns "" or the failure, which includes a sample longer than
// kMaxSampleFrames once fitted to its notes.
std::string convert(const SoundFont& sf, size_t index, bank::XiInstrument& out);

// The bank of the SoundFont file at path, made as sampled::makebank makes it from
// the file's presets. Returns "" or the failure.
std::string makebank(const std::string& path, Writer& w, Bank& out);

}  // namespace bankbuild::sf2
