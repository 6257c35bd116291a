// The converter state: filled by the pass loop, read and advanced by the pattern writer.
// One value per conversion, created by the caller and passed by reference.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace classic {

struct ConvState {
    uint8_t chnote[32] = {};   // MIDI note sounding per XM channel; 0xFF = free. Conversion, scheduler
    uint8_t chmidi[32] = {};   // MIDI channel 0..15 of that note; 0xFF after a note-off. Conversion, scheduler
    uint8_t program[16] = {};  // current program per MIDI channel, 0 until a change. Scheduler
    uint8_t chstate[32] = {};  // next row: velocity 1..127 = note, 0 = key-off, 0xFE = nothing. Scheduler, rows
    uint8_t chdelay[32] = {};  // tick delay of the pending note, below speed or 0. Scheduler
    uint16_t patpos = 0;       // write position in patbuf, 9 at each pattern start. Pattern writer
    int16_t npatterns = 0;     // patterns begun, the open one included. Pattern writer
    int16_t patrow = 0;        // row in the open pattern: -1 before the first, then 0..63. Pattern writer
    uint8_t* patbuf = nullptr; // the open pattern, header and packed rows; null until the first. Pattern writer
    int16_t rowsperquarter = 0;// user setting, 1..32. Conversion
    uint32_t tempo = 0;        // microseconds per quarter note of the last tempo event. Scheduler
    uint8_t tempochanged = 0;  // the next row carries a tempo change. Scheduler sets, tempo row clears
    uint8_t speed = 0;         // ticks per row chosen by the last tempo row; 0 before. Tempo row
    int16_t transpose = 0;     // user setting, -4..4 octaves. Conversion
    int16_t nchannels = 0;     // XM channels: grown in pass 1, then fixed and even. Scheduler, conversion
    uint8_t temposeen = 0;     // pass 1 took a tempo event; without one the header carries 120 BPM. Scheduler
    bool progress = true;      // pattern progress lines are shown (the dialogue always shows them)

    ConvState() = default;
    ConvState(const ConvState&) = delete;
    ConvState& operator=(const ConvState&) = delete;
    ~ConvState() { std::free(patbuf); }

    // Every XM channel free, before each pass.
    void initchannels() {
        for (int c = 0; c < 32; ++c) {
            chmidi[c] = 0;
            chnote[c] = 0xFF;
        }
    }
};

}  // namespace classic
