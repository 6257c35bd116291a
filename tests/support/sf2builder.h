// SoundFont 2 files built record by record, for the bank builder's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/midibuilder.h"

namespace testsupport {

// A RIFF chunk (padded to an even size) and a LIST of chunks.
Bytes riff(const char* id, const Bytes& data);
Bytes list(const char* type, const std::vector<Bytes>& chunks);

struct SfZone {
    std::vector<std::pair<uint16_t, uint16_t>> gens;  // the target (Instrument, sampleID) last
};
struct SfSample {
    std::string name;
    uint32_t start, end, startloop, endloop, rate;
    uint8_t pitch;
    int8_t correction;
    uint16_t type = 1;
};
struct SfFixture {
    std::string form = "sfbk";
    std::vector<int16_t> points;
    std::vector<SfSample> samples;
    std::vector<std::vector<SfZone>> instruments;
    std::vector<std::pair<int, std::vector<SfZone>>> presets;  // program in bank 0, zones
    std::vector<uint16_t> banks;  // each preset's bank where it is not 0 (128: percussion)

    Bytes build() const;
};

// A key or velocity range generator's amount.
inline uint16_t range(int lo, int hi) { return static_cast<uint16_t>(lo | (hi << 8)); }

}  // namespace testsupport
