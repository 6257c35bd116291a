// Standard MIDI File reader: chunks, event decoding and the merged timeline.
#include "midi/midifile.h"

#include <algorithm>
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
        const uint8_t kind = command;
        const unsigned n = midi::channeldatabytes(kind);
        if (!r.skip(n)) return false;
        midi::channelmessage(*this, kind, r.position() - n);
        return true;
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

// ---------------------------------------------------------------- input

// The bytes of one input as the reader takes them: never more than the limit (a longer
// input is too large), nor past the end of the data of a RIFF wrapper.
class midiChunk::Input {
public:
    Input(FILE* f, uint64_t limit) : f_(f), capleft_(limit) {
        struct stat st;
        long here = std::ftell(f);
        if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && here >= 0) {
            regular_ = true;
            fileleft_ = st.st_size > here ? uint64_t(st.st_size - here) : 0;
        }
    }

    // Up to n bytes into dst; fewer where the input or the wrapped data ends.
    size_t get(uint8_t* dst, size_t n) {
        if (n > dataleft_) n = static_cast<size_t>(dataleft_);
        const bool over = n > capleft_;
        if (over) n = static_cast<size_t>(capleft_);
        size_t got = n ? std::fread(dst, 1, n, f_) : 0;
        took(got);
        // More is wanted than the limit allows: too large, unless the input ends there anyway.
        if (over && got == n && std::fgetc(f_) != EOF) toolarge_ = true;
        return got;
    }
    // Passes over n bytes; false when the input ends first.
    bool skip(uint64_t n) {
        uint8_t scrap[4096];
        while (n > 0) {
            size_t piece = n > sizeof scrap ? sizeof scrap : static_cast<size_t>(n);
            size_t got = get(scrap, piece);
            if (got < piece) return false;
            n -= got;
        }
        return true;
    }
    // A lower bound of the bytes still to come, for sizing a buffer: what a regular file
    // holds, else a first piece that grows as bytes arrive.
    uint64_t expect(uint64_t n) const {
        uint64_t most = allowed();
        if (regular_ && fileleft_ < most) most = fileleft_;
        if (!regular_ && most > (1u << 20)) most = 1u << 20;
        return n < most ? n : most;
    }
    // The most bytes that may still be read.
    uint64_t allowed() const { return dataleft_ < capleft_ ? dataleft_ : capleft_; }
    // From here the input is the n bytes of the wrapped MIDI data.
    void wrapped(uint64_t n) { dataleft_ = n; }
    bool toolarge() const { return toolarge_; }
    bool regularlonger(uint64_t limit) const { return regular_ && fileleft_ > limit; }

private:
    void took(size_t n) {
        capleft_ -= n;
        if (dataleft_ != UINT64_MAX) dataleft_ -= n;
        fileleft_ = fileleft_ > n ? fileleft_ - n : 0;
    }
    FILE* f_;
    uint64_t capleft_;
    uint64_t dataleft_ = UINT64_MAX;
    uint64_t fileleft_ = 0;
    bool regular_ = false;
    bool toolarge_ = false;
};

// ---------------------------------------------------------------- chunks

midiChunk::midiChunk() : data(nullptr), length(0), type{0, 0, 0, 0, 0}, missing(false) {}

midiChunk::~midiChunk() { std::free(data); }

namespace {
// The type and the big-endian length of a chunk header.
void chunkhead(midiChunk& c, const uint8_t* head) {
    std::memcpy(c.type, head, 4);
    c.type[4] = 0;
    // Loaded as a little-endian host would load it, then turned around.
    unsigned long len = uint32_t(head[4]) | (uint32_t(head[5]) << 8) | (uint32_t(head[6]) << 16) | (uint32_t(head[7]) << 24);
    swapbytes(len);
    c.length = static_cast<uint32_t>(len);
}
}  // namespace

void midiChunk::read(FILE* f) {
    Input in(f, UINT64_MAX);
    uint8_t head[8];
    if (in.get(head, 8) != 8) {
        missing = true;
        return;
    }
    chunkhead(*this, head);
    readdata(in);
}

void midiChunk::readdata(Input& in) {
    if (length == 0) return;  // an empty chunk
    // Never allocate more than the input can still deliver.
    size_t cap = static_cast<size_t>(in.expect(length));
    if (cap == 0) cap = 1;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap));
    if (!buf) common::abnormal("Not enough memory!\n");
    size_t got = 0;
    uint32_t total = length;
    while (got < total) {
        size_t piece = total - got;
        if (piece > 64000) piece = 64000;  // no single request reaches 64 KiB
        if (got + piece > cap) {
            size_t ncap = cap * 2;
            if (ncap < got + piece) ncap = got + piece;
            if (ncap > total) ncap = total;
            // Nor past what the input may still deliver.
            const uint64_t most = got + std::max<uint64_t>(in.allowed(), 1);
            if (ncap > most) ncap = static_cast<size_t>(most);
            uint8_t* nb = static_cast<uint8_t*>(std::realloc(buf, ncap));
            if (!nb) {
                std::free(buf);
                common::abnormal("Not enough memory!\n");
            }
            buf = nb;
            cap = ncap;
            if (piece > cap - got) piece = cap - got;
        }
        size_t n = in.get(buf + got, piece);
        got += n;
        if (n < piece) break;  // the input ended inside the data: keep what arrived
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
    : cursor(nullptr), consumed(0), controls(false), text(nullptr), textlength(0), abstime(0), runstatus(0),
      decoded(false), pending(false), mergekey(&ownkey),
      moves(&ownmoves), index(0), ownkey(0xFFFFFFFFu) {}

uint8_t midiTrack::verify_type() { return std::memcmp(type, "MTrk", 4) == 0; }

midiEvent* midiTrack::decodeslow() {
    if (!cursor) {
        if (!data) return nullptr;
        cursor = data;
        consumed = 0;
    }
    const uint8_t* end = data + length;
    for (;;) {
        if (static_cast<uint32_t>(consumed) >= length) return nullptr;
        const uint8_t* start = nullptr;
        if (!midi::quickevent(event, cursor, end, consumed, runstatus)) {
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

// ---------------------------------------------------------------- file

midiFile::midiFile() : tracks(nullptr), keys(nullptr) {}

midiFile::~midiFile() {
    delete[] tracks;
    delete[] keys;
    delete[] losers;
    delete[] scratch;
    std::free(order);
}

void midiFile::read(FILE* f, uint64_t limit) {
    midiChunk::Input in(f, limit);
    if (in.regularlonger(limit)) {
        toolarge_ = true;
        return;
    }
    uint8_t head[8];
    size_t got = in.get(head, 4);
    if (got == 4 && std::memcmp(head, "RIFF", 4) == 0) {
        // A RIFF "RMID" file: its "data" chunk is the MIDI file.
        uint8_t riff[8];
        if (in.get(riff, 8) < 8) {
            hdr.missing = !in.toolarge();
            toolarge_ = in.toolarge();
            return;
        }
        if (std::memcmp(riff + 4, "RMID", 4) != 0) {
            notmidi_ = true;
            return;
        }
        for (;;) {
            if (in.get(riff, 8) < 8) {
                hdr.missing = !in.toolarge();
                toolarge_ = in.toolarge();
                return;
            }
            bytes::Reader r(riff + 4, 4);
            const uint32_t len = r.u32le();
            if (std::memcmp(riff, "data", 4) == 0) {
                in.wrapped(len);
                break;
            }
            if (!in.skip(uint64_t(len) + (len & 1))) {  // chunks are padded to even lengths
                hdr.missing = !in.toolarge();
                toolarge_ = in.toolarge();
                return;
            }
        }
        got = in.get(head, 4);
    }
    if (got < 4 || std::memcmp(head, "MThd", 4) != 0) {
        // A start of a header that ends early is cut short; anything else is not MIDI.
        if (std::memcmp(head, "MThd", got) == 0)
            hdr.missing = true;
        else
            notmidi_ = true;
        return;
    }
    if (in.get(head + 4, 4) < 4) {
        hdr.missing = true;
        return;
    }
    chunkhead(hdr, head);
    hdr.readdata(in);
    if (in.toolarge()) {
        toolarge_ = true;
        return;
    }

    const uint16_t n = hdr.ntracks();
    tracks = new (std::nothrow) midiTrack[n];
    if (!tracks) common::abnormal("Not enough memory!\n");
    keys = new (std::nothrow) uint32_t[n];
    if (!keys) common::abnormal("Not enough memory!\n");
    leaves = 1;
    while (leaves < n) leaves <<= 1;
    losers = new (std::nothrow) uint64_t[leaves];
    scratch = new (std::nothrow) uint64_t[2 * leaves];
    if (!losers || !scratch) common::abnormal("Not enough memory!\n");
    wide = n > 256;
    for (unsigned i = 0; i < n; ++i) {
        keys[i] = 0xFFFFFFFFu;
        tracks[i].mergekey = &keys[i];
        tracks[i].moves = &moves;
        tracks[i].index = i;
    }
    walkable = hdr.format() != -1;
    for (unsigned i = 0; i < n; ++i) {
        midiTrack& t = tracks[i];
        // Chunks of other types are passed over and do not count as tracks.
        for (;;) {
            if (in.get(head, 8) < 8) {
                toolarge_ = in.toolarge();
                t.missing = !toolarge_;  // nothing follows; the driver refuses the file
                restart();
                return;
            }
            chunkhead(t, head);
            if (t.verify_type()) break;
            if (!in.skip(t.length)) {
                toolarge_ = in.toolarge();
                t.missing = !toolarge_;
                t.length = 0;
                restart();
                return;
            }
        }
        t.readdata(in);
        if (in.toolarge()) {
            toolarge_ = true;
            restart();
            return;
        }
        t.nextEvent();
    }
    restart();
}

bool midiFile::truncated() {
    if (hdr.missing) return true;
    if (!tracks) return false;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i)
        if (tracks[i].missing) return true;
    return false;
}

uint8_t midiFile::finished() {
    if (!walkable) return 0;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i)
        if (!tracks[i].end()) return 0;
    return 1;
}

void midiFile::restart() {
    moves.count = 0;
    answer = -2;
    walked = 0;
    treebuilt = false;
    recording = true;
}

void midiFile::buildtree() {
    const unsigned n = hdr.ntracks();
    for (unsigned i = 0; i < leaves; ++i)
        scratch[leaves + i] = i < n ? (uint64_t(keys[i]) << 32) | i : ~uint64_t(0);
    for (unsigned p = leaves - 1; p >= 1; --p) {
        const uint64_t a = scratch[2 * p], b = scratch[2 * p + 1];
        losers[p] = a < b ? b : a;
        scratch[p] = a < b ? a : b;
    }
    top = scratch[1];
    treebuilt = true;
}

void midiFile::record(int t) {
    const size_t width = wide ? 2 : 1;
    const size_t need = (recorded + 1) * width;
    if (need > replaylimit) {
        recording = false;
        return;
    }
    if (need > ordercap) {
        size_t ncap = ordercap ? ordercap * 2 : 4096;
        if (ncap > replaylimit) ncap = replaylimit;
        uint8_t* no = static_cast<uint8_t*>(std::realloc(order, ncap));
        if (!no) {
            recording = false;  // the next walk merges instead
            return;
        }
        order = no;
        ordercap = ncap;
    }
    if (wide) {
        order[2 * recorded] = static_cast<uint8_t>(t);
        order[2 * recorded + 1] = static_cast<uint8_t>(t >> 8);
    } else {
        order[recorded] = static_cast<uint8_t>(t);
    }
    ++recorded;
}

int midiFile::lookagain() {
    if (!walkable) return -1;
    moves.count = 0;
    if (walked < recorded) return answer = replayed(walked);
    // The walk's start, or its end (nothing qualified last time): every key is looked at.
    buildtree();
    answer = fromtree();
    if (recording && answer >= 0 && walked == recorded) record(answer);
    return answer;
}

void midiFile::walkrulebroken() {
    std::fprintf(stderr, "midiFile: a walk moved a track other than the one nexttrack() answered, or moved none\n");
    std::abort();
}

void midiFile::controls(bool on) {
    if (!tracks) return;
    const unsigned n = hdr.ntracks();
    if (n == 0 || tracks[0].controls == on) return;
    for (unsigned i = 0; i < n; ++i) tracks[i].controls = on;
    recorded = 0;
    restart();
}

void midiFile::reset() {
    if (!walkable) return;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i) tracks[i].reset();
    restart();
}
