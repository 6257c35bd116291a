// The General MIDI module in memory, between the pass that fills it and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GmCell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
    bool empty() const { return !note && !instrument && !volume && !effect && !param; }
};

// Where an event sounds in the module.
struct GmPos {
    uint32_t row = 0;
    uint8_t tick = 0;
};

// The speed and BPM of each row and the time it starts at.
struct GmRowTime {
    uint8_t speed = 6, bpm = 125;
    double start = 0;  // seconds
};

struct GmModule {
    uint16_t channels = 2;
    uint32_t rows = 1;
    uint16_t patternrows = 64;
    std::vector<GmCell> cells;  // rows x channels
    std::vector<GmRowTime> timing;
    uint32_t stolen = 0;   // notes cut short because more voices sounded than channels
    uint32_t dropped = 0;  // notes that found no channel at all
    uint32_t bpmchanges = 0;
    const GmCell& at(uint32_t row, int channel) const { return cells[size_t(row) * channels + channel]; }
};
