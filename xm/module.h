// The General MIDI module in memory, between the pass that fills it and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xm {

struct Cell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
    bool empty() const { return !note && !instrument && !volume && !effect && !param; }
};

// Where an event sounds in the module.
struct Pos {
    uint32_t row = 0;
    uint8_t tick = 0;
};

// The speed and BPM of each row and the time it starts at.
struct RowTime {
    uint8_t speed = 6, bpm = 125;
    double start = 0;  // seconds
};

// What the mix wrote where it belongs, and what it had to move or leave out: a cell has
// one volume column and one effect column, which note delays, releases and tempo come first in.
struct MixCounts {
    uint32_t volumes = 0;         // volume changes written while notes sound
    uint32_t volumeslate = 0;     // of them, a row or more after the row they belong to
    uint32_t volumesdropped = 0;  // volume values never written: no free cell before the next
    uint32_t pans = 0;            // panning writes, at note-ons and while notes sound
    uint32_t panslate = 0;        // of them, a row or more late
    uint32_t pansdropped = 0;     // panning values never written
    uint32_t slides = 0;          // pitch slides written for bends
    uint32_t pitchoff = 0;        // rows whose pitch is more than 10 cents off the bend it aims at
    uint32_t bendslate = 0;       // bent notes whose onset row had no effect column for the bend
};

// A melodic instrument of the module: the instrument number its notes came with, and
// the panning its samples are given, -1 for their own.
struct Instrument {
    uint8_t source = 0;
    int16_t pan = -1;
};

struct Module {
    uint16_t channels = 2;
    uint32_t rows = 1;
    uint16_t patternrows = 64;
    std::vector<Cell> cells;  // rows x channels
    std::vector<RowTime> timing;
    uint32_t stolen = 0;   // notes cut short because more voices sounded than channels
    uint32_t dropped = 0;  // notes that found no channel at all
    uint32_t bpmchanges = 0;
    MixCounts mix;
    // The melodic instruments in their order, numbered from the notes' lowest melodic
    // number on; empty when the notes kept their numbers.
    std::vector<Instrument> instruments;
    const Cell& at(uint32_t row, int channel) const { return cells[size_t(row) * channels + channel]; }
};

}  // namespace xm
