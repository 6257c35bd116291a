// The converter state shared by the driver, the scheduler and the XM writer.
#pragma once

#include <cstdint>

struct ConvState {
    uint8_t chnote[32];      // MIDI note sounding per XM channel; 0xFF = free. Driver, scheduler
    uint8_t chmidi[32];      // MIDI channel 0..15 of that note; 0xFF after a note-off. Driver, scheduler
    uint8_t program[16];     // current program per MIDI channel, 0 until a change. Scheduler
    uint8_t chstate[32];     // next row: velocity 1..127 = note, 0 = key-off, 0xFE = nothing. Scheduler, rows
    uint8_t chdelay[32];     // tick delay of the pending note, below speed or 0. Scheduler
    uint16_t patpos;         // write position in patbuf, 9 at each pattern start. Pattern writer
    int16_t npatterns;       // patterns begun, the open one included. Pattern writer
    int16_t patrow;          // row in the open pattern: -1 before the first, then 0..63. Pattern writer
    uint8_t* patbuf;         // the open pattern, header and packed rows; null until the first. Pattern writer
    int16_t rowsperquarter;  // user setting, 1..32. Driver
    uint32_t tempo;          // microseconds per quarter note of the last tempo event. Scheduler
    uint8_t tempochanged;    // the next row carries a tempo change. Scheduler sets, tempo row clears
    uint8_t speed;           // ticks per row chosen by the last tempo row; 0 before. Tempo row
    int16_t transpose;       // user setting, -4..4 octaves. Driver
    int16_t nchannels;       // XM channels: grown in pass 1, then fixed and even. Scheduler, driver
    uint8_t temposeen;       // pass 1 took a tempo event; without one the header carries 120 BPM. Scheduler
};

// The one instance; every field is zero at program start.
extern ConvState conv;

// Back to the program-start state (all zero, no pattern buffer), for harnesses that convert repeatedly.
void resetconvstate();
