// A Standard MIDI File: reading the header and tracks from one input, a RIFF wrapper
// unwrapped, and the start of each walk.
#include "midi/file.h"

#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/fail.h"
#include "common/riff.h"

namespace midi {

midiFile::midiFile() = default;

midiFile::~midiFile() = default;

// A RIFF "RMID" file: its "data" chunk is the MIDI file.
bool midiFile::unwrap(Input& in) {
    // The input ended before the data: cut short, unless the limit ended it.
    auto ended = [&] {
        hdr.missing = !in.toolarge();
        toolarge_ = in.toolarge();
        return false;
    };
    uint8_t head[8];
    if (in.get(head, 8) < 8) return ended();  // the RIFF size and form
    bytes::Reader top(head + 4, 4);
    char form[5] = {};
    riff::form(top, form);
    if (std::memcmp(form, "RMID", 4) != 0) {
        notmidi_ = true;
        return false;
    }
    for (;;) {
        if (in.get(head, 8) < 8) return ended();
        bytes::Reader r(head, 8);
        riff::Chunk c;
        riff::header(r, c);
        if (std::memcmp(c.id, "data", 4) == 0) {
            in.wrapped(c.size);
            return true;
        }
        if (!in.skip(riff::padded(c.size))) return ended();
    }
}

void midiFile::read(FILE* f, uint64_t limit) {
    Input in(f, limit);
    if (in.regularlonger(limit)) {
        toolarge_ = true;
        return;
    }
    uint8_t head[8];
    size_t got = in.get(head, 4);
    if (got == 4 && std::memcmp(head, "RIFF", 4) == 0) {
        if (!unwrap(in)) return;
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
    hdr.readhead(head);
    hdr.readdata(in);
    if (in.toolarge()) {
        toolarge_ = true;
        return;
    }

    const uint16_t n = hdr.ntracks();
    tracks.reset(new (std::nothrow) midiTrack[n]);
    if (!tracks) common::abnormal("Not enough memory!\n");
    merge.open(n, hdr.format() != -1);
    for (unsigned i = 0; i < n; ++i) {
        tracks[i].mergekey = merge.key(i);
        tracks[i].moves = merge.moves();
        tracks[i].index = i;
    }
    for (unsigned i = 0; i < n; ++i) {
        midiTrack& t = tracks[i];
        // Chunks of other types are passed over and do not count as tracks.
        for (;;) {
            if (in.get(head, 8) < 8) {
                toolarge_ = in.toolarge();
                t.missing = !toolarge_;  // nothing follows; the conversion refuses the file
                merge.restart();
                return;
            }
            t.readhead(head);
            if (t.verify_type()) break;
            if (!in.skip(t.length)) {
                toolarge_ = in.toolarge();
                t.missing = !toolarge_;
                t.length = 0;
                merge.restart();
                return;
            }
        }
        t.readdata(in);
        if (in.toolarge()) {
            toolarge_ = true;
            merge.restart();
            return;
        }
        t.nextEvent();
    }
    merge.restart();
}

bool midiFile::truncated() {
    if (hdr.missing) return true;
    if (!tracks) return false;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i)
        if (tracks[i].missing) return true;
    return false;
}

uint8_t midiFile::finished() {
    if (!merge.walkable()) return 0;
    // The merge's count of the tracks, not the header's: asked on every step of some walks.
    for (unsigned i = 0, n = merge.size(); i < n; ++i)
        if (!tracks[i].end()) return 0;
    return 1;
}

void midiFile::controls(bool on) {
    if (!tracks) return;
    const unsigned n = hdr.ntracks();
    if (n == 0 || tracks[0].controls == on) return;
    for (unsigned i = 0; i < n; ++i) tracks[i].controls = on;
    merge.forget();
    merge.restart();
}

void midiFile::reset() {
    if (!merge.walkable()) return;
    for (unsigned i = 0, n = hdr.ntracks(); i < n; ++i) tracks[i].reset();
    merge.restart();
}

}  // namespace midi
