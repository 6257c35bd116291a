// Track cursors: decoding off the fast path, the controls a walk may ask for, rewinding.
#include "midi/track.h"

namespace midi {

midiTrack::midiTrack()
    : cursor(nullptr), consumed(0), controls(false), text(nullptr), textlength(0), abstime(0), runstatus(0),
      decoded(false), pending(false), mergekey(&ownkey),
      moves(&ownmoves), index(0), ownkey(0xFFFFFFFFu) {}

uint8_t midiTrack::verify_type() { return std::memcmp(type, "MTrk", 4) == 0; }

midiEvent* midiTrack::decodeslow() {
    if (!cursor) {
        if (!data) return nullptr;
        cursor = data.get();
        consumed = 0;
    }
    const uint8_t* end = data.get() + length;
    for (;;) {
        if (static_cast<uint32_t>(consumed) >= length) return nullptr;
        const uint8_t* start = nullptr;
        if (!quickevent(event, cursor, end, consumed, runstatus)) {
            start = cursor;
            bool complete;
            midiEvent e(cursor, end, consumed, runstatus, &complete);
            if (!complete) return nullptr;  // cut short: the track ends before it
            event = e;
        }
        decoded = true;
        // Times from 2^31 on are never merged, so a saturated track is out of reach either way.
        uint32_t next = abstime + static_cast<uint32_t>(event.delta);
        abstime = next < abstime ? 0xFFFFFFFFu : next;
        runstatus = event.status;
        if (event.ignore == 0) return &event;
        if (controls && takecontrol(start)) return &event;
    }
}

// An ignored event that ends at cursor becomes deliverable when it is a control change,
// a pitch bend or (decoded by the constructor from start) a name event.
bool midiTrack::takecontrol(const uint8_t* start) {
    const uint8_t kind = event.command & 0xF0;
    if (kind == 0xB0 || kind == 0xE0) {
        // A meta event keeps its type in command: one of type 0xB0 to 0xEF is no message.
        if (start) {
            bytes::Reader r(start, static_cast<size_t>(cursor - start));
            r.varlen();
            if (r.u8() == 0xFF) return false;
        }
        // Both carry two data bytes, the event's last two.
        event.channel = event.command & 0x0F;
        event.data1 = cursor[-2];
        event.data2 = cursor[-1];
        event.command = kind;
        event.ignore = 0;
        return true;
    }
    if (event.command != 0x03 || !start) return false;
    bytes::Reader r(start, static_cast<size_t>(cursor - start));
    r.varlen();
    if (r.u8() != 0xFF || r.u8() != 0x03) return false;
    r.varlen();
    if (!r.ok()) return false;
    text = r.position();
    textlength = static_cast<uint32_t>(cursor - text);
    event.ignore = 0;
    return true;
}

midiEvent* midiTrack::curEvent() { return decoded ? &event : nullptr; }

void midiTrack::reset() {
    cursor = nullptr;
    consumed = 0;
    abstime = 0;
    runstatus = 0;
    nextEvent();
#ifndef NDEBUG
    moves->count++;  // never a step of a walk
#endif
}

}  // namespace midi
