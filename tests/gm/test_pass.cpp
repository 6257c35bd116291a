// The General MIDI pass: each scheduling rule shown on a small file, converted in
// process and read back by the module walker, then measured by the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bank/instrlist.h"
#include "gm/autorows.h"
#include "gm/inprocess.h"
#include "report/report.h"
#include "midi/score.h"
#include "midi/file.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "xm/modulebytes.h"
#include "report/walk.h"
#include "xm/writer.h"

using namespace testsupport;

namespace {

// One event at an absolute tick.
struct Ev {
    uint32_t tick;
    enum Kind { On, Off, Tempo, End } kind;
    int channel = 0, key = 60;
    uint32_t tempo = 500000;
};
Ev on(uint32_t t, int key, int ch = 0) { return {t, Ev::On, ch, key}; }
Ev off(uint32_t t, int key, int ch = 0) { return {t, Ev::Off, ch, key}; }
Ev tempo(uint32_t t, uint32_t us) { return {t, Ev::Tempo, 0, 0, us}; }
Ev end(uint32_t t) { return {t, Ev::End}; }

// A format 0 file of the events in tick order (stable, so on before off at one tick
// only when listed so).
Bytes song(uint16_t division, std::vector<Ev> events) {
    std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
    TrackBuilder t;
    uint32_t now = 0;
    bool ended = false;
    for (const Ev& e : events) {
        uint32_t d = e.tick - now;
        now = e.tick;
        switch (e.kind) {
        case Ev::On: t.on(d, e.channel, e.key); break;
        case Ev::Off: t.off(d, e.channel, e.key); break;
        case Ev::Tempo: t.tempo(d, e.tempo); break;
        case Ev::End: t.end(d); ended = true; break;
        }
    }
    if (!ended) t.end(0);
    return smf(0, division, {t});
}

struct Converted {
    midi::Score score;
    xm::Module m;
    report::Walk walk;
    report::Report report;
    std::string error;
};

Converted convert(const Bytes& midi, int rows, int maxchannels = 32) {
    Converted c;
    Conversion t;
    c.score = scoreof(midi);
    gm::Settings s;
    s.rows = rows;
    s.maxchannels = maxchannels;
    c.error = passscore(c.score, s, t.bank, c.m);
    if (!c.error.empty()) return c;
    std::vector<uint8_t> bytes = xm::modulebytes(c.m, "test", 0);
    EXPECT_EQ(report::walk(bytes.data(), bytes.size(), c.walk), "");
    c.report = report::comparenotes(c.score, report::classicexpected(c.score, 0), c.walk, c.m.stolen);
    return c;
}

struct RuleCase {
    const char* name;
    uint16_t division;
    int rows;
    std::vector<Ev> events;
    double maxrelease;  // XM ticks
};

class SchedulingRules : public testing::TestWithParam<RuleCase> {};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

TEST_P(SchedulingRules, EveryNoteSoundsAtItsTickAndEndsAtItsRelease) {
    const RuleCase& k = GetParam();
    Converted c = convert(song(k.division, k.events), k.rows);
    ASSERT_EQ(c.error, "");
    const report::Report& r = c.report;
    EXPECT_EQ(r.lost, 0u);
    EXPECT_EQ(r.extra, 0u);
    EXPECT_EQ(r.sounding, c.score.notes.size());
    EXPECT_LE(r.onsetticks.max, 1.0);
    EXPECT_NEAR(r.offsetms, 0, 1e-6 + 2.5e3 / 32) << "no constant offset beyond a tick";
    EXPECT_LE(r.releaseticks.max, k.maxrelease);
    EXPECT_EQ(r.endedbynote, 0u) << "a note-off must end the note written for it, by a key-off";
    EXPECT_EQ(r.releasems.count, c.score.notes.size());
}

// Division 96: a row is 12 ticks at 8 rows, 24 at 4, 6 at 16, 13.7 at 7.
INSTANTIATE_TEST_SUITE_P(
    Gm, SchedulingRules,
    testing::Values(
        RuleCase{"ShortNoteOnTheRow8", 96, 8, {on(0, 60), off(3, 60), on(24, 62), off(29, 62)}, 1},
        RuleCase{"ShortNoteOnTheRow4", 96, 4, {on(0, 60), off(3, 60), on(48, 62), off(50, 62)}, 1},
        RuleCase{"ShortNoteOnTheRow16", 96, 16, {on(0, 60), off(2, 60), on(12, 62), off(14, 62)}, 1},
        // A delayed note keeps its delay in the effect column: its release waits for the next row.
        RuleCase{"ShortNoteInsideTheRow8", 96, 8, {on(5, 60), off(9, 60), on(29, 62), off(33, 62)}, 6},
        RuleCase{"ShortNoteInsideTheRow4", 96, 4, {on(7, 60), off(15, 60)}, 12},
        RuleCase{"NoteOffAtTheNoteOnsTick", 96, 8, {on(12, 60), off(12, 60), on(17, 64), off(17, 64)}, 6},
        // Once a note-off on a re-struck key ended the new note, not yet written.
        RuleCase{"ReStruckKey", 96, 8, {on(0, 60), on(4, 60), off(6, 60), off(30, 60)}, 6},
        RuleCase{"ReStruckKeyAcrossRows", 96, 8, {on(0, 60), on(24, 60), off(36, 60), off(60, 60)}, 1},
        RuleCase{"RowsNotDividingTheDivision", 96, 7,
                 {on(0, 60), off(10, 60), on(13, 62), off(40, 62), on(41, 64), off(95, 64), on(96, 65), off(101, 65),
                  on(200, 67), off(300, 67)},
                 6},
        RuleCase{"TempoChangeMidSong", 120, 16,
                 {on(0, 60), off(30, 60), tempo(60, 434783), on(61, 62), off(119, 62), tempo(240, 652174),
                  on(245, 64), off(250, 64), on(480, 65), off(600, 65)},
                 3},
        // Once the row a tempo change cut in two kept the first tempo's length, and the
        // clock ran half a second late for minutes after.
        RuleCase{"TempoChangeInsideARow", 96, 16,
                 {tempo(0, 16000000), tempo(3, 300000), on(6, 60), off(30, 60), on(50, 62), off(60, 62)}, 1}),
    [](const testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

TEST(GmPass, TheThirtyThirdVoiceStealsTheOldestNoteOfItsOwnChannel) {
    // Channel 1 holds the oldest note; channel 0 then fills the other 31 channels and
    // strikes a 32nd key.
    std::vector<Ev> ev{on(0, 30, 1), off(2000, 30, 1)};
    for (int i = 0; i < 32; ++i) {
        ev.push_back(on(24 + 12 * i, 40 + i));
        ev.push_back(off(2000, 40 + i));
    }
    Converted c = convert(song(96, ev), 8);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.m.channels, 32);
    EXPECT_EQ(c.m.stolen, 1u);
    EXPECT_EQ(c.report.lost, 0u);
    for (const report::Note& n : c.walk.notes) {
        if (n.note == xm::note(40, 0))
            EXPECT_EQ(n.end, report::End::Replaced) << "the oldest note of channel 0 is the one cut";
        else
            EXPECT_EQ(n.end, report::End::KeyOff) << "note " << int(n.note) << " keeps its release";
    }
}

TEST(GmPass, ThirtyTwoVoicesFitWithoutStealing) {
    std::vector<Ev> ev;
    for (int i = 0; i < 32; ++i) {
        ev.push_back(on(0, 40 + i));
        ev.push_back(off(96, 40 + i));
    }
    Converted c = convert(song(96, ev), 8);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.m.channels, 32);
    EXPECT_EQ(c.m.stolen, 0u);
    EXPECT_EQ(c.report.sounding, 32u);
}

// Row starts of the module against the MIDI clock, in ticks of each row: a tenth of a
// tick, plus what one row of rounding adds before a correction starts.
double worstrowerror(const xm::Module& m, const midi::TempoMap& map, int rows) {
    double worst = 0;
    for (uint32_t r = 0; r < m.rows; ++r) {
        const double tick = 2.5 / m.timing[r].bpm;
        worst = std::max(worst, std::fabs(m.timing[r].start - map.seconds(double(r) * map.division() / rows)) / tick);
    }
    return worst;
}

struct TempoCase {
    const char* name;
    uint16_t division;
    int rows;
    std::vector<uint32_t> tempos;  // each held for a third of the song
};

class TempoWithoutDrift : public testing::TestWithParam<TempoCase> {};
void PrintTo(const TempoCase& c, std::ostream* os) { *os << c.name; }

TEST_P(TempoWithoutDrift, TheClockStaysWithinATickOverTenMinutes) {
    const TempoCase& k = GetParam();
    // A note on every beat for ten minutes or more.
    std::vector<Ev> ev;
    const uint32_t beats = 1400;
    for (size_t i = 0; i < k.tempos.size(); ++i) ev.push_back(tempo(uint32_t(i * beats / k.tempos.size()) * k.division, k.tempos[i]));
    for (uint32_t b = 0; b < beats; ++b) {
        ev.push_back(on(b * k.division + k.division / 3, 60 + b % 12));
        ev.push_back(off(b * k.division + k.division / 2, 60 + b % 12));
    }
    Converted c = convert(song(k.division, ev), k.rows);
    ASSERT_EQ(c.error, "");
    ASSERT_GT(c.score.tempomap().seconds(c.score.end), 600.0);
    EXPECT_LE(worstrowerror(c.m, c.score.tempomap(), k.rows), 0.12);
    for (uint32_t r = 0; r < c.m.rows; ++r) ASSERT_NEAR(c.walk.rowstart[r], c.m.timing[r].start, 1e-9) << "row " << r;
    EXPECT_LT(std::fabs(c.report.driftmsperminute), 1.0);
    EXPECT_LE(c.report.onsetticks.max, 1.0);
    EXPECT_EQ(c.report.lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Gm, TempoWithoutDrift,
                         testing::Values(
                             // 117.647 quarter notes a minute: 8 rows need 235.29 BPM at speed 6.
                             TempoCase{"NonIntegerBpm", 96, 8, {510000}},
                             TempoCase{"SeveralTempos", 480, 12, {437000, 652173, 333333}},
                             TempoCase{"OddRowsAndDivision", 96, 7, {577000}},
                             TempoCase{"SlowAndFast", 120, 16, {1250000, 300000}}),
                         [](const testing::TestParamInfo<TempoCase>& i) { return std::string(i.param.name); });

TEST(GmPass, TwentyThousandRowsUseLongerPatterns) {
    // 1250 quarter notes at 16 rows: 20,000 rows, more than 256 patterns of 64 hold.
    std::vector<Ev> ev;
    for (uint32_t b = 0; b < 1250; b += 50) {
        ev.push_back(on(b * 96, 60));
        ev.push_back(off(b * 96 + 90, 60));
    }
    ev.push_back(end(1250 * 96));
    Converted c = convert(song(96, ev), 16);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.m.rows, 20000u);
    EXPECT_GT(c.m.patternrows, 64);
    EXPECT_LE((c.m.rows + c.m.patternrows - 1) / c.m.patternrows, 256u);
    EXPECT_EQ(c.walk.rows, 20000u);
    EXPECT_EQ(c.report.lost, 0u);
    EXPECT_NEAR(c.walk.duration, c.score.tempomap().seconds(c.score.end), 1e-3);
}

TEST(GmPass, ASongBeyond65536RowsIsRefusedNamingASettingThatFits) {
    // 5000 quarter notes: 80,000 rows at 16, 65,000 at 13.
    Converted c = convert(song(96, {on(0, 60), off(10, 60), end(5000 * 96)}), 16);
    EXPECT_NE(c.error.find("80000 rows"), std::string::npos) << c.error;
    EXPECT_NE(c.error.find("at most 13 rows"), std::string::npos) << c.error;
}

TEST(GmPass, ATempoOutsideWhatTheRowsCanPlayIsRefusedNamingASettingThatFits) {
    struct Case {
        uint32_t tempo;
        int rows, fits;
        const char* says;
    } cases[] = {
        // 600 quarter notes a minute: one tick a row at 32 rows would need 800 BPM; 10 rows need 250.
        {100000, 32, 10, "too fast for 32 rows per quarter note: use at most 10"},
        // 3.75 a minute: 16 ticks a row at 8 rows reach only 15 BPM; 13 rows reach 32.5.
        {16000000, 8, 13, "too slow for 8 rows per quarter note: use at least 13"},
        // Once 16 ticks a row at 10 rows, 31.8 BPM, were rounded up to 32: with no lower
        // BPM to correct it the song ran 40 s short over 100 minutes.
        {12584865, 10, 11, "too slow for 10 rows per quarter note: use at least 11"},
    };
    for (const Case& k : cases) {
        const Bytes midi = song(96, {tempo(0, k.tempo), on(0, 60), off(10, 60)});
        EXPECT_NE(convert(midi, k.rows).error.find(k.says), std::string::npos) << convert(midi, k.rows).error;
        EXPECT_EQ(convert(midi, k.fits).error, "");
    }
}

TEST(GmPass, TheSongEndsAfterItsLastEventNotItsLastNoteOff) {
    Converted c = convert(song(96, {on(0, 60), off(48, 60), end(96 * 7 + 5)}), 8);
    ASSERT_EQ(c.error, "");
    const double midiend = c.score.tempomap().seconds(c.score.end);
    EXPECT_GE(c.walk.duration, midiend);
    EXPECT_LT(c.walk.duration, midiend + 0.0625) << "within one row of 62.5 ms";
}

struct AutoCase {
    const char* name;
    std::vector<uint32_t> ticks;  // note-ons at division 96
    int want;
};

class AutoRows : public testing::TestWithParam<AutoCase> {};
void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }

TEST_P(AutoRows, TheSettingPuttingMostNoteOnsOnARowWins) {
    std::vector<Ev> ev;
    for (uint32_t t : GetParam().ticks) {
        ev.push_back(on(t, 60));
        ev.push_back(off(t + 8, 60));
    }
    std::string why;
    EXPECT_EQ(gm::autorows(scoreof(song(96, ev)), why), GetParam().want) << why;
    EXPECT_NE(why.find(std::to_string(GetParam().want) + " rows"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Gm, AutoRows,
                         testing::Values(AutoCase{"Sixteenths", {0, 24, 48, 72, 96}, 4},
                                         AutoCase{"TripletsAndSixteenths", {0, 24, 32, 64, 72, 96}, 12},
                                         AutoCase{"ThirtySecondTriplets", {0, 4, 8, 12, 16}, 24},
                                         AutoCase{"ThirtySeconds", {0, 3, 6, 9, 12}, 32}),
                         [](const testing::TestParamInfo<AutoCase>& i) { return std::string(i.param.name); });

}  // namespace
