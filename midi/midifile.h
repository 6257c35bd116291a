// Standard MIDI File reader: chunks, event decoding and the merged timeline.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/bytes.h"

// Byte-order conversion between big-endian file order and host order, in place.
void swapbytes(unsigned long& x);  // the low 32 bits are reversed
void swapbytes(unsigned int& x);   // the low 16 bits are exchanged

// One decoded event. Kinds the converter does not use are consumed with ignore = 1.
struct midiEvent {
    int32_t delta;    // ticks since the previous event of the track; -1 = nothing decoded
    uint8_t ignore;   // 1 when only consumed
    uint8_t data1;    // note, program, or most significant tempo byte
    uint8_t data2;    // velocity, or least significant tempo byte
    uint8_t command;  // 0x80, 0x90, 0xC0, 0x51, or the raw kind of an ignored event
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
    uint8_t end();
    void reset();
    uint32_t time() { return abstime; }

    const uint8_t* cursor;  // read position in data; null until primed
    int32_t consumed;       // data bytes decoded so far, compared unsigned with length
    midiEvent event;        // the last event decoded
    uint32_t abstime;       // absolute tick of event, held at 0xFFFFFFFF rather than wrapping
    uint8_t runstatus;      // running status for the next decoding
    bool decoded;           // an event has been decoded since loading (delta -1 is a real delta too)
    // The merge key: time() while the track has not ended, else 0xFFFFFFFF. nextEvent()
    // keeps it in *mergekey, which a midiFile points into its array of keys, so that the
    // merge scans them side by side.
    uint32_t* mergekey;

private:
    midiEvent* decodenext();
    uint32_t ownkey;  // the key's place while the track belongs to no midiFile
};

class midiFile {
public:
    midiFile();
    ~midiFile();
    midiFile(const midiFile&) = delete;
    midiFile& operator=(const midiFile&) = delete;

    midiHeader* header() { return &hdr; }
    void read(FILE* f);
    midiTrack* track(int i);
    uint8_t finished();
    int nexttrack();
    void reset();
    // The file ended before a chunk header that it needed (the header or an announced track).
    bool truncated();

    midiHeader hdr;
    midiTrack* tracks;

private:
    uint32_t* keys;  // the tracks' merge keys side by side
};
