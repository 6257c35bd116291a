// Drum kit instruments that carry channel 10's CC10: a hit takes its samples' panning,
// so a kit whose samples are already moved by the channel's CC10 needs no 8xx at its
// hits, a delayed hit's included, whose effect column holds its delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bank/instrlist.h"
#include "gm/inprocess.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "support/testbank.h"
#include "support/xmdump.h"

using namespace testsupport;

namespace {

constexpr int kDrums = 9;

using Ev = TimedEvent;
Ev on(uint32_t t, int key, int ch = kDrums) { return {t, Ev::On, ch, key, 100}; }
Ev off(uint32_t t, int key, int ch = kDrums) { return {t, Ev::Off, ch, key}; }
Ev pan(uint32_t t, int value, int ch = kDrums) { return {t, Ev::Control, ch, 10, value}; }
Ev program(uint32_t t, int p, int ch) { return {t, Ev::Program, ch, p}; }

// At division 96: a row is 24 ticks at 4 rows per quarter note.
Bytes song(std::vector<Ev> events) { return timedsong(std::move(events)); }

// Kit 0: keys 36, 38 and 42 on one sample at three places in the kit's stereo image,
// so one instrument of three samples.
const int kKeys[] = {36, 38, 42};
const int kKeyPans[] = {128, 40, 200};

BankPlan kitbank() {
    BankPlan plan = defaultbank();
    plan.kits = "Sample Kit File\nkit 0 Kit\n36 DRUM 64 128\n38 DRUM 64 40\n42 DRUM 64 200\n";
    plan.xis.push_back({"DRUM.XI", makexi("drum", 1)});
    return plan;
}

struct Hit {
    uint32_t row;
    uint8_t note, instrument, effect, param;
};

struct Converted {
    XmModule xm;
    report::Outcome outcome;
    std::vector<Hit> hits;  // in row order; a hit is a note below the melodic notes' 49
};

Converted convertkit(const std::vector<Ev>& events, const std::string& tag) {
    Converted x;
    const std::string dir = tempdir(tag);
    writebank(dir + "/bank", kitbank());
    bank::InstrList bank;
    EXPECT_EQ(bank.load(dir + "/bank"), "");
    const std::string path = dir + "/out.xm";
    Ending e = run([&] {
        gm::Settings settings;
        settings.rows = 4;
        convertmidi(song(events), settings, bank, path, x.outcome);
    });
    EXPECT_FALSE(e.ended) << e.message;
    EXPECT_EQ(parsexm(readfile(path), x.xm), "");
    const auto rows = x.xm.songrows();
    for (size_t r = 0; r < rows.size(); ++r)
        for (const XmCell& c : *rows[r])
            if (c.note && c.note < 49) x.hits.push_back(Hit{uint32_t(r), c.note, c.instrument, c.effect, c.param});
    return x;
}

// The samples of the kit's keys that events play (only those are packed), moved by
// CC10 value cc10 (-1: as the kit has them).
std::vector<int> kitat(int cc10, const std::vector<Ev>& events) {
    std::vector<int> out;
    for (int i = 0; i < 3; ++i) {
        const bool played = std::any_of(events.begin(), events.end(), [&](const Ev& e) {
            return e.kind == Ev::On && e.channel == kDrums && e.a == kKeys[i];
        });
        const int own = kKeyPans[i];
        if (played) out.push_back(cc10 < 0 ? own : std::clamp(own + 2 * cc10 - 128, 0, 255));
    }
    return out;
}

std::vector<int> samplepans(const XmInstrument& ins) {
    std::vector<int> out;
    for (const XmSample& s : ins.samples) out.push_back(s.pan);
    return out;
}

TEST(GmDrumPan, HitsStartOnAKitInstrumentThatCarriesTheirChannelsPanning) {
    const struct Case {
        const char* name;
        std::vector<Ev> events;
        std::vector<int> kits;     // the CC10 each kit instrument carries, in order
        std::vector<int> numbers;  // each hit's instrument, in row order
    } cases[] = {
        {"OnTheRow",
         {pan(0, 30), on(0, 36), off(10, 36), on(48, 38), off(60, 38), on(96, 42), off(100, 42)},
         {30},
         {1, 1, 1}},
        // Ticks 8 and 56 of rows of 24: both hits hold EDx in their effect column.
        {"Delayed", {pan(0, 100), on(8, 36), off(20, 36), on(56, 42), off(70, 42)}, {100}, {1, 1}},
        {"HardLeft", {pan(0, 0), on(8, 38), off(20, 38)}, {0}, {1}},
        // Without CC10 on channel 10 the kit keeps its own panning.
        {"NoCc10", {pan(0, 0, 0), on(0, 36), off(10, 36), on(56, 42), off(70, 42)}, {-1}, {1, 1}},
        // Three hits at 20, then one at 110 (row 7's middle is past tick 150): a copy.
        {"TwoValues",
         {pan(0, 20), on(0, 36), off(10, 36), on(48, 38), off(60, 38), on(96, 42), off(100, 42), pan(150, 110),
          on(168, 36), off(180, 36)},
         {20, 110},
         {1, 1, 1, 2}},
        // The first hit sounds before channel 10 is panned: the kit as it is stays first.
        {"PannedLater", {on(0, 36), off(10, 36), pan(40, 127), on(56, 38), off(70, 38)}, {-1, 127}, {1, 2}},
    };
    for (const Case& k : cases) {
        const Converted x = convertkit(k.events, std::string("drumpan-") + k.name);
        ASSERT_GE(x.xm.instrs.size(), k.kits.size()) << k.name;
        for (size_t i = 0; i < k.kits.size(); ++i)
            EXPECT_EQ(samplepans(x.xm.instrs[i]), kitat(k.kits[i], k.events)) << k.name << " instrument " << i + 1;
        ASSERT_EQ(x.hits.size(), k.numbers.size()) << k.name;
        for (size_t i = 0; i < k.numbers.size(); ++i) {
            EXPECT_EQ(x.hits[i].instrument, k.numbers[i]) << k.name << " hit " << i;
            EXPECT_NE(x.hits[i].effect, 0x08) << k.name << " hit " << i;
        }
        // CC10 changing while earlier hits ring is written in their cells, on time.
        EXPECT_EQ(x.outcome.mix.panslate, 0u) << k.name;
    }
    // The delayed hits kept their delay.
    const Converted d = convertkit(cases[1].events, "drumpan-delays");
    ASSERT_EQ(d.hits.size(), 2u);
    for (const Hit& h : d.hits) {
        EXPECT_EQ(h.effect, 0x0E) << "row " << h.row;
        EXPECT_EQ(h.param & 0xF0, 0xD0) << "row " << h.row;
    }
}

TEST(GmDrumPan, WhenNumbersRunOutTheMostHitValuesGetCopiesAndTheOtherHitsWrite8xx) {
    // Channel 10 at 20 for three hits, at 110 for two, at 100 for one (rows 0, 2, 4,
    // then 7, 9 and 11); channel 0 plays programs one note each, so that with 115 of
    // them the kit and they fill the 116 numbers the banner leaves.
    const auto events = [](int programs) {
        std::vector<Ev> ev{pan(0, 20),   on(0, 36),     off(10, 36), on(48, 38),   off(60, 38),   on(96, 42),
                           off(100, 42), pan(150, 110), on(168, 36), off(180, 36), pan(200, 100), on(216, 36),
                           off(228, 36), pan(250, 110), on(264, 36), off(276, 36)};
        for (int p = 0; p < programs; ++p) {
            const uint32_t t = 480 + 48u * p;
            ev.push_back(program(t, p, 0));
            ev.push_back(on(t, 60, 0));
            ev.push_back(off(t + 24, 60, 0));
        }
        return ev;
    };
    const int at110 = 128 + 2 * 110 - 128, at100 = 128 + 2 * 100 - 128;
    const struct Case {
        const char* name;
        int programs;
        std::vector<int> kits;     // the CC10 each kit instrument carries
        std::vector<int> numbers;  // each hit's instrument
        std::vector<int> written;  // the 8xx in each hit's cell, 0 none
    } cases[] = {
        {"AllFit", 113, {20, 110, 100}, {1, 1, 1, 2, 3, 2}, {0, 0, 0, 0, 0, 0}},
        // The hit at 100 takes the copy at 110, the nearest, and writes its own panning.
        {"OneCopy", 114, {20, 110}, {1, 1, 1, 2, 2, 2}, {0, 0, 0, 0, at100, 0}},
        {"NoRoom", 115, {20}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, at110, at100, at110}},
    };
    for (const Case& k : cases) {
        const std::vector<Ev> ev = events(k.programs);
        const Converted x = convertkit(ev, std::string("drumpan-") + k.name);
        EXPECT_EQ(x.xm.instruments, 128) << k.name;
        ASSERT_GE(x.xm.instrs.size(), k.kits.size() + 1) << k.name;
        for (size_t i = 0; i < k.kits.size(); ++i)
            EXPECT_EQ(samplepans(x.xm.instrs[i]), kitat(k.kits[i], ev)) << k.name << " instrument " << i + 1;
        EXPECT_EQ(x.xm.instrs[k.kits.size()].samples.size(), 1u) << k.name << ": melodic after the kits";
        ASSERT_EQ(x.hits.size(), k.numbers.size()) << k.name;
        for (size_t i = 0; i < k.numbers.size(); ++i) {
            EXPECT_EQ(x.hits[i].instrument, k.numbers[i]) << k.name << " hit " << i;
            EXPECT_EQ(x.hits[i].effect == 0x08 ? x.hits[i].param : 0, k.written[i]) << k.name << " hit " << i;
        }
        EXPECT_EQ(x.outcome.mix.panslate, 0u) << k.name;
        // The melodic notes kept numbers past the kits: the first program plays instrument kits + 1.
        const auto rows = x.xm.songrows();
        int first = 0;
        for (size_t r = 0; r < rows.size() && !first; ++r)
            for (const XmCell& c : *rows[r])
                if (c.note == 49) first = c.instrument;
        EXPECT_EQ(first, static_cast<int>(k.kits.size()) + 1) << k.name;
    }
}

}  // namespace
