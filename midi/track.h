// One track chunk as a cursor over its events: the decoded event, its absolute time and
// its key in the merge.
#pragma once

#include <cstdint>

#include "midi/chunk.h"
#include "midi/events.h"

namespace midi {

// Where the tracks of a midiFile report that they moved on, in builds with assertions,
// so that a walk that breaks the merge's rule (see nexttrack) stops at once.
struct midiMoves {
    uint32_t count = 0;  // tracks moved on since the merge last looked
    uint32_t last = 0;   // the index of the last one
};

class midiTrack : public midiChunk {
public:
    midiTrack();
    uint8_t verify_type() override;

    midiEvent* nextEvent();
    midiEvent* curEvent();
    // A track has ended when its data is used up and no decoded event waits to be delivered.
    uint8_t end() { return !pending && static_cast<uint32_t>(consumed) >= length; }
    void reset();
    uint32_t time() { return abstime; }

    const uint8_t* cursor;  // read position in data; null until primed
    int32_t consumed;       // data bytes decoded so far, compared unsigned with length
    midiEvent event;        // the last event decoded
    bool controls;          // control changes, pitch bends and the name are delivered too
    // The name event's text, while a delivered name event is current.
    const uint8_t* text;
    uint32_t textlength;
    uint32_t abstime;       // absolute tick of event, held at 0xFFFFFFFF rather than wrapping
    uint8_t runstatus;      // running status for the next decoding
    bool decoded;           // an event has been decoded since loading (delta -1 is a real delta too)
    bool pending;           // event is deliverable and not yet passed
    // The merge key: time() while an event is pending, else 0xFFFFFFFF. nextEvent() keeps
    // it in *mergekey, which a midiFile points into its array of keys.
    uint32_t* mergekey;
    midiMoves* moves;
    uint32_t index;  // this track's place in its midiFile

private:
    midiEvent* decodenext();
    midiEvent* decodeslow();
    bool takecontrol(const uint8_t* start);
    uint32_t ownkey;  // the key's place while the track belongs to no midiFile
    midiMoves ownmoves;
};

MIDI_HOT midiEvent* midiTrack::decodenext() {
    if (cursor && static_cast<uint32_t>(consumed) < length &&
        quickevent(event, cursor, data.get() + length, consumed, runstatus)) {
        decoded = true;
        // Saturates instead of wrapping: a wrapped time would deliver an event in the past.
        uint32_t next = abstime + static_cast<uint32_t>(event.delta);
        abstime = next < abstime ? 0xFFFFFFFFu : next;
        runstatus = event.status;
        if (event.ignore == 0) return &event;
        // Off the hot path: reached by ignored events alone.
        if (controls && takecontrol(nullptr)) return &event;
    }
    return decodeslow();
}

MIDI_HOT midiEvent* midiTrack::nextEvent() {
    midiEvent* delivered = decodenext();
    pending = delivered != nullptr;
    // A branch, not a select: tracks rarely end, and the next merge then waits on the
    // delta time alone rather than on the whole event.
    if (pending)
        *mergekey = abstime;
    else
        *mergekey = 0xFFFFFFFFu;
#ifndef NDEBUG
    moves->count++;
    moves->last = index;
#endif
    return delivered;
}

}  // namespace midi
