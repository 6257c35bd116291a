// Standard MIDI File reader: chunks, event decoding and the merged timeline.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/bytes.h"

// Byte-order conversion between big-endian file order and host order, in place.
void swapbytes(unsigned long& x);  // the low 32 bits are reversed
void swapbytes(unsigned int& x);   // the low 16 bits are exchanged

// The walk's steps run once per event in both passes: inlined into the pass loop.
#if defined(__GNUC__)
#define MIDI_HOT inline __attribute__((always_inline))
#else
#define MIDI_HOT inline
#endif

// At most this many bytes of MIDI data are read from one input; a longer input is refused.
constexpr uint64_t kMaxMidiBytes = uint64_t(256) << 20;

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

namespace midi {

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

// Where the tracks of a midiFile report that they moved on, in builds with assertions,
// so that a walk that breaks the merge's rule (see nexttrack) stops at once.
struct midiMoves {
    uint32_t count = 0;  // tracks moved on since the merge last looked
    uint32_t last = 0;   // the index of the last one
};

class midiChunk {
public:
    midiChunk();
    virtual ~midiChunk();
    midiChunk(const midiChunk&) = delete;
    midiChunk& operator=(const midiChunk&) = delete;

    // Loads one chunk. A chunk cut short keeps the bytes that arrived; a file that
    // ends before the chunk header leaves the chunk empty and sets missing.
    void read(FILE* f);
    virtual uint8_t verify_type() = 0;

    uint8_t* data;
    uint32_t length;
    char type[5];
    bool missing;  // the file ended before this chunk's header

    class Input;
    // The chunk header is already in type and length: loads the data from in.
    void readdata(Input& in);
};

class midiHeader : public midiChunk {
public:
    uint8_t verify_type() override;
    int format();
    uint16_t ntracks();
    uint16_t division();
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
        midi::quickevent(event, cursor, data + length, consumed, runstatus)) {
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
    void read(FILE* f, uint64_t limit = kMaxMidiBytes);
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
    int nexttrack();
    void reset();
    // The file ended before a chunk header that it needed (the header or an announced track).
    bool truncated();
    // The input does not begin with a MIDI header (nor with a RIFF MIDI wrapper).
    bool notmidi() const { return notmidi_; }
    // The MIDI data needed more bytes than read() was allowed to take.
    bool toolarge() const { return toolarge_; }

    midiHeader hdr;
    midiTrack* tracks;
    // Most bytes kept of the walk's track order for the next walk to replay; beyond it the
    // next walk merges again.
    size_t replaylimit = size_t(8) << 20;

private:
    int winnerafter(uint32_t moved);
    int lookagain();
    [[noreturn]] void walkrulebroken();
    void buildtree();
    int fromtree() {
        // Pending times of 2^31 - 1 and beyond are never merged.
        return (top >> 32) >= 0x7FFFFFFFu ? -1 : static_cast<int>(static_cast<uint32_t>(top));
    }
    void record(int t);
    int replayed(size_t i) const {
        return wide ? order[2 * i] | (order[2 * i + 1] << 8) : order[i];
    }
    void restart();

    uint32_t* keys;  // the tracks' merge keys side by side
    midiMoves moves;
    bool walkable = false;  // the header has a known format
    bool notmidi_ = false;
    bool toolarge_ = false;

    // Merge: a loser tree over (key << 32 | index), its leaves padded to a power of two.
    uint64_t* losers = nullptr;  // losers[1 .. leaves - 1]; losers[0] unused
    uint64_t* scratch = nullptr; // winners while building
    uint64_t top = ~uint64_t(0);
    unsigned leaves = 0;
    bool treebuilt = false;

    int answer = -2;  // what nexttrack() answered last; -2 nothing since the walk began
    // The order in which the tracks were taken since the start of the timeline, one byte
    // an event up to 256 tracks, two above; a later walk replays it.
    uint8_t* order = nullptr;
    size_t ordercap = 0;   // bytes allocated
    size_t recorded = 0;   // entries
    size_t walked = 0;     // events taken in this walk
    bool wide = false;
    bool recording = true;
};

MIDI_HOT int midiFile::nexttrack() {
    if (answer >= 0) {  // the walk's step: that track moved on
#ifndef NDEBUG
        if (moves.count != 1 || moves.last != static_cast<uint32_t>(answer)) walkrulebroken();
        moves.count = 0;
#endif
        return winnerafter(static_cast<uint32_t>(answer));
    }
    return lookagain();
}

MIDI_HOT int midiFile::winnerafter(uint32_t moved) {
    ++walked;
    if (walked < recorded) {
        treebuilt = false;
        return answer = replayed(walked);
    }
    if (treebuilt) {
        // Only the moved track's key changed: replay its path to the root.
        uint64_t k = (uint64_t(keys[moved]) << 32) | moved;
        for (unsigned p = (leaves + moved) >> 1; p != 0; p >>= 1) {
            const uint64_t other = losers[p];
            const bool swap = other < k;
            losers[p] = swap ? k : other;
            k = swap ? other : k;
        }
        top = k;
    } else {
        buildtree();
    }
    answer = fromtree();
    if (recording && answer >= 0 && walked == recorded) {
        if (!wide && recorded < ordercap)
            order[recorded++] = static_cast<uint8_t>(answer);
        else
            record(answer);
    }
    return answer;
}
