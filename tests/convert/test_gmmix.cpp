// The General MIDI mix in the module's cells: volume, expression, panning and sustain of
// small files, converted in process and read cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bank/instrlist.h"
#include "convert/gmpass.h"
#include "convert/report.h"
#include "convert/score.h"
#include "midi/midifile.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "xm/gmwriter.h"
#include "xm/xmwalk.h"
#include "xm/xmwriter.h"

using namespace testsupport;

namespace {

// One event at an absolute tick.
struct Ev {
    uint32_t tick;
    enum Kind { On, Off, Control, Bend, Tempo } kind;
    int channel = 0, a = 60, b = 127;  // key and velocity, controller and value, bend value, tempo
};
Ev on(uint32_t t, int key, int velocity = 127, int ch = 0) { return {t, Ev::On, ch, key, velocity}; }
Ev off(uint32_t t, int key, int ch = 0) { return {t, Ev::Off, ch, key}; }
Ev cc(uint32_t t, int number, int value, int ch = 0) { return {t, Ev::Control, ch, number, value}; }

// A format 0 file at division 96 of the events in tick order (stable: listed order at one tick).
Bytes song(std::vector<Ev> events) {
    std::stable_sort(events.begin(), events.end(), [](const Ev& x, const Ev& y) { return x.tick < y.tick; });
    TrackBuilder t;
    uint32_t now = 0;
    for (const Ev& e : events) {
        const uint32_t d = e.tick - now;
        now = e.tick;
        switch (e.kind) {
        case Ev::On: t.on(d, e.channel, e.a, e.b); break;
        case Ev::Off: t.off(d, e.channel, e.a); break;
        case Ev::Control: t.control(d, e.channel, e.a, e.b); break;
        case Ev::Bend: t.bend(d, e.channel, e.a); break;
        case Ev::Tempo: t.tempo(d, static_cast<uint32_t>(e.a)); break;
        }
    }
    t.end(0);
    return smf(0, 96, {t});
}

struct Mixed {
    Score score;
    GmModule m;
    std::string error;
    // The XM channel of the first cell holding XM note byte note, -1 when none does.
    int channelof(uint8_t note) const {
        for (uint32_t r = 0; r < m.rows; ++r)
            for (int c = 0; c < m.channels; ++c)
                if (m.at(r, c).note == note) return c;
        return -1;
    }
};

Mixed convert(const std::vector<Ev>& events, int rows = 4) {
    Mixed x;
    Conversion t;
    midiFile file;
    FILE* in = memfile(song(events));
    file.read(in);
    std::fclose(in);
    x.score = readscore(file);
    GmSettings s;
    s.rows = rows;
    x.error = gmpass(x.score, gmmelodic(x.score, 0, t.bank), s, x.m);
    return x;
}

constexpr uint8_t C4 = 49;  // XM note byte of MIDI key 60

// The XM volume the curve gives.
int curve(int velocity, int volume, int expression) {
    const double f = velocity / 127.0 * volume / 127.0 * expression / 127.0;
    return static_cast<int>(std::lround(64 * f * f));
}

struct OnsetCase {
    int velocity, volume, expression;  // volume -1: the file sets no CC7
    int want;                          // XM volume 0..64
};

TEST(GmMix, ANoteStartsAtVelocityTimesVolumeTimesExpressionOnTheSquaredCurve) {
    const OnsetCase cases[] = {
        {127, 127, 127, 64}, {127, -1, 127, 40},  // CC7 starts at 100: -4.2 dB
        {127, 90, 127, 32},  {127, 64, 127, 16}, {127, 32, 127, 4}, {64, 127, 127, 16},
        {32, 127, 127, 4},   {127, 127, 64, 16}, {100, 100, 100, 15},
        {1, 127, 127, 1},    // 0.004 rounds to 0, yet the note is played: the quietest volume
        {127, 0, 127, 0},    // volume 0 is silence in the file too
    };
    for (const OnsetCase& k : cases) {
        std::vector<Ev> ev{cc(0, 11, k.expression), on(0, 60, k.velocity), off(48, 60)};
        if (k.volume >= 0) ev.insert(ev.begin(), cc(0, 7, k.volume));
        Mixed x = convert(ev);
        ASSERT_EQ(x.error, "");
        const int c = x.channelof(C4);
        ASSERT_GE(c, 0);
        EXPECT_EQ(x.m.at(0, c).volume, 0x10 + k.want) << k.velocity << " " << k.volume << " " << k.expression;
        if (k.volume > 0 && k.want > 1) {
            EXPECT_EQ(k.want, curve(k.velocity, k.volume, k.expression));
        }
    }
}

TEST(GmMix, VolumeStepsWhileANoteSoundsAreWrittenInTheirRowsWithoutANote) {
    // Four beats of one note; CC7 steps on beats 1, 2 and 3 (rows 4, 8, 12 at 4 rows),
    // and a step of another channel and one after the release that change nothing here.
    Mixed x = convert({cc(0, 7, 127), on(0, 60), cc(96, 7, 90), cc(150, 7, 20, 1), cc(192, 7, 64), cc(288, 7, 32),
                       off(384, 60), cc(400, 7, 127)});
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    for (uint32_t r = 0; r < x.m.rows; ++r) {
        const GmCell& cell = x.m.at(r, c);
        int want = 0;
        switch (r) {
        case 0: want = 0x50; break;
        case 4: want = 0x10 + 32; break;
        case 8: want = 0x10 + 16; break;
        case 12: want = 0x10 + 4; break;
        }
        EXPECT_EQ(cell.volume, want) << "row " << r;
    }
    EXPECT_EQ(x.m.mix.volumes, 3u);
    EXPECT_EQ(x.m.mix.volumeslate + x.m.mix.volumesdropped, 0u);
}

TEST(GmMix, ARampGetsTheValueAtEachRowsMiddle) {
    // Expression from 127 down to 31 over two beats, a step every tick, under a note of
    // four beats, at 8 rows: every row of the ramp gets its own value.
    std::vector<Ev> ev{cc(0, 7, 127), on(0, 60), off(384, 60)};
    for (uint32_t t = 1; t <= 192; ++t) ev.push_back(cc(t, 11, 127 - int(t) / 2));
    Mixed x = convert(ev, 8);
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    int current = x.m.at(0, c).volume - 0x10;
    for (uint32_t r = 1; r < 32; ++r) {
        const double middle = r * 12 + 6;
        const int expression = 127 - std::min(192, int(middle)) / 2;
        const int want = curve(127, 127, expression);
        if (x.m.at(r, c).volume) current = x.m.at(r, c).volume - 0x10;
        EXPECT_EQ(current, want) << "row " << r;
        if (r <= 16) {
            EXPECT_NE(x.m.at(r, c).volume, 0) << "a ramp writes every row it passes, row " << r;
        }
    }
}

TEST(GmMix, PanningFollowsCc10OnlyWhereTheFileSetsIt) {
    struct Case {
        const char* name;
        std::vector<Ev> events;
        uint8_t effect, param;  // of the note's cell
    } cases[] = {
        {"NoCc10", {on(0, 60), off(48, 60)}, 0, 0},
        {"HardLeft", {cc(0, 10, 0), on(0, 60), off(48, 60)}, 0x08, 1},
        {"Centre", {cc(0, 10, 64), on(0, 60), off(48, 60)}, 0x08, 128},
        {"HardRight", {cc(0, 10, 127), on(0, 60), off(48, 60)}, 0x08, 254},
        {"OtherChannel", {cc(0, 10, 127, 1), on(0, 60), off(48, 60)}, 0, 0},
    };
    for (const Case& k : cases) {
        Mixed x = convert(k.events);
        ASSERT_EQ(x.error, "") << k.name;
        const int c = x.channelof(C4);
        ASSERT_GE(c, 0);
        EXPECT_EQ(x.m.at(0, c).effect, k.effect) << k.name;
        EXPECT_EQ(x.m.at(0, c).param, k.param) << k.name;
        for (uint32_t r = 1; r < x.m.rows; ++r) {
            EXPECT_NE(x.m.at(r, c).effect, 0x08) << k.name << " row " << r;
            EXPECT_LT(x.m.at(r, c).volume, 0xC0) << k.name << " row " << r;
        }
        EXPECT_EQ(x.m.mix.pans, k.effect ? 1u : 0u) << k.name;
    }
}

TEST(GmMix, EveryNoteOnOfAPannedChannelWritesItsPanningAgain) {
    // A note with its instrument number takes the sample's panning back.
    Mixed x = convert({cc(0, 10, 30), on(0, 60), off(24, 60), on(48, 60), off(72, 60)});
    ASSERT_EQ(x.error, "");
    int notes = 0;
    for (uint32_t r = 0; r < x.m.rows; ++r)
        for (int c = 0; c < x.m.channels; ++c) {
            const GmCell& cell = x.m.at(r, c);
            if (cell.note != C4) continue;
            notes++;
            EXPECT_EQ(cell.effect, 0x08) << "row " << r;
            EXPECT_EQ(cell.param, 60) << "row " << r;
        }
    EXPECT_EQ(notes, 2);
}

TEST(GmMix, APanningChangeWhileANoteSoundsGoesIntoItsRow) {
    Mixed x = convert({cc(0, 10, 0), on(0, 60), cc(48, 10, 127), cc(96, 10, 64), off(120, 60)});
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    EXPECT_EQ(x.m.at(2, c).effect, 0x08);
    EXPECT_EQ(x.m.at(2, c).param, 254);
    EXPECT_EQ(x.m.at(4, c).effect, 0x08);
    EXPECT_EQ(x.m.at(4, c).param, 128);
    EXPECT_EQ(x.m.mix.pans, 3u);
    EXPECT_EQ(x.m.mix.panslate, 0u);
}

TEST(GmMix, ADelayedNoteKeepsItsDelayAndTakesItsPanningInTheNextRow) {
    // Tick 8 of a row of 24 MIDI ticks: a note delay in the effect column.
    Mixed x = convert({cc(0, 10, 100), on(8, 60), off(90, 60)});
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    EXPECT_EQ(x.m.at(0, c).effect, 0x0E);
    EXPECT_EQ(x.m.at(0, c).param & 0xF0, 0xD0);
    const GmCell& next = x.m.at(1, c);
    EXPECT_TRUE((next.effect == 0x08 && next.param == 200) || next.volume == 0xC0 + 12)
        << int(next.effect) << " " << int(next.param) << " " << int(next.volume);
    EXPECT_EQ(x.m.mix.panslate, 1u);
}

// When the note with key 60 ends: the row and tick of its release in the module.
struct Ending {
    uint32_t row = 0;
    uint8_t tick = 0;
    bool cut = false;
    bool found = false;
};
Ending endof(const GmModule& m, int c, uint32_t from) {
    for (uint32_t r = from; r < m.rows; ++r) {
        GmCell x = m.at(r, c);
        if (r == from) x.note = 0;  // the note itself
        if (x.note == 97) return Ending{r, 0, false, true};
        if (x.effect == 0x14) return Ending{r, x.param, false, true};
        if (x.effect == 0x0E && (x.param & 0xF0) == 0xC0) return Ending{r, uint8_t(x.param & 15), true, true};
        if (x.note) return Ending{r, 0, false, false};
    }
    return Ending{};
}

struct SustainCase {
    const char* name;
    std::vector<Ev> events;  // key 60 from tick 0, released at tick 24 (row 1)
    uint32_t row;            // where the module ends it
    uint8_t tick;
    bool cut;
};

class Sustain : public testing::TestWithParam<SustainCase> {};

TEST_P(Sustain, TheModuleEndsTheNoteWhereTheSynthesiserWould) {
    const SustainCase& k = GetParam();
    std::vector<Ev> ev{on(0, 60), off(24, 60), on(700, 40), off(710, 40)};
    ev.insert(ev.end(), k.events.begin(), k.events.end());
    Mixed x = convert(ev);
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    const Ending e = endof(x.m, c, 0);
    ASSERT_TRUE(e.found);
    EXPECT_EQ(e.row, k.row);
    EXPECT_EQ(e.tick, k.tick);
    EXPECT_EQ(e.cut, k.cut);
}

// 4 rows per quarter note at division 96: a row is 24 MIDI ticks and 12 XM ticks.
INSTANTIATE_TEST_SUITE_P(
    Gm, Sustain,
    testing::Values(SustainCase{"NoPedal", {}, 1, 0, false},
                    SustainCase{"PedalHoldsItUntilLifted", {cc(0, 64, 127), cc(120, 64, 0)}, 5, 0, false},
                    SustainCase{"LiftedInsideARow", {cc(0, 64, 127), cc(124, 64, 0)}, 5, 2, false},
                    SustainCase{"ReStruckKeyEndsTheHeldNote", {cc(0, 64, 127), on(72, 60), off(80, 60), cc(120, 64, 0)},
                                3, 0, false},
                    SustainCase{"PedalOfAnotherChannel", {cc(0, 64, 127, 3), cc(120, 64, 0, 3)}, 1, 0, false},
                    SustainCase{"AllNotesOffReleases", {cc(12, 123, 0)}, 0, 6, false},
                    SustainCase{"AllSoundOffCuts", {cc(0, 64, 127), cc(50, 120, 0)}, 2, 1, true}),
    [](const testing::TestParamInfo<SustainCase>& i) { return std::string(i.param.name); });

TEST(GmMix, TheReportMeasuresAHeldNoteAgainstItsPedal) {
    // Held from tick 24 to tick 120 by the pedal: measured against its MIDI note-off it
    // would be four rows late.
    Mixed x = convert({cc(0, 64, 127), on(0, 60), off(24, 60), cc(120, 64, 0), on(200, 62), off(220, 62)});
    ASSERT_EQ(x.error, "");
    std::vector<uint8_t> bytes = gmmodulebytes(x.m, "test", 0);
    xmwalk::Walk walk;
    ASSERT_EQ(xmwalk::walk(bytes.data(), bytes.size(), walk), "");
    std::vector<ExpectedNote> expected = classicexpected(x.score, 0);
    expected[0].off = 120;
    const Report r = comparenotes(x.score, expected, walk, 0);
    EXPECT_EQ(r.sounding, 2u);
    EXPECT_EQ(r.releasems.count, 2u);
    EXPECT_LT(r.releaseticks.max, 0.5);
    expected[0].off = ExpectedNote::kAtNoteOff;
    EXPECT_GT(comparenotes(x.score, expected, walk, 0).releaseticks.max, 20.0) << "the note-off is not the release";
}

}  // namespace
