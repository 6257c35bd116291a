// The generated benchmark file has the shape the timing figures rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "genmidi.h"
#include "midi/file.h"
#include "classic/rows.h"
#include "xm/writer.h"

namespace {

struct Walk {
    long noteons = 0, noteoffs = 0, unmatched = 0;
    int maxsounding = 0;
    uint32_t last = 0;
    std::map<int, std::vector<uint32_t>> programs;  // MIDI channel -> ticks of its program changes
    std::set<uint32_t> tempos;
    long temposeen = 0;
    std::set<uint32_t> offsets;  // ticks within a 120-tick row that carry a note-on
};

// Walks the merged timeline as the converter's passes do, keeping the count of sounding notes.
Walk walk(const std::vector<uint8_t>& bytes, midi::midiFile& file) {
    Walk w;
    FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!f) return w;
    file.read(f);
    std::fclose(f);
    std::map<std::pair<int, int>, int> sounding;
    int now = 0;
    while (!file.finished()) {
        int t = file.nexttrack();
        if (t < 0) break;
        midi::midiTrack* track = file.track(t);
        const midi::midiEvent& e = *track->curEvent();
        w.last = track->time();
        if (e.command == 0x90) {
            ++w.noteons;
            ++sounding[{e.channel, e.data1}];
            if (++now > w.maxsounding) w.maxsounding = now;
            w.offsets.insert(track->time() % 120);
        } else if (e.command == 0x80) {
            ++w.noteoffs;
            int& n = sounding[{e.channel, e.data1}];
            if (n > 0) {
                --n;
                --now;
            } else {
                ++w.unmatched;
            }
        } else if (e.command == 0xC0) {
            w.programs[e.channel].push_back(track->time());
        } else if (e.command == 0x51) {
            ++w.temposeen;
            w.tempos.insert((uint32_t(e.data1) << 16) | (uint32_t(e.channel) << 8) | e.data2);
        }
        track->nextEvent();
    }
    return w;
}

TEST(GenMidi, SameBytesEveryTimeAndOtherBytesForAnotherSeed) {
    genmidi::Options o;
    o.noteevents = 20000;
    const auto a = genmidi::generate(o);
    EXPECT_EQ(a, genmidi::generate(o));
    o.seed += 1;
    EXPECT_NE(a, genmidi::generate(o));
}

TEST(GenMidi, DefaultFileIsAMillionNoteEventsOnSixteenTracksWithinThirtyTwoChannels) {
    const auto bytes = genmidi::generate(genmidi::Options());
    midi::midiFile file;
    const Walk w = walk(bytes, file);
    ASSERT_FALSE(file.truncated());
    EXPECT_EQ(file.header()->format(), 1);
    EXPECT_EQ(file.header()->ntracks(), 16);
    EXPECT_EQ(file.header()->division(), 960);

    EXPECT_EQ(w.noteons + w.noteoffs, 1000000);
    EXPECT_EQ(w.noteons, w.noteoffs);
    EXPECT_EQ(w.unmatched, 0);  // a stray note-off would print a warning in pass 1
    // Every XM channel gets used, and a 33rd note would end the conversion.
    EXPECT_EQ(w.maxsounding, 32);

    // At 8 rows per quarter note (120 ticks a row) the song fits the 256 patterns of
    // an XM module, and is long enough that most of them are used.
    const unsigned long rows = (w.last + 119) / 120;
    EXPECT_LE(classic::patternsfor(rows), 256);
    EXPECT_GT(classic::patternsfor(rows), 192);
    // Notes start all over their rows, so that most of them need a note delay.
    EXPECT_GT(w.offsets.size(), 110u);

    EXPECT_EQ(w.temposeen, 4);
    EXPECT_EQ(w.tempos.size(), 3u);
    ASSERT_EQ(w.programs.size(), 16u);
    for (const auto& [channel, ticks] : w.programs) {
        SCOPED_TRACE(channel);
        ASSERT_EQ(ticks.size(), 4u);
        EXPECT_EQ(ticks.front(), 0u);
        EXPECT_GT(ticks.back(), w.last / 2);
    }
}

TEST(GenMidi, OtherTrackCountsKeepTheEventCount) {
    for (int tracks : {1, 4, 64}) {
        SCOPED_TRACE(tracks);
        genmidi::Options o;
        o.tracks = tracks;
        o.noteevents = 40000;
        midi::midiFile file;
        const Walk w = walk(genmidi::generate(o), file);
        EXPECT_EQ(file.header()->ntracks(), tracks);
        EXPECT_EQ(w.noteons + w.noteoffs, 40000);
        EXPECT_EQ(w.unmatched, 0);
        EXPECT_LE(w.maxsounding, tracks > 32 ? tracks : 32);
    }
}

TEST(GenMidi, PatternsFileIsAMillionNoteEventsWithinThirtyTwoChannels) {
    const auto bytes = genmidi::patterns();
    midi::midiFile file;
    const Walk w = walk(bytes, file);
    ASSERT_TRUE(file.finished());
    EXPECT_EQ(file.header()->ntracks(), 16);
    EXPECT_EQ(file.header()->division(), 96);
    EXPECT_EQ(w.noteons + w.noteoffs, 1024000);
    EXPECT_EQ(w.unmatched, 0);
    EXPECT_EQ(w.maxsounding, 32);
    // 8 rows per quarter note: 12 ticks a row, one note a row for each voice, nearly
    // all of the 256 patterns of a module.
    EXPECT_LE(classic::patternsfor((w.last + 11) / 12), 256);
    EXPECT_GT(classic::patternsfor((w.last + 11) / 12), 240);
}

// The track-count series times the same music: only the tracks that hold it change.
TEST(GenMidi, PatternsAreTheSameMusicOverAnyTrackCount) {
    using Key = std::tuple<uint32_t, int, int, int>;  // tick, command, channel, note
    std::multiset<Key> first;
    for (int tracks : {16, 1, 3, 128, 1024, 16384}) {
        SCOPED_TRACE(tracks);
        const auto bytes = genmidi::patterns(tracks, 64000);
        FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        midi::midiFile file;
        file.read(f);
        std::fclose(f);
        EXPECT_EQ(file.header()->ntracks(), tracks);
        std::multiset<Key> events;
        for (int t; (t = file.nexttrack()) >= 0; file.track(t)->nextEvent()) {
            const midi::midiEvent& e = *file.track(t)->curEvent();
            if (e.command == 0x80 || e.command == 0x90) events.insert({file.track(t)->time(), e.command, e.channel, e.data1});
        }
        ASSERT_TRUE(file.finished());
        EXPECT_EQ(events.size(), 64000u);
        if (tracks == 16)
            first = events;
        else
            EXPECT_TRUE(events == first) << "not the music of the 16-track file";
    }
}

TEST(GenMidi, HostileShapesHoldTheirTracks) {
    const struct {
        genmidi::Shape shape;
        int tracks;
        long events;  // delivered events
    } cases[] = {{genmidi::Shape::Programs, 65535, 65535L * 3},
                 {genmidi::Shape::Events, 32767, 32767L * 56},
                 {genmidi::Shape::Notes, 20000, 20000L * 20}};
    for (const auto& c : cases) {
        const auto bytes = genmidi::hostile(c.shape);
        FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        midi::midiFile file;
        file.read(f);
        std::fclose(f);
        EXPECT_EQ(file.header()->ntracks(), c.tracks);
        long events = 0;
        for (int t; (t = file.nexttrack()) >= 0; file.track(t)->nextEvent()) ++events;
        EXPECT_EQ(events, c.events);
        EXPECT_TRUE(file.finished());
    }
}

}  // namespace
