// The reader's and the scheduler's fast paths give what the plain ones give, on random input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "classic/scheduler.h"
#include "midi/file.h"
#include "support/midibuilder.h"

namespace {

using testsupport::Bytes;

using bytes::putvarlen;

// Track data that mixes every kind of event the decoder tells apart, running status,
// long and padded delta times, and bytes that fit no event at all.
Bytes randomtrack(std::mt19937& rng, size_t events) {
    // Draws a value in 0 to n - 1 from the shared generator, so each track depends only on the
    // seed and on how many draws came before it.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Bytes d;
    for (size_t i = 0; i < events; ++i) {
        // The 0 to 9 draw sets the delta's range: 0 to 5 give under 128 (one varlen byte), 6 and 7
        // give under 16384, 8 gives any 32-bit value and 9 gives 0xFFFFFFFF.
        const uint32_t size = pick(10);
        uint32_t delta = size < 6 ? pick(128) : size < 8 ? pick(16384) : size < 9 ? rng() : 0xFFFFFFFFu;
        // One delta in eight gets a third argument of 1 to 5 instead of 1; these are the padded
        // delta times the comment above names.
        putvarlen(d, delta, pick(8) == 0 ? 1 + static_cast<int>(pick(5)) : 1);
        // Out of twelve draws, four give a channel event with status, three give running-status
        // data, one gives a meta event, one a sysex, one a system status, and two give random
        // bytes.
        switch (pick(12)) {
        case 0: case 1: case 2: case 3: {  // channel event, status given
            // Covers every channel status from 0x80 to 0xEF. Two data bytes always follow, so
            // after a 0xC0 or 0xD0 status the second byte is read as the next event's delta.
            d.push_back(static_cast<uint8_t>(0x80 + pick(0x70)));
            d.push_back(static_cast<uint8_t>(pick(128)));
            // One velocity in four is 0, so note-ons that turn into note-offs come up often.
            d.push_back(static_cast<uint8_t>(pick(4) ? pick(128) : 0));
            break;
        }
        case 4: case 5: case 6:  // running status, whatever it is
            // Whatever the running status is at this point (it may be none), two data bytes
            // follow.
            d.push_back(static_cast<uint8_t>(pick(128)));
            d.push_back(static_cast<uint8_t>(pick(3) ? pick(128) : 0));
            break;
        case 7: {  // meta event, tempo or another, of any length
            d.push_back(0xFF);
            // Half of the meta events are tempo. Their length is 3 two times in three and
            // otherwise 0 to 5, so tempo events of other lengths also occur.
            d.push_back(pick(2) ? 0x51 : static_cast<uint8_t>(pick(128)));
            const uint32_t len = pick(3) ? 3 : pick(6);
            putvarlen(d, len, 1);
            for (uint32_t k = 0; k < len; ++k) d.push_back(static_cast<uint8_t>(rng()));
            break;
        }
        case 8: {  // system exclusive
            d.push_back(pick(2) ? 0xF0 : 0xF7);
            const uint32_t len = pick(5);
            putvarlen(d, len, 1);
            for (uint32_t k = 0; k < len; ++k) d.push_back(static_cast<uint8_t>(pick(128)));
            break;
        }
        case 9:  // a system status that takes no part in running status
            // Covers 0xF1 to 0xFE.
            d.push_back(static_cast<uint8_t>(0xF1 + pick(14)));
            d.push_back(static_cast<uint8_t>(pick(128)));
            break;
        default:  // anything
            for (uint32_t k = pick(4); k > 0; --k) d.push_back(static_cast<uint8_t>(rng()));
            break;
        }
    }
    // Half of the tracks end with an End of Track event; the rest just stop.
    if (pick(2)) d.insert(d.end(), {0x00, 0xFF, 0x2F, 0x00});
    return d;
}

// The track walk spelled out with the decoding constructor alone, as the reader did it
// before its shortcut.
struct PlainTrack {
    PlainTrack(const uint8_t* d, uint32_t n) : data(d), length(n) {}
    const uint8_t* data;
    uint32_t length;
    // Stays null until the first next(), then moves forward as the constructor decodes each event.
    const uint8_t* cursor = nullptr;
    int32_t consumed = 0;
    midi::midiEvent event;
    uint32_t abstime = 0;
    uint8_t runstatus = 0;

    // Decodes events until one has ignore == 0. Returns false when there is no data, when every
    // byte is used, or when an event is cut short; event then keeps the last event that decoded
    // fully.
    bool next() {
        if (!cursor) {
            if (!data) return false;
            cursor = data;
        }
        const uint8_t* end = data + length;
        for (;;) {
            // consumed is compared as unsigned, so it is the bytes decoded so far, read against
            // the track length.
            if (static_cast<uint32_t>(consumed) >= length) return false;
            bool complete;
            midi::midiEvent e(cursor, end, consumed, runstatus, &complete);
            if (!complete) return false;
            event = e;
            // Time saturates instead of wrapping. For example, abstime 10 plus a delta of -1
            // (0xFFFFFFFF) gives sum 9, which is below 10, so abstime becomes 0xFFFFFFFF.
            uint32_t sum = abstime + static_cast<uint32_t>(event.delta);
            abstime = sum < abstime ? 0xFFFFFFFFu : sum;
            // Ignored events also hand on their status, so running status carries through the
            // events that are skipped.
            runstatus = event.status;
            if (event.ignore == 0) return true;
        }
    }
};

void expectsame(const midi::midiEvent& a, const midi::midiEvent& b) {
    EXPECT_EQ(a.delta, b.delta);
    EXPECT_EQ(a.ignore, b.ignore);
    EXPECT_EQ(a.data1, b.data1);
    EXPECT_EQ(a.data2, b.data2);
    EXPECT_EQ(a.command, b.command);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.status, b.status);
}

TEST(FastPaths, TrackWalkMatchesTheDecodingConstructor) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const Bytes bytes = randomtrack(rng, 1 + rng() % 60);
        midi::midiTrack track;
        track.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Works on the track's own copy of the data, so the two cursors can be compared as
        // pointers.
        PlainTrack plain(track.data.get(), track.length);
        for (int step = 0;; ++step) {
            SCOPED_TRACE(step);
            const bool more = plain.next();
            midi::midiEvent* got = track.nextEvent();
            ASSERT_EQ(got != nullptr, more);
            EXPECT_EQ(track.consumed, plain.consumed);
            EXPECT_EQ(track.cursor, plain.cursor);
            EXPECT_EQ(track.time(), plain.abstime);
            EXPECT_EQ(track.runstatus, plain.runstatus);
            if (track.curEvent()) expectsame(*track.curEvent(), plain.event);
            // Stops at the first difference, so one wrong step does not flood the output with
            // follow-on failures.
            if (!more || ::testing::Test::HasFailure()) break;
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// The merge as it was: a scan of every track's time and end.
int plainnext(midi::midiFile& file) {
    // A track is chosen only if its time is below 2^31 - 1. The test is a strict <, so on a tie
    // the lower track index wins.
    uint32_t bound = 0x7FFFFFFF;
    int chosen = -1;
    for (int i = 0; i < file.header()->ntracks(); ++i) {
        midi::midiTrack* t = file.track(i);
        if (t->time() < bound && !t->end()) {
            chosen = i;
            bound = t->time();
        }
    }
    return chosen;
}

TEST(FastPaths, MergeMatchesAScanOfTimesAndEnds) {
    std::mt19937 rng(777);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int ntracks = 1 + static_cast<int>(rng() % 20);
        // Header bytes: MThd, length 6, format 1. The bytes added next give the track count as a
        // big-endian 16-bit value with high byte 0, then the division 0x01E0 = 480.
        Bytes file = testsupport::hex("4D 54 68 64 00 00 00 06 00 01");
        file.push_back(0);
        file.push_back(static_cast<uint8_t>(ntracks));
        file.insert(file.end(), {0x01, 0xE0});
        for (int t = 0; t < ntracks; ++t) {
            // Some tracks hold only small deltas, so that many events share ticks.
            Bytes data = rng() % 3 ? randomtrack(rng, rng() % 40) : Bytes();
            // One track in four becomes a run of note-ons with deltas of 0 to 2 plus an End of
            // Track, so many tracks land on the same ticks.
            if (rng() % 4 == 0) {
                data.clear();
                for (uint32_t n = rng() % 30; n > 0; --n) data.insert(data.end(), {static_cast<uint8_t>(rng() % 3), 0x90, 0x40, 0x40});
                data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
            }
            Bytes chunk = testsupport::chunk("MTrk", data);
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        FILE* f = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(f, nullptr);
        midi::midiFile m;
        m.read(f);
        std::fclose(f);
        // The second walk runs after reset(), so a replayed merge must match the scan too.
        for (int walk = 0; walk < 2; ++walk) {
            for (int step = 0;; ++step) {
                const int want = plainnext(m);
                ASSERT_EQ(m.nexttrack(), want) << "walk " << walk << " step " << step;
                if (want < 0) break;
                m.track(want)->nextEvent();
            }
            m.reset();
        }
    }
}

TEST(FastPaths, FreeChannelSearchTakesTheLowestFreeChannel) {
    std::mt19937 rng(99);
    for (int round = 0; round < 5000; ++round) {
        SCOPED_TRACE(round);
        classic::ConvState conv;
        // 0 to 32 channels are in use. Of all 32 slots, a free one (0xFF) turns up one time in
        // four, whatever the count.
        const int used = static_cast<int>(rng() % 33);
        conv.nchannels = static_cast<int16_t>(used);
        for (int c = 0; c < 32; ++c) conv.chnote[c] = rng() % 4 ? static_cast<uint8_t>(rng() % 128) : 0xFF;
        int want = -1;
        // The expected answer is the lowest free slot among the channels in use.
        for (int c = 0; c < used && want < 0; ++c)
            if (conv.chnote[c] == 0xFF) want = c;
        if (want < 0 && used == 32) continue;  // ends the conversion
        if (want < 0) {
            // When no channel in use is free, the next channel is taken and nchannels grows by
            // one.
            EXPECT_EQ(classic::findfreechan(conv, 1), used);
            EXPECT_EQ(conv.nchannels, used + 1);
        } else {
            // Once a free channel exists, a second argument of 1 or 2 gives the same answer.
            EXPECT_EQ(classic::findfreechan(conv, static_cast<int>(1 + rng() % 2)), want);
        }
    }
}

}  // namespace
