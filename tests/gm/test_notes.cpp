// The notes as the conversion hands them to the pass: cell bytes, bends and ends, and
// what the report is told to expect of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gm/bend.h"
#include "gm/controls.h"
#include "gm/drums.h"
#include "gm/notes.h"
#include "gm/settings.h"
#include "support/ending.h"

using namespace testsupport;

namespace {

// Builds a score control at the given tick, narrowing number and value to the field widths; the
// second field is always 0.
midi::ScoreControl cc(uint32_t tick, int number, int value) {
    return midi::ScoreControl{tick, 0, uint8_t(number), uint16_t(value)};
}

// One row of the table: the transpose, velocity and controls put in, and the note byte, bend, end
// and cut the built note must carry.
struct NoteCase {
    const char* name;
    int transpose;
    uint8_t velocity;
    std::vector<midi::ScoreControl> controls;
    uint8_t xmnote;
    int bendnote;
    uint32_t off;  // the note-off is at 48
    bool cut;
};

class MelodicNote : public testing::TestWithParam<NoteCase> {};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

TEST_P(MelodicNote, CarriesItsBytesItsBendAndItsEndAndTheReportExpectsTheSame) {
    const NoteCase& k = GetParam();
    midi::Score score;
    score.division = 96;
    score.end = 200;
    // A single note from tick 0 to 48 on key 60. At transpose 0 it becomes byte 49, and transpose
    // -1 lowers it by an octave to 37.
    score.notes = {midi::ScoreNote{0, 48, 0, 60, k.velocity, 0, true}};
    score.controls = k.controls;
    Conversion t;
    gm::Settings settings;
    settings.rows = 4;
    settings.transpose = k.transpose;
    gm::Drums nokits({}, {});
    const gm::Notes out = gm::buildnotes(score, settings, gm::Controls(score), gm::Bends(score), nokits, t.bank);
    ASSERT_EQ(out.notes.size(), 1u);
    const gm::Note& n = out.notes[0];
    EXPECT_EQ(n.xmnote, k.xmnote);
    EXPECT_EQ(n.bendnote, k.bendnote);
    EXPECT_TRUE(n.bends);
    EXPECT_EQ(n.off, k.off);
    EXPECT_EQ(n.cut, k.cut);
    EXPECT_FALSE(n.oneshot);
    // The level is the velocity squared over 127 squared, so velocity 64 gives about 0.254.
    EXPECT_FLOAT_EQ(n.level, float(k.velocity / 127.0 * k.velocity / 127.0));
    ASSERT_EQ(out.expected.size(), 1u);
    EXPECT_EQ(out.expected[0].note, k.xmnote) << "the report looks for the note byte written";
    EXPECT_FALSE(out.expected[0].oneshot);
    // Only a note that ends at its own note-off and is not cut is expected at kAtNoteOff. A note
    // held by the pedal, released early or cut is expected at its actual end tick.
    EXPECT_EQ(out.expected[0].off, k.off == 48 && !k.cut ? report::ExpectedNote::kAtNoteOff : k.off);
}

constexpr int kBend = midi::kPitchBendControl;

// The bend column runs at 64 a semitone. A bend value of 16383 lifts key 60 two semitones, to byte
// 51 with bend 128. A value of 4096 drops it one, to 48 with -64. A value of 9000 stays under half
// a semitone and keeps 49.
INSTANTIATE_TEST_SUITE_P(
    Gm, MelodicNote,
    testing::Values(NoteCase{"AtItsKey", 0, 127, {}, 49, 0, 48, false},
                    NoteCase{"Transposed", -1, 127, {}, 37, 0, 48, false},
                    NoteCase{"SofterOnTheSquaredCurve", 0, 64, {}, 49, 0, 48, false},
                    NoteCase{"BentTwoSemitonesUpIntoItsByte", 0, 127, {cc(0, kBend, 16383)}, 51, 128, 48, false},
                    NoteCase{"BentLessThanHalfASemitoneKeepsItsByte", 0, 127, {cc(0, kBend, 9000)}, 49, 0, 48, false},
                    NoteCase{"BentDownOneSemitone", 0, 127, {cc(0, kBend, 4096)}, 48, -64, 48, false},
                    NoteCase{"HeldByThePedalUntilItLifts", 0, 127, {cc(0, 64, 127), cc(96, 64, 0)}, 49, 0, 96, false},
                    NoteCase{"ReleasedEarlyByAllNotesOff", 0, 127, {cc(24, 123, 0)}, 49, 0, 24, false},
                    NoteCase{"CutByAllSoundOff", 0, 127, {cc(0, 64, 127), cc(60, 120, 0)}, 49, 0, 60, true}),
    [](const testing::TestParamInfo<NoteCase>& i) { return std::string(i.param.name); });

// The notes' entries 7, 3 and 7 become instruments 1, 2 and 1. Numbers follow the order in which
// each entry first plays, and a repeated entry reuses its number.
TEST(GmNotes, BankEntriesAreNumberedAsTheirFirstNotesPlay) {
    midi::Score score;
    score.division = 96;
    score.end = 300;
    score.notes = {midi::ScoreNote{0, 48, 0, 60, 100, 7, true}, midi::ScoreNote{96, 144, 1, 62, 100, 3, true},
                   midi::ScoreNote{192, 240, 2, 64, 100, 7, true}};
    Conversion t;
    gm::Settings settings;
    settings.rows = 4;
    gm::Drums nokits({}, {});
    const gm::Notes out = gm::buildnotes(score, settings, gm::Controls(score), gm::Bends(score), nokits, t.bank);
    ASSERT_EQ(out.notes.size(), 3u);
    EXPECT_EQ(out.druminstruments, 0) << "a bank without kits plays channel 10 as any other";
    EXPECT_EQ(out.notes[0].instrument, 1);
    EXPECT_EQ(out.notes[1].instrument, 2);
    EXPECT_EQ(out.notes[2].instrument, 1);
    EXPECT_EQ(out.notes[1].midichannel, 1);
}

}  // namespace
