// A Standard MIDI File: its header and tracks as read from one input, and the walk over
// their merged timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "midi/chunk.h"
#include "midi/events.h"
#include "midi/merge.h"
#include "midi/track.h"

namespace midi {

class midiFile {
public:
    midiFile();
    ~midiFile();
    midiFile(const midiFile&) = delete;
    midiFile& operator=(const midiFile&) = delete;

    midiHeader* header() { return &hdr; }
    // Whether walks get control changes, pitch bends and the name event as well; from the
    // next reset() on. A change forgets the recorded track order, which counted other events.
    void controls(bool on);
    // Loads the header and the tracks. A RIFF "RMID" file is unwrapped, and chunks of
    // other types than "MTrk" after the header are passed over.
    void read(FILE* f, uint64_t limit = kMaxBytes);
    midiTrack* track(int i) {
        if (!tracks || i < 0 || static_cast<unsigned>(i) >= hdr.ntracks()) return nullptr;
        return &tracks[i];
    }
    uint8_t finished();
    // The track whose pending event comes first: lowest time, ties to the lowest index;
    // -1 when no pending time lies below 2^31 - 1.
    // The rule of a walk: from read() or reset() on, between two calls that answer a
    // track, that track moves on once (nextEvent) and no other track moves. The merge
    // then looks at that track's new time alone (log2 of the track count comparisons),
    // or replays the order that an earlier walk recorded. A walk that breaks the rule
    // gets a wrong order; builds with assertions stop it with a message.
    MIDI_HOT int nexttrack() { return merge.next(); }
    void reset();
    // The file ended before a chunk header that it needed (the header or an announced track).
    bool truncated();
    // The input does not begin with a MIDI header (nor with a RIFF MIDI wrapper).
    bool notmidi() const { return notmidi_; }
    // The MIDI data needed more bytes than read() was allowed to take.
    bool toolarge() const { return toolarge_; }

    midiHeader hdr;
    std::unique_ptr<midiTrack[]> tracks;

private:
    Merge merge;

public:
    // Most bytes kept of the walk's track order for the next walk to replay; beyond it the
    // next walk merges again. The merge keeps it, off the walk's step.
    size_t& replaylimit = merge.replaylimit;

private:
    // Reads up to a RIFF "RMID" wrapper's "data" chunk: false when the input is refused.
    bool unwrap(Input& in);

    bool notmidi_ = false;
    bool toolarge_ = false;
};

}  // namespace midi
