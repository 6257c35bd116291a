// The merged timeline against a plain reference merge of what each track holds, on
// random files: the order must be exactly lowest time, then lowest track, and times
// from 2^31 - 1 on are never merged, whatever way the walk is taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "midi/file.h"
#include "support/midibuilder.h"

using testsupport::Bytes;
using testsupport::TrackBuilder;

namespace {

struct Expected {
    uint64_t time;
    uint8_t command;
    uint8_t data1;
};

struct RandomFile {
    Bytes bytes;
    std::vector<std::vector<Expected>> tracks;  // the deliverable events of each track
};

uint32_t randomdelta(std::mt19937& rng) {
    switch (rng() % 16) {
    case 0:
        return 1u << (10 + rng() % 21);  // far ahead, up to 2^30
    case 1:
        return rng() % 64 == 0 ? 0x7FFFFFF0u : 3;  // now and then beyond the merge's range
    default:
        return rng() % 3 ? 0 : rng() % 6;  // mostly ties
    }
}

RandomFile randomfile(std::mt19937& rng, unsigned ntracks, unsigned maxevents) {
    RandomFile f;
    std::vector<TrackBuilder> builders(ntracks);
    f.tracks.resize(ntracks);
    for (unsigned t = 0; t < ntracks; ++t) {
        TrackBuilder& b = builders[t];
        uint64_t time = 0;
        const unsigned n = rng() % 5 == 0 ? 0 : rng() % (maxevents + 1);
        for (unsigned i = 0; i < n; ++i) {
            const uint32_t d = randomdelta(rng);
            time += d;
            const int ch = static_cast<int>(rng() % 16), v = static_cast<int>(rng() % 128);
            switch (rng() % 6) {
            case 0:
                b.on(d, ch, v, static_cast<int>(1 + rng() % 127));
                f.tracks[t].push_back({time, 0x90, static_cast<uint8_t>(v)});
                break;
            case 1:
                b.off(d, ch, v);
                f.tracks[t].push_back({time, 0x80, static_cast<uint8_t>(v)});
                break;
            case 2:
                b.program(d, ch, v);
                f.tracks[t].push_back({time, 0xC0, static_cast<uint8_t>(v)});
                break;
            case 3:
                b.tempo(d, 400000 + v);
                f.tracks[t].push_back({time, 0x51, 0x06});
                break;
            case 4:
                b.raw(d, {static_cast<uint8_t>(0xB0 | ch), 7, static_cast<uint8_t>(v)});  // not delivered
                break;
            default:
                b.raw(d, {0xFF, 0x01, 0x01, 0x41});  // a text event: not delivered
                break;
            }
        }
        if (rng() % 4) b.end(randomdelta(rng));  // some tracks end without End of Track
    }
    f.bytes = testsupport::smf(1, 96, builders);
    return f;
}

// The reference: what each track still holds, merged by a scan of every track.
class Reference {
public:
    explicit Reference(const RandomFile& f) : f_(f), next_(f.tracks.size(), 0) {}
    int nexttrack() const {
        int chosen = -1;
        uint64_t bound = 0x7FFFFFFF;
        for (size_t t = 0; t < next_.size(); ++t)
            if (next_[t] < f_.tracks[t].size() && f_.tracks[t][next_[t]].time < bound) {
                bound = f_.tracks[t][next_[t]].time;
                chosen = static_cast<int>(t);
            }
        return chosen;
    }
    const Expected& event(int t) const { return f_.tracks[t][next_[t]]; }
    void advance(int t) {
        if (next_[t] < f_.tracks[t].size()) ++next_[t];
    }

private:
    const RandomFile& f_;
    std::vector<size_t> next_;
};

enum class Walk {
    Whole,  // the way the passes walk
    Stop,   // stops at a random step
};

// Walks m and the reference side by side; false at the first difference.
::testing::AssertionResult walkboth(midi::midiFile& m, const RandomFile& f, Walk how, std::mt19937& rng) {
    Reference ref(f);
    const size_t stopat = how == Walk::Stop ? rng() % 200 : SIZE_MAX;
    for (size_t step = 0; step < stopat; ++step) {
        const int want = ref.nexttrack();
        const int got = m.nexttrack();
        if (got != want)
            return ::testing::AssertionFailure() << "step " << step << ": track " << got << ", expected " << want;
        if (want < 0) break;
        const midi::midiEvent* e = m.track(got)->curEvent();
        const Expected& x = ref.event(want);
        if (!e || m.track(got)->time() != x.time || e->command != x.command || e->data1 != x.data1)
            return ::testing::AssertionFailure() << "step " << step << ": the event of track " << got << " at "
                                                 << m.track(got)->time() << " is not the expected one at " << x.time;
        m.track(got)->nextEvent();
        ref.advance(want);
    }
    return ::testing::AssertionSuccess();
}

midi::midiFile* load(const Bytes& b) {
    FILE* f = fmemopen(const_cast<uint8_t*>(b.data()), b.size(), "rb");
    if (!f) return nullptr;
    midi::midiFile* m = new midi::midiFile;
    m->read(f);
    std::fclose(f);
    return m;
}

TEST(MergeOrder, MatchesAReferenceScanHoweverTheWalkGoes) {
    std::mt19937 rng(20260613);
    // Around the one-byte and two-byte orders, powers of two and a few thousand tracks.
    const unsigned counts[] = {0, 1, 2, 3, 7, 16, 17, 255, 256, 257, 1000, 3000};
    for (int round = 0; round < 36; ++round) {
        const unsigned ntracks = round < 12 ? counts[round] : counts[rng() % 12] + rng() % 9;
        const RandomFile f = randomfile(rng, ntracks, ntracks > 500 ? 10 : 60);
        std::unique_ptr<midi::midiFile> m(load(f.bytes));
        ASSERT_TRUE(m);
        // Recorded orders that end early make the walks after them merge from there on.
        if (round % 3 == 1) m->replaylimit = rng() % 64;
        const Walk walks[] = {Walk::Whole, Walk::Whole, Walk::Stop, Walk::Whole, Walk::Stop, Walk::Stop, Walk::Whole};
        for (size_t w = 0; w < std::size(walks); ++w) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(ntracks) + " tracks, walk " +
                         std::to_string(w));
            ASSERT_TRUE(walkboth(*m, f, walks[w], rng));
            m->reset();
        }
    }
}

// Every track's events lie at or beyond 2^31 - 1 ticks: nothing is merged, and the
// file is not finished.
TEST(MergeOrder, TimesFromTwoToThe31MinusOneAreNeverMerged) {
    Bytes file = testsupport::smf(1, 96,
                                  {TrackBuilder().on(0x7FFFFFFF, 0, 60).end(), TrackBuilder(),
                                   TrackBuilder().program(0x7FFFFFFE, 0, 1).program(1, 0, 2).end()});
    std::unique_ptr<midi::midiFile> m(load(file));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->nexttrack(), 2);
    m->track(2)->nextEvent();
    EXPECT_EQ(m->nexttrack(), -1);
    EXPECT_EQ(m->finished(), 0);
}

// A walk that moves another track than the one answered would get a wrong order from
// then on: builds with assertions stop it.
TEST(MergeOrderDeathTest, AWalkThatBreaksTheRuleStops) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked only in builds with assertions";
#else
    Bytes file = testsupport::smf(1, 96, {TrackBuilder().on(0, 0, 60).on(5, 0, 62).end(), TrackBuilder().on(1, 1, 60).end()});
    const auto other = [&] {
        std::unique_ptr<midi::midiFile> m(load(file));
        if (m->nexttrack() == 0) m->track(1)->nextEvent();
        m->nexttrack();
    };
    const auto none = [&] {
        std::unique_ptr<midi::midiFile> m(load(file));
        m->nexttrack();
        m->nexttrack();
    };
    EXPECT_DEATH(other(), "a walk moved a track other than");
    EXPECT_DEATH(none(), "a walk moved a track other than");
#endif
}

}  // namespace
