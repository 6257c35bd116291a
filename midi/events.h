// MIDI events: the decoded event, variable-length quantities, and the inlined fast path
// for channel messages.
#pragma once

#include <cstdint>

#include "common/bytes.h"

// The walk's steps run once per event in both passes: inlined into the pass loop.
#if defined(__GNUC__)
#define MIDI_HOT inline __attribute__((always_inline))
#else
#define MIDI_HOT inline
#endif

namespace midi {

// One decoded event. Kinds the converter does not use are consumed with ignore = 1.
// A walk that asks for controls (midiFile::controls) also gets control changes (command
// 0xB0), pitch bends (0xE0, data1 the low seven bits) and the name meta event (0x03).
struct midiEvent {
    int32_t delta;    // ticks since the previous event of the track; -1 = nothing decoded
    uint8_t ignore;   // 1 when only consumed
    uint8_t data1;    // note, program, or most significant tempo byte
    uint8_t data2;    // velocity, or least significant tempo byte
    uint8_t command;  // 0x80, 0x90, 0xC0, 0x51 (0xB0, 0xE0, 0x03 when asked for), or the raw kind of an ignored event
    uint8_t channel;  // MIDI channel, or middle tempo byte
    uint8_t status;   // running status to carry to the next event

    midiEvent() : delta(-1) {}
    // Decodes the event at position: position and counter advance by the bytes the
    // event occupies. An event that does not fit in [position, end) consumes the
    // rest of the data and comes back ignored; complete is then false.
    midiEvent(const uint8_t*& position, const uint8_t* end, int32_t& counter, uint8_t runstatus,
              bool* complete = nullptr);
};
static_assert(sizeof(int32_t) + 6 == 10, "midiEvent carries ten bytes of fields");

// Reads a variable-length quantity, counting each byte; r fails when it runs past the data.
int32_t readvarlen(bytes::Reader& r, int32_t& counter);

// Data bytes of a channel message (or of a stray system byte) with status byte kind.
inline unsigned channeldatabytes(uint8_t kind) {
    const uint8_t high = kind & 0xF0;
    return high == 0xC0 || high == 0xD0 ? 1 : 2;
}

// The one place that decides what a channel message becomes: fills e, but for delta,
// from status byte kind and its channeldatabytes(kind) data bytes at p.
MIDI_HOT void channelmessage(midiEvent& e, uint8_t kind, const uint8_t* p) {
    e.ignore = 0;
    e.data1 = 0;
    e.data2 = 0;
    e.command = kind;
    e.channel = 0;
    e.status = kind;
    if ((kind & 0xE0) == 0x80) {  // 0x8n and 0x9n alike, so that a file mixing them takes no branch
        e.channel = kind & 0x0F;
        e.data1 = p[0];
        e.data2 = p[1];
        e.command = static_cast<uint8_t>(0x80 | ((((kind & 0xF0) == 0x90) & (e.data2 != 0)) << 4));
    } else if ((kind & 0xF0) == 0xC0) {
        e.channel = kind & 0x0F;
        e.command = 0xC0;
        e.data1 = p[0];
    } else {
        e.ignore = 1;
    }
}

// Nearly every event is a channel event with a short delta, and seven bytes hold the
// longest of them: away from the end of the data it is decoded here without bounds
// checks. Any other event is left to the decoding constructor.
MIDI_HOT bool quickevent(midiEvent& e, const uint8_t*& position, const uint8_t* end, int32_t& counter,
                       uint8_t runstatus) {
    if (end - position < 7) return false;
    const uint8_t* p = position;
    uint32_t d = 0;
    uint8_t b;
    do {
        b = *p++;
        d = (d << 7) | (b & 0x7F);
    } while (b >= 0x80 && p - position < 4);
    // Selects, not branches, where a file mixes both ways at random: running status or not.
    const uint8_t first = *p;
    const uint8_t kind = first < 0x80 ? runstatus : first;
    if (b >= 0x80 || kind < 0x80 || kind >= 0xF0) return false;
    p += first >> 7;
    e.delta = static_cast<int32_t>(d);
    channelmessage(e, kind, p);
    p += channeldatabytes(kind);
    counter += static_cast<int32_t>(p - position);
    position = p;
    return true;
}

}  // namespace midi
