// Standard MIDI File reader: chunks, event decoding and the merged timeline.
#include "midi/midifile.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "common/fail.h"

void swapbytes(unsigned long& x) {
    unsigned long v = x & 0xFFFFFFFFUL;
    x = ((v << 24) | ((v & 0xFF00UL) << 8) | ((v >> 8) & 0xFF00UL) | (v >> 24)) & 0xFFFFFFFFUL;
}

void swapbytes(unsigned int& x) {
    unsigned int v = x & 0xFFFFu;
    x = ((v << 8) | (v >> 8)) & 0xFFFFu;
}

int32_t readvarlen(bytes::Reader& r, int32_t& counter) {
    size_t before = r.remaining();
    uint32_t v = r.varlen();
    counter += static_cast<int32_t>(before - r.remaining());
    return static_cast<int32_t>(v);
}

// Data bytes that follow each status nibble 0x8n..0xFn; 0 marks the kinds with own rules.
namespace {
int databytes(uint8_t command) {
    switch (command & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    default:
        return 2;
    }
}

// Nearly every event is a channel event with a short delta, and seven bytes hold the
// longest of them: away from the end of the data it is decoded here without bounds
// checks, into e exactly as the constructor would. Any other event is left to it.
bool quickevent(midiEvent& e, const uint8_t*& position, const uint8_t* end, int32_t& counter,
                uint8_t runstatus) {
    if (end - position < 7) return false;
    const uint8_t* p = position;
    uint32_t d = 0;
    uint8_t b;
    do {
        b = *p++;
        d = (d << 7) | (b & 0x7F);
    } while (b >= 0x80 && p - position < 4);
    // Selects, not branches, where a file mixes both ways at random: running status or
    // not, and note-off or note-on with velocity 0.
    const uint8_t first = *p;
    const uint8_t kind = first < 0x80 ? runstatus : first;
    if (b >= 0x80 || kind < 0x80 || kind >= 0xF0) return false;
    p += first >> 7;
    e.delta = static_cast<int32_t>(d);
    e.ignore = 0;
    e.data1 = 0;
    e.data2 = 0;
    e.command = kind;
    e.channel = 0;
    e.status = kind;
    if ((kind & 0xE0) == 0x80) {  // 0x8n and 0x9n alike, so that their mix takes no branch
        e.channel = kind & 0x0F;
        e.data1 = p[0];
        e.data2 = p[1];
        p += 2;
        e.command = static_cast<uint8_t>(0x80 | ((((kind & 0xF0) == 0x90) & (e.data2 != 0)) << 4));
    } else if ((kind & 0xF0) == 0xC0) {
        e.channel = kind & 0x0F;
        e.command = 0xC0;
        e.data1 = *p++;
    } else {
        e.ignore = 1;
        p += databytes(kind);
    }
    counter += static_cast<int32_t>(p - position);
    position = p;
    return true;
}
}  // namespace

midiEvent::midiEvent(const uint8_t*& position, const uint8_t* end, int32_t& counter, uint8_t runstatus,
                     bool* complete)
    : delta(0), ignore(1), data1(0), data2(0), command(0), channel(0), status(runstatus) {
    bytes::Reader r(position, static_cast<size_t>(end - position));
    const uint8_t* start = position;
    bool ok = [&] {
        delta = static_cast<int32_t>(r.varlen());
        command = r.u8();
        if (!r.ok()) return false;
        if (command == 0xF0 || command == 0xF7) {
            ignore = 1;
            uint32_t len = r.varlen();
            return r.ok() && len < 0x80000000u && r.skip(len);
        }
        if (command == 0xFF) {
            command = r.u8();
            const uint8_t* lenpos = r.position();
            uint32_t len = r.varlen();
            if (!r.ok() || len >= 0x80000000u) return false;
            if (command == 0x51 && len == 3 && r.position() == lenpos + 1) {
                ignore = 0;
                data1 = r.u8();
                channel = r.u8();
                data2 = r.u8();
                return r.ok();
            }
            // Tempo events of any other length are consumed like every other meta event.
            ignore = 1;
            return r.skip(len);
        }
        ignore = 0;
        if (command < 0x80) {
            r.back();  // a data byte in place of a status byte: read again as data
            command = status;
        }
        status = command;
        switch (command & 0xF0) {
        case 0x80:
        case 0x90: {
            channel = command & 0x0F;
            bool on = (command & 0xF0) == 0x90;
            data1 = r.u8();
            data2 = r.u8();
            command = (on && data2 != 0) ? 0x90 : 0x80;
            return r.ok();
        }
        case 0xC0:
            channel = command & 0x0F;
            command = 0xC0;
            data1 = r.u8();
            return r.ok();
        default:
            ignore = 1;
            return r.skip(static_cast<size_t>(databytes(command)));
        }
    }();
    if (complete) *complete = ok;
    if (ok) {
        counter += static_cast<int32_t>(r.position() - start);
        position = r.position();
    } else {
        // The event runs past the data: the track ends here and nothing is delivered.
        ignore = 1;
        counter += static_cast<int32_t>(end - start);
        position = end;
    }
}

// ---------------------------------------------------------------- chunks

midiChunk::midiChunk() : data(nullptr), length(0), type{0, 0, 0, 0, 0}, missing(false) {}

midiChunk::~midiChunk() { std::free(data); }

void midiChunk::read(FILE* f) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, f) != 8) {
        missing = true;
        return;
    }
    std::memcpy(type, head, 4);
    type[4] = 0;
    // Loaded as a little-endian host would load it, then turned around.
    unsigned long len = uint32_t(head[4]) | (uint32_t(head[5]) << 8) | (uint32_t(head[6]) << 16) | (uint32_t(head[7]) << 24);
    swapbytes(len);
    length = static_cast<uint32_t>(len);
    if (length == 0) return;  // an empty chunk

    // Never allocate more than the file can still deliver: a regular file tells its size,
    // anything else grows the buffer as the bytes arrive.
    size_t want = length;
    struct stat st;
    long here = std::ftell(f);
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && here >= 0) {
        uint64_t left = st.st_size > here ? uint64_t(st.st_size - here) : 0;
        if (left < want) want = static_cast<size_t>(left);
    } else if (want > (1u << 20)) {
        want = 1u << 20;
    }
    size_t cap = want ? want : 1;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
    if (!buf) abnormal("Not enough memory!\n");
    size_t got = 0;
    uint32_t total = length;
    while (got < total) {
        size_t piece = total - got;
        if (piece > 64000) piece = 64000;  // no single request reaches 64 KiB
        if (got + piece > cap) {
            size_t ncap = cap * 2;
            if (ncap < got + piece) ncap = got + piece;
            if (ncap > total) ncap = total;
            uint8_t* nb = static_cast<uint8_t*>(std::realloc(buf, ncap));
            if (!nb) {
                std::free(buf);
                abnormal("Not enough memory!\n");
            }
            buf = nb;
            cap = ncap;
        }
        size_t n = std::fread(buf + got, 1, piece, f);
        got += n;
        if (n < piece) break;  // the file ended inside the data: keep what arrived
    }
    if (got == 0) {
        std::free(buf);
        length = 0;
        return;
    }
    data = buf;
    length = static_cast<uint32_t>(got);
}

uint8_t midiHeader::verify_type() { return std::memcmp(type, "MThd", 4) == 0; }

int midiHeader::format() {
    if (length < 6 || data[0] != 0 || data[1] > 2) return -1;
    return data[1];
}

uint16_t midiHeader::ntracks() {
    if (length < 6) return 0xFFFF;
    unsigned int v = data[2] | (data[3] << 8);
    swapbytes(v);
    return static_cast<uint16_t>(v);
}

uint16_t midiHeader::division() {
    if (length < 6) return 0xFFFF;
    unsigned int v = data[4] | (data[5] << 8);
    swapbytes(v);
    return static_cast<uint16_t>(v);
}

// ---------------------------------------------------------------- tracks

midiTrack::midiTrack()
    : cursor(nullptr), consumed(0), abstime(0), runstatus(0), decoded(false), mergekey(&ownkey), ownkey(0xFFFFFFFFu) {}

uint8_t midiTrack::verify_type() { return std::memcmp(type, "MTrk", 4) == 0; }

midiEvent* midiTrack::nextEvent() {
    midiEvent* delivered = decodenext();
    // A branch, not a select: tracks rarely end, and the next scan then waits on the
    // delta time alone rather than on the whole event.
    if (end())
        *mergekey = 0xFFFFFFFFu;
    else
        *mergekey = abstime;
    return delivered;
}

midiEvent* midiTrack::decodenext() {
    if (!cursor) {
        if (!data) return nullptr;
        cursor = data;
        consumed = 0;
    }
    const uint8_t* end = data + length;
    for (;;) {
        if (static_cast<uint32_t>(consumed) >= length) return nullptr;
        if (!quickevent(event, cursor, end, consumed, runstatus)) {
            bool complete;
            midiEvent e(cursor, end, consumed, runstatus, &complete);
            if (!complete) return nullptr;  // cut short: the track ends before it
            event = e;
        }
        decoded = true;
        // Saturates instead of wrapping: a wrapped time would deliver an event in the past.
        // Times from 2^31 on are never merged, so such a track is out of reach either way.
        uint32_t next = abstime + static_cast<uint32_t>(event.delta);
        abstime = next < abstime ? 0xFFFFFFFFu : next;
        runstatus = event.status;
        if (event.ignore == 0) return &event;
    }
}

midiEvent* midiTrack::curEvent() { return decoded ? &event : nullptr; }

uint8_t midiTrack::end() { return static_cast<uint32_t>(consumed) >= length; }

void midiTrack::reset() {
    cursor = nullptr;
    consumed = 0;
    abstime = 0;
    runstatus = 0;
    nextEvent();
}

// ---------------------------------------------------------------- file

midiFile::midiFile() : tracks(nullptr), keys(nullptr) {}

midiFile::~midiFile() {
    delete[] tracks;
    delete[] keys;
}

void midiFile::read(FILE* f) {
    hdr.read(f);
    if (hdr.missing) return;
    uint16_t n = hdr.ntracks();
    tracks = new (std::nothrow) midiTrack[n];
    if (!tracks) abnormal("Not enough memory!\n");
    keys = new (std::nothrow) uint32_t[n];
    if (!keys) abnormal("Not enough memory!\n");
    for (unsigned i = 0; i < n; ++i) {
        keys[i] = *tracks[i].mergekey;
        tracks[i].mergekey = &keys[i];
    }
    for (unsigned i = 0; i < n; ++i) {
        tracks[i].read(f);
        if (tracks[i].missing) return;  // nothing follows; the driver refuses the file
        tracks[i].nextEvent();
    }
}

bool midiFile::truncated() {
    if (hdr.missing) return true;
    if (!tracks) return false;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i)
        if (tracks[i].missing) return true;
    return false;
}

midiTrack* midiFile::track(int i) {
    if (!tracks || i < 0 || static_cast<unsigned>(i) >= hdr.ntracks()) return nullptr;
    return &tracks[i];
}

uint8_t midiFile::finished() {
    if (hdr.format() == -1) return 0;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i)
        if (!tracks[i].end()) return 0;
    return 1;
}

int midiFile::nexttrack() {
    if (hdr.format() == -1) return -1;
    uint32_t bound = 0x7FFFFFFF;
    int chosen = -1;
    // The keys side by side, rather than the fields of one track object after another.
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i) {
        if (keys[i] < bound) {
            chosen = static_cast<int>(i);
            bound = keys[i];
        }
    }
    return chosen;
}

void midiFile::reset() {
    if (hdr.format() == -1) return;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i) tracks[i].reset();
}
