// The General MIDI mix in the module's cells: volume, expression, panning and sustain of
// small files, converted in process and read cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bank/instrlist.h"
#include "gm/convert.h"
#include "gm/inprocess.h"
#include "report/report.h"
#include "midi/score.h"
#include "midi/file.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "support/testbank.h"
#include "xm/modulebytes.h"
#include "report/walk.h"
#include "xm/writer.h"

using namespace testsupport;

namespace {

using Ev = TimedEvent;
Ev on(uint32_t t, int key, int velocity = 127, int ch = 0) { return {t, Ev::On, ch, key, velocity}; }
Ev off(uint32_t t, int key, int ch = 0) { return {t, Ev::Off, ch, key}; }
Ev cc(uint32_t t, int number, int value, int ch = 0) { return {t, Ev::Control, ch, number, value}; }
Ev bend(uint32_t t, int value, int ch = 0) { return {t, Ev::Bend, ch, value}; }
Ev tempo(uint32_t t, int us) { return {t, Ev::Tempo, 0, us}; }
// The bend range in semitones, through RPN 0.
std::vector<Ev> range(uint32_t t, int semitones, int ch = 0) {
    return {cc(t, 101, 0, ch), cc(t, 100, 0, ch), cc(t, 6, semitones, ch)};
}

// At division 96: a row is 24 ticks at 4 rows per quarter note.
Bytes song(std::vector<Ev> events) { return timedsong(std::move(events)); }

struct Mixed {
    midi::Score score;
    xm::Module m;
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
    x.score = scoreof(song(events));
    gm::Settings s;
    s.rows = rows;
    x.error = passscore(x.score, s, t.bank, x.m);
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
        const xm::Cell& cell = x.m.at(r, c);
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
            const xm::Cell& cell = x.m.at(r, c);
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
    const xm::Cell& next = x.m.at(1, c);
    EXPECT_TRUE((next.effect == 0x08 && next.param == 200) || next.volume == 0xC0 + 12)
        << int(next.effect) << " " << int(next.param) << " " << int(next.volume);
    EXPECT_EQ(x.m.mix.panslate, 1u);
}

// When the note with key 60 ends: the row and tick of its release in the module.
struct Release {
    uint32_t row = 0;
    uint8_t tick = 0;
    bool cut = false;
    bool found = false;
};
Release endof(const xm::Module& m, int c, uint32_t from) {
    for (uint32_t r = from; r < m.rows; ++r) {
        xm::Cell x = m.at(r, c);
        if (r == from) x.note = 0;  // the note itself
        if (x.note == 97) return Release{r, 0, false, true};
        if (x.effect == 0x14) return Release{r, x.param, false, true};
        if (x.effect == 0x0E && (x.param & 0xF0) == 0xC0) return Release{r, uint8_t(x.param & 15), true, true};
        if (x.note) return Release{r, 0, false, false};
    }
    return Release{};
}

struct SustainCase {
    const char* name;
    std::vector<Ev> events;  // key 60 from tick 0, released at tick 24 (row 1)
    uint32_t row;            // where the module ends it
    uint8_t tick;
    bool cut;
};

class Sustain : public testing::TestWithParam<SustainCase> {};
void PrintTo(const SustainCase& c, std::ostream* os) { *os << c.name; }

TEST_P(Sustain, TheModuleEndsTheNoteWhereTheSynthesiserWould) {
    const SustainCase& k = GetParam();
    std::vector<Ev> ev{on(0, 60), off(24, 60), on(700, 40), off(710, 40)};
    ev.insert(ev.end(), k.events.begin(), k.events.end());
    Mixed x = convert(ev);
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    const Release e = endof(x.m, c, 0);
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
    std::vector<uint8_t> bytes = xm::modulebytes(x.m, "test", 0);
    report::Walk walk;
    ASSERT_EQ(report::walk(bytes.data(), bytes.size(), walk), "");
    std::vector<report::ExpectedNote> expected = report::classicexpected(x.score, 0);
    expected[0].off = 120;
    const report::Report r = report::comparenotes(x.score, expected, walk, 0);
    EXPECT_EQ(r.sounding, 2u);
    EXPECT_EQ(r.releasems.count, 2u);
    EXPECT_LT(r.releaseticks.max, 0.5);
    expected[0].off = report::ExpectedNote::kAtNoteOff;
    EXPECT_GT(report::comparenotes(x.score, expected, walk, 0).releaseticks.max, 20.0)
        << "the note-off is not the release";
}

// The pitch move of a cell's slide over a row of speed ticks, in units (64 a semitone).
int slid(const xm::Cell& c, int speed) {
    const int hi = c.param >> 4, lo = c.param & 15;
    switch (c.effect) {
    case 0x21: return hi == 1 ? lo : hi == 2 ? -lo : 0;
    case 0x0E: return hi == 1 ? 4 * lo : hi == 2 ? -4 * lo : 0;
    case 0x01: return 4 * c.param * (speed - 1);
    case 0x02: return -4 * c.param * (speed - 1);
    }
    return 0;
}

// The bend in units at a 14-bit value and a range in semitones, rounded.
int units(int value, int semitones) { return static_cast<int>(std::lround((value - 8192) / 8192.0 * semitones * 64)); }

struct OnsetBendCase {
    const char* name;
    int value, semitones;
    uint8_t note, effect, param;
};

TEST(GmMix, AtNoteOnTheBendsWholeSemitonesGoIntoTheNoteAndTheRestIntoASlide) {
    const OnsetBendCase cases[] = {
        {"Centre", 8192, 2, C4, 0, 0},
        {"UpTwoSemitones", 16383, 2, C4 + 2, 0, 0},        // 127.98 units: within a cent of two semitones
        {"DownTwoSemitones", 0, 2, C4 - 2, 0, 0},
        {"OneSemitone", 12288, 2, C4 + 1, 0, 0},
        {"HalfASemitoneRoundsUp", 10240, 2, C4 + 1, 0x0E, 0x28},  // +32 units: one up, 32 down
        {"ThirteenUnits", 9000, 2, C4, 0x21, 0x1D},
        {"DownAQuarterTone", 6144, 1, C4, 0x0E, 0x24},              // -16 units
        {"TwelveSemitonesAndABit", 16000, 12, C4 + 11, 0x0E, 0x17},  // 732 units: 11 semitones and 28
    };
    for (const OnsetBendCase& k : cases) {
        std::vector<Ev> ev = range(0, k.semitones);
        ev.push_back(bend(0, k.value));
        ev.push_back(on(0, 60));
        ev.push_back(off(48, 60));
        Mixed x = convert(ev);
        ASSERT_EQ(x.error, "") << k.name;
        const int c = x.channelof(k.note);
        ASSERT_GE(c, 0) << k.name;
        EXPECT_EQ(x.m.at(0, c).effect, k.effect) << k.name;
        EXPECT_EQ(x.m.at(0, c).param, k.param) << k.name;
        const int pitch = 64 * (k.note - C4) + slid(x.m.at(0, c), x.m.timing[0].speed);
        EXPECT_LE(std::abs(pitch - units(k.value, k.semitones)) * 10, 64) << k.name;
        EXPECT_EQ(x.m.mix.pitchoff, 0u) << k.name;
    }
}

struct RampCase {
    const char* name;
    int semitones, from, to;
    uint32_t start, length;  // ticks of the ramp at division 96, a step every tick
    int rows;
    bool within;  // every row within 10 cents; else within half a portamento step
};

class BendRamps : public testing::TestWithParam<RampCase> {};
void PrintTo(const RampCase& c, std::ostream* os) { *os << c.name; }

TEST_P(BendRamps, EveryRowPlaysNearTheBendAndTheRowsBeyondTenCentsAreCounted) {
    const RampCase& k = GetParam();
    // A note of four beats and the ramp under it, then the bend held.
    std::vector<Ev> ev = range(0, k.semitones);
    ev.push_back(bend(0, k.from));
    ev.push_back(on(0, 60));
    for (uint32_t t = 1; t <= k.length; ++t)
        ev.push_back(bend(k.start + t, k.from + int((k.to - k.from) * double(t) / k.length)));
    ev.push_back(off(384, 60));
    Mixed x = convert(ev, k.rows);
    ASSERT_EQ(x.error, "");
    // Replays the slides of the note's channel. A row whose pitch is set on its first
    // tick is compared with the bend at its middle; a row whose portamento glides, with
    // the bend at its end, where the glide arrives.
    auto bendat = [&](uint32_t tick) {
        if (tick <= k.start) return units(k.from, k.semitones);
        return units(k.from + int((k.to - k.from) * double(std::min(tick - k.start, k.length)) / k.length), k.semitones);
    };
    const int first = units(k.from, k.semitones);
    const int whole = first >= 0 ? (first + 32) / 64 : -((-first + 32) / 64);
    const int c = x.channelof(uint8_t(C4 + whole));
    ASSERT_GE(c, 0);
    int pitch = 64 * whole, slides = 0, empty = 0;
    uint32_t off = 0;
    const uint32_t rowticks = 96 / k.rows;
    for (uint32_t r = 0; r < 4u * k.rows; ++r) {
        const xm::Cell& cell = x.m.at(r, c);
        const int speed = x.m.timing[r].speed;
        pitch += slid(cell, speed);
        slides += slid(cell, speed) != 0;
        empty += slid(cell, speed) != 0 && !cell.note;
        const bool glides = cell.effect == 0x01 || cell.effect == 0x02;
        const uint32_t at = glides ? (r + 1) * rowticks - 1 : r * rowticks + rowticks / 2;
        const int error = std::abs(pitch - bendat(at));
        off += error * 10 > 64;
        EXPECT_LE(error * 10, k.within ? 64 : std::max(64, 20 * (speed - 1))) << "row " << r;
    }
    EXPECT_GT(slides, 2);
    EXPECT_GT(empty, 2) << "slides stand in rows without a note";
    EXPECT_EQ(x.m.mix.pitchoff, off);
    if (k.within) {
        EXPECT_EQ(off, 0u);
    }
    EXPECT_EQ(x.m.mix.slides, static_cast<uint32_t>(slides));
}

INSTANTIATE_TEST_SUITE_P(
    Gm, BendRamps,
    testing::Values(RampCase{"UpAWholeToneOverTwoBeats", 2, 8192, 16383, 0, 192, 8, true},
                    RampCase{"DownOverABeat", 2, 16383, 4000, 96, 96, 4, true},
                    RampCase{"SlowFineRamp", 1, 8192, 9000, 0, 300, 16, true},
                    // 96 units a row: only a portamento moves that far, in steps of 20.
                    RampCase{"AnOctaveInABeat", 12, 8192, 16383, 48, 96, 8, false}),
    [](const testing::TestParamInfo<RampCase>& i) { return std::string(i.param.name); });

TEST(GmMix, EachNewNoteStartsAtItsOwnPitchAndTakesTheRestAgain) {
    // +40 units held under two notes: each is one semitone up and 24 units down.
    Mixed x = convert({bend(0, 8192 + 2560), on(0, 60), off(24, 60), on(48, 62), off(72, 62)});
    ASSERT_EQ(x.error, "");
    for (uint8_t note : {uint8_t(C4 + 1), uint8_t(C4 + 3)}) {
        const int c = x.channelof(note);
        ASSERT_GE(c, 0);
        for (uint32_t r = 0; r < x.m.rows; ++r)
            if (x.m.at(r, c).note == note) {
                EXPECT_EQ(x.m.at(r, c).effect, 0x0E) << int(note);
                EXPECT_EQ(x.m.at(r, c).param, 0x26) << int(note);
            }
    }
    EXPECT_EQ(x.m.mix.slides, 2u);
}

TEST(GmMix, ANoteReleasedInsideItsOwnRowPlaysUnbentAndIsCounted) {
    // The release's Kxx takes the note's effect column; no later row sounds.
    Mixed x = convert({bend(0, 8192 + 1280), on(0, 60), off(12, 60), on(96, 60), off(150, 60)});
    ASSERT_EQ(x.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    EXPECT_EQ(x.m.at(0, c).effect, 0x14);
    EXPECT_EQ(x.m.mix.bendslate, 1u);
    EXPECT_EQ(x.m.mix.pitchoff, 1u);
    EXPECT_EQ(x.m.mix.slides, 1u) << "the longer note takes its rest in its own cell";
}

TEST(GmMix, WhenEverythingCompetesDelayAndTempoKeepTheirPlacesAndTheRestIsCounted) {
    // A note delayed into its row (tick 8 of 24), bent by 20 units, panned and with a
    // volume step in row 1, where a tempo change needs both speed and BPM on the only
    // two channels. Another channel's note comes later.
    const std::vector<Ev> base{on(8, 60), tempo(24, 300000), off(90, 60), on(192, 64, 127, 1), off(210, 64, 1)};
    std::vector<Ev> ev = base;
    ev.insert(ev.end(), {cc(0, 10, 100), bend(0, 8192 + 1280), cc(30, 7, 64)});
    Mixed plain = convert(base);
    Mixed x = convert(ev);
    ASSERT_EQ(x.error, "");
    ASSERT_EQ(plain.error, "");
    const int c = x.channelof(C4);
    ASSERT_GE(c, 0);
    // The note delay stays in the note's cell.
    EXPECT_EQ(x.m.at(0, c).effect, 0x0E);
    EXPECT_EQ(x.m.at(0, c).param & 0xF0, 0xD0);
    // The tempo is untouched: the same speed and BPM writes row by row.
    ASSERT_EQ(x.m.rows, plain.m.rows);
    ASSERT_EQ(x.m.channels, plain.m.channels);
    ASSERT_EQ(x.m.channels, 2);
    int tempowrites = 0;
    for (uint32_t r = 0; r < x.m.rows; ++r) {
        std::vector<uint8_t> a, b;
        for (int ch = 0; ch < x.m.channels; ++ch) {
            if (x.m.at(r, ch).effect == 0x0F) a.push_back(x.m.at(r, ch).param);
            if (plain.m.at(r, ch).effect == 0x0F) b.push_back(plain.m.at(r, ch).param);
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "row " << r;
        tempowrites += static_cast<int>(a.size());
    }
    EXPECT_EQ(tempowrites, 2);
    EXPECT_EQ(x.m.at(1, 0).effect, 0x0F);
    EXPECT_EQ(x.m.at(1, 1).effect, 0x0F);
    // Row 1 holds the volume step; the bend's rest (20 units, E15) waits for row 2,
    // and the panning takes row 2's volume column (208 for 200, sixteen steps).
    EXPECT_EQ(x.m.at(1, c).volume, 0x10 + 16);
    EXPECT_EQ(x.m.at(2, c).effect, 0x0E);
    EXPECT_EQ(x.m.at(2, c).param, 0x15);
    EXPECT_EQ(x.m.at(2, c).volume, 0xCD);
    EXPECT_EQ(x.m.mix.bendslate, 1u);
    EXPECT_EQ(x.m.mix.panslate, 1u);
    EXPECT_EQ(x.m.mix.pansdropped, 0u);
    EXPECT_EQ(x.m.mix.pitchoff, 2u) << "rows 0 and 1 play unbent";
    EXPECT_EQ(x.m.mix.slides, 1u);
}

TEST(GmMix, TheReportTellsWhatTheMixHadToMoveOrLeaveOut) {
    report::Report r;
    r.gm = true;
    r.mix.volumes = 11;
    r.mix.volumeslate = 2;
    r.mix.volumesdropped = 3;
    r.mix.pans = 44;
    r.mix.panslate = 5;
    r.mix.pansdropped = 6;
    r.mix.slides = 77;
    r.mix.pitchoff = 8;
    r.mix.bendslate = 9;
    const std::string json = report::json(r);
    for (const char* field : {"\"volume_changes\":11,", "\"volume_late\":2,", "\"volume_left_out\":3,",
                              "\"pan_writes\":44,", "\"pan_late\":5,", "\"pan_left_out\":6,", "\"pitch_slides\":77,",
                              "\"pitch_rows_off\":8,", "\"bends_late\":9}", "\"ended_by_note\":0,", "\"channels\":0,"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
    const std::string text = report::text(r);
    for (const char* line : {"volume changes           11 written (2 a row or more late, 3 left out)",
                             "panning                  44 written (5 a row or more late, 6 left out)",
                             "pitch bends              77 slides; 8 rows more than 10 cents off; 9 notes bent a row late"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    r.gm = false;
    EXPECT_EQ(report::text(r).find("volume changes"), std::string::npos) << "a classic conversion writes no mix";
}

TEST(GmMix, ADrumKeyKeepsItsPlaceInTheKitAndCc10MovesItFromThere) {
    // Notes as the drum path hands them: a key panned to 40 in its kit.
    midi::Score score;
    score.division = 96;
    score.end = 200;
    score.controls = {midi::ScoreControl{0, 9, 10, 64}, midi::ScoreControl{96, 9, 10, 100}};
    gm::Note hit;
    hit.midichannel = 9;
    hit.pan = 40;
    hit.samplepan = true;
    hit.oneshot = true;
    std::vector<gm::Note> notes;
    for (uint32_t t : {0u, 120u}) {
        hit.on = t;
        hit.off = t + 40;
        notes.push_back(hit);
    }
    gm::Settings s;
    s.rows = 4;
    xm::Module m;
    ASSERT_EQ(passnotes(score, notes, s, m), "");
    int writes = 0;
    for (uint32_t r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.channels; ++c) {
            const xm::Cell& x = m.at(r, c);
            if (x.effect == 0x08) {
                writes++;
                EXPECT_EQ(r, 5u) << "CC10 at 64 leaves the kit's panning alone";
                EXPECT_EQ(x.param, 40 + 72);
            }
        }
    EXPECT_EQ(writes, 1);
}

TEST(GmMix, TheTitleShowsWhatAModuleNameCanHold) {
    const struct {
        const char* title;
        const char* want;
    } cases[] = {
        {"Song Title", "Song Title"},
        {"", ""},
        {"   ", ""},
        {"\x01\x02", ""},
        {"Caf\xC3\xA9 Noir", "Caf? Noir"},   // UTF-8: one mark for the character
        {"Caf\xE9 Noir", "Caf? Noir"},        // an 8-bit code page
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // two characters of three bytes
        {"Tab\there~", "Tab?here~"},
        {"A title longer than twenty bytes", "A title longer than twenty bytes"},
    };
    for (const auto& k : cases) EXPECT_EQ(gm::title(k.title), k.want) << k.title;
}

// The module name field of a General MIDI conversion of midi, run in process.
std::string modulename(const Bytes& midi, const std::string& dir) {
    writebank(dir + "/bank", defaultbank());
    bank::InstrList bank;
    EXPECT_EQ(bank.load(dir + "/bank"), "");
    const std::string path = dir + "/out.xm";
    Ending e = run([&] {
        report::Outcome outcome;
        gm::Settings settings;
        settings.rows = 8;
        convertmidi(midi, settings, bank, path, outcome);
    });
    EXPECT_FALSE(e.ended) << e.message;
    const Bytes xm = readfile(path);
    if (xm.size() < 37) return "";
    std::string name(xm.begin() + 17, xm.begin() + 37);
    return name.substr(0, name.find('\0'));
}

TEST(GmMix, TheModuleIsNamedAfterTheFilesTitleOrElseItsOutput) {
    const std::string dir = tempdir("gmtitle");
    TrackBuilder named;
    named.name(0, "Caf\xC3\xA9 at the end of the night").on(0, 0, 60).off(48, 0, 60).end(0);
    EXPECT_EQ(modulename(smf(0, 96, {named}), dir), "Caf? at the end of t");
    TrackBuilder plain;
    plain.on(0, 0, 60).off(48, 0, 60).end(0);
    EXPECT_EQ(modulename(smf(0, 96, {plain}), dir), (dir + "/out.xm").substr(0, 20));
}

}  // namespace
