/*
 * Builds Standard MIDI Files for the benchmarks and tests. generate, patterns and hostile each
 * fill one list of Events per track, and encode sorts each list by tick and rank and writes a
 * format 1 file with delta times, running status and End of Track. Rng gives generate reproducible
 * numbers, so one seed yields the same bytes on any platform. An Event holds up to six raw bytes,
 * a tick and a rank that orders events sharing a tick.
 */
#include "genmidi.h"

#include <algorithm>
#include <string>

#include "common/bytes.h"

namespace genmidi {

namespace {

// splitmix64: the same numbers on every platform, unlike the standard distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        // The state moves on by a fixed odd step on each call, and the two multiply-and-xorshift
        // rounds mix it into the output.
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both ends are included: range(24, 119) takes next() % 96 and adds 24.
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(next() % (hi - lo + 1)); }

private:
    uint64_t s_;
};

struct Event {
    uint32_t tick;
    uint8_t rank;  // at one tick: tempo, program, note-off, note-on
    // Count of leading bytes of bytes that are written out.
    uint8_t size;
    uint8_t bytes[6];
};

using bytes::put16be;
using bytes::put32be;
using bytes::putvarlen;

// The list must hold at most six bytes; unused bytes stay zero.
Event make(uint32_t tick, uint8_t rank, std::initializer_list<uint8_t> b) {
    Event e{tick, rank, static_cast<uint8_t>(b.size()), {}};
    std::copy(b.begin(), b.end(), e.bytes);
    return e;
}

// The file: format 1, the tracks' events sorted by tick and rank, running status
// wherever a status repeats, and End of Track.
std::vector<uint8_t> encode(std::vector<std::vector<Event>>& events, uint16_t division, bool names) {
    const size_t tracks = events.size();
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put32be(out, 6);
    put16be(out, 1);
    put16be(out, static_cast<uint16_t>(tracks));
    put16be(out, division);
    for (size_t t = 0; t < tracks; ++t) {
        std::vector<Event>& ev = events[t];
        // The stable sort keeps insertion order for equal tick and rank, so hostile's three
        // program changes at tick 0 in one track stay in order.
        std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
        });
        std::vector<uint8_t> data;
        if (names) {
            const std::string name = "Bench track " + std::to_string(t);
            // Track name meta event at delta 0; its one-byte length holds because "Bench track
            // 65534" is 17 characters.
            data.insert(data.end(), {0x00, 0xFF, 0x03, static_cast<uint8_t>(name.size())});
            data.insert(data.end(), name.begin(), name.end());
        }
        uint8_t status = 0;  // meta events cancel running status for strict readers
        uint32_t last = 0;
        for (const Event& e : ev) {
            // Lists are sorted, so tick - last never goes below zero.
            putvarlen(data, e.tick - last);
            last = e.tick;
            size_t from = 0;
            // A meta event is written whole and ends running status, so the next channel event
            // writes its status byte again.
            if (e.bytes[0] == 0xFF) {
                status = 0;
            } else if (e.bytes[0] == status) {
                from = 1;
            } else {
                status = e.bytes[0];
            }
            data.insert(data.end(), e.bytes + from, e.bytes + e.size);
        }
        data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The chunk length counts the track data only, not the 8-byte chunk header.
        put32be(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Microseconds per quarter note as three big-endian bytes; rank 0 puts it first among events on
// its tick.
Event tempo(uint32_t tick, uint32_t us) {
    return make(tick, 0, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                          static_cast<uint8_t>(us)});
}

}  // namespace

std::vector<uint8_t> generate(const Options& o) {
    const int tracks = o.tracks < 1 ? 1 : o.tracks;
    // Each track gets at least one voice, so the total can exceed o.voices: 64 tracks at 32 voices
    // gives 64.
    const int pertrack = std::max(1, o.voices / tracks);
    const long voices = static_cast<long>(tracks) * pertrack;
    // Each note is one note-on and one note-off; an odd noteevents loses one event.
    const long notes = o.noteevents / 2;
    Rng rng(o.seed);

    std::vector<std::vector<Event>> events(static_cast<size_t>(tracks));
    uint32_t songend = 0;
    for (int t = 0; t < tracks; ++t) {
        const uint8_t ch = static_cast<uint8_t>(t % 16);
        const bool velocityzero = t % 2 == 1;
        std::vector<Event>& ev = events[static_cast<size_t>(t)];
        ev.push_back(make(0, 1, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(t * 7 % 128)}));
        for (int v = 0; v < pertrack; ++v) {
            const long k = static_cast<long>(t) * pertrack + v;
            // The first notes % voices voices take one extra note: 20000 notes over 32 voices
            // gives 625 each.
            const long count = notes / voices + (k < notes % voices ? 1 : 0);
            // Separate pitch ranges keep the voices of one channel from ending each other's notes.
            const uint32_t low = 24 + static_cast<uint32_t>((t * 5) % 24) + static_cast<uint32_t>(v % 4) * 18;
            // A random start of 0..60 ticks keeps the voices from all starting on tick 0.
            uint32_t tick = rng.range(0, 60);
            for (long n = 0; n < count; ++n) {
                // quarter tells which quarter of this voice's notes n is in; with count 100, voice
                // 0 adds program changes at n = 25, 50 and 75.
                const long quarter = n * 4 / count;
                if (v == 0 && n > 0 && quarter != (n - 1) * 4 / count) {
                    const uint8_t program = static_cast<uint8_t>((t * 7 + quarter * 29) % 128);
                    ev.push_back(make(tick, 1, {static_cast<uint8_t>(0xC0 | ch), program}));
                }
                const uint8_t note = static_cast<uint8_t>(rng.range(low, low + 17));
                const uint8_t velocity = static_cast<uint8_t>(rng.range(40, 127));
                // Notes lie in low..low+17, which is at most 47 + 54 + 17 = 118. The note-off at a
                // later tick has rank 2, below the note-on's 3, so a note ending on the tick where
                // the next one starts is released first.
                ev.push_back(make(tick, 3, {static_cast<uint8_t>(0x90 | ch), note, velocity}));
                tick += rng.range(24, 119);
                if (velocityzero)
                    ev.push_back(make(tick, 2, {static_cast<uint8_t>(0x90 | ch), note, 0}));
                else
                    ev.push_back(make(tick, 2, {static_cast<uint8_t>(0x80 | ch), note, 0x40}));
                tick += rng.range(1, 53);
            }
            // The latest tick reached by any voice, after its last rest.
            songend = std::max(songend, tick);
        }
    }
    const uint32_t tempos[4] = {500000, 428571, 600000, 500000};
    for (int i = 0; i < 4; ++i) {
        const uint32_t us = tempos[i];
        // Tempo changes land at 0, 1/4, 1/2 and 3/4 of songend; the 64-bit product keeps songend *
        // 3 from overflowing.
        events[0].push_back(tempo(static_cast<uint32_t>(uint64_t(songend) * i / 4), us));
    }

    return encode(events, o.division, true);
}

std::vector<uint8_t> patterns(int tracks, long noteevents) {
    const int kVoices = 32;
    const uint32_t kRow = 12;  // ticks a row at division 96 and 8 rows per quarter note
    const long notes = noteevents / 2;
    // The track count is clamped to at least 1, like generate's.
    std::vector<std::vector<Event>> events(static_cast<size_t>(tracks < 1 ? 1 : tracks));
    const size_t n = events.size();
    // Channel c's program change goes to track c % n.
    for (int c = 0; c < 16; ++c)
        events[static_cast<size_t>(c) % n].push_back(
            make(0, 1, {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(c * 8)}));
    events[0].push_back(tempo(0, 500000));
    for (int v = 0; v < kVoices; ++v) {
        const uint8_t ch = static_cast<uint8_t>(v % 16);
        const bool high = v >= 16;  // the two voices of a channel keep to their own octaves
        const long count = notes / kVoices + (v < notes % kVoices ? 1 : 0);
        for (long k = 0; k < count; ++k) {
            // The low voice on the row, the high one half a row later; both 9 ticks long, so
            // that each overlaps the other.
            const uint32_t on = static_cast<uint32_t>(k) * kRow + (high ? 6 : 0);
            // The high voices take notes 64..87, the low ones 36..59.
            const uint8_t note = static_cast<uint8_t>(high ? 64 + (k * 5 + v) % 24 : 36 + (k * 7 + v) % 24);
            // Only the track holding a note depends on the track count; its tick, channel and
            // pitch do not.
            std::vector<Event>& ev = events[static_cast<size_t>(v + kVoices * k) % n];
            ev.push_back(make(on, 3, {static_cast<uint8_t>(0x90 | ch), note, static_cast<uint8_t>(64 + k % 64)}));
            // Notes end with note-on velocity 0 at rank 2.
            ev.push_back(make(on + 9, 2, {static_cast<uint8_t>(0x90 | ch), note, 0}));
        }
    }
    return encode(events, 96, false);
}

std::vector<uint8_t> hostile(Shape shape) {
    std::vector<std::vector<Event>> events;
    switch (shape) {
    case Shape::Programs:  // 65,535 tracks of three program changes at tick 0
        events.resize(65535);
        for (size_t t = 0; t < events.size(); ++t)
            for (int i = 0; i < 3; ++i)
                events[t].push_back(make(0, 1, {static_cast<uint8_t>(0xC0 | (t % 16)), static_cast<uint8_t>((t + i) % 128)}));
        break;
    case Shape::Events:  // 32,767 tracks of 56 program changes, one a tick
        events.resize(32767);
        for (size_t t = 0; t < events.size(); ++t)
            for (uint32_t i = 0; i < 56; ++i)
                events[t].push_back(make(i, 1, {static_cast<uint8_t>(0xC0 | (t % 16)), static_cast<uint8_t>((t + i) % 128)}));
        break;
    case Shape::Notes:  // 20,000 tracks of 10 notes of no length, all tracks on the same ticks
        events.resize(20000);
        for (size_t t = 0; t < events.size(); ++t)
            for (uint32_t i = 0; i < 10; ++i) {
                const uint8_t ch = static_cast<uint8_t>(0x90 | (t % 16));
                const uint8_t note = static_cast<uint8_t>(36 + (t + i) % 48);
                events[t].push_back(make(i * 12, 3, {ch, note, 100}));
                // The note-off shares the note-on's tick and follows it by rank, giving notes of
                // no length.
                events[t].push_back(make(i * 12, 4, {ch, note, 0}));
            }
        break;
    }
    return encode(events, 96, false);
}

}  // namespace genmidi
