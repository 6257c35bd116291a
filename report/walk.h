// Reads an XM module back as a player walks it: order table, patterns, speed and BPM,
// note delays, key-offs and cuts. Shares nothing with the code that writes modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace report {

enum class End : uint8_t {
    None,      // still sounding when the song ends
    KeyOff,    // key-off note or Kxx
    Cut,       // ECx
    Replaced,  // a later note on the same channel
};

struct Note {
    double on = 0, off = 0;  // seconds from the song's start; off = song end when End::None
    double ticklen = 0;      // seconds per tick in the row where the note starts
    uint32_t row = 0;        // row in play order
    uint8_t channel = 0, note = 0, instrument = 0, volume = 0;  // volume: volume column byte, 0 = none
    uint8_t tick = 0;        // the tick of its row where it starts
    End end = End::None;
};

struct Walk {
    std::vector<Note> notes;   // row by row, and in a row by channel
    double duration = 0;       // seconds until the last row has played
    uint32_t rows = 0;         // rows played
    uint16_t channels = 0;
    std::vector<double> rowstart;  // seconds at which each played row begins
    std::vector<uint8_t> rowspeed, rowbpm;  // of each played row
};

// Walks the module in data. Returns "" or what kept it from being walked.
std::string walk(const uint8_t* data, size_t size, Walk& out);

}  // namespace report
