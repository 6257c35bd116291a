// The score of a file: control changes, pitch bends and the title beside the notes.
#include <gtest/gtest.h>

#include "midi/score.h"
#include "midi/file.h"
#include "support/ending.h"
#include "support/midibuilder.h"

using namespace testsupport;

// Found by argument lookup, so beside ScoreControl.
namespace midi {
// Compares tick, channel, number and value, so EXPECT_EQ can compare whole vectors of controls.
static bool operator==(const midi::ScoreControl& a, const midi::ScoreControl& b) {
    return a.tick == b.tick && a.channel == b.channel && a.number == b.number && a.value == b.value;
}
// Google Test calls this to show a failing control as {@tick chN #number = value}; the int casts
// make byte-sized fields print as numbers, not characters.
static void PrintTo(const midi::ScoreControl& c, std::ostream* os) {
    *os << "{@" << c.tick << " ch" << int(c.channel) << " #" << int(c.number) << " = " << c.value << "}";
}
}  // namespace midi

namespace {

// Reads into the caller's file rather than a local one, so a test can walk the same file again
// afterwards; the stream is closed only after read has finished with it.
midi::Score scoreof(const Bytes& midi, midi::midiFile& file) {
    FILE* in = memfile(midi);
    file.read(in);
    std::fclose(in);
    return midi::readscore(file);
}


TEST(ScoreControls, MergedInTimelineOrderWithBendsAsFourteenBits) {
    TrackBuilder conductor, a, b;
    // Only the first name in the first track becomes the title; neither the tempo nor the second
    // name shows up among the controls.
    conductor.name(0, "Song Title").tempo(0, 400000).name(0, "Second name").end(50);
    // Deltas add up to ticks: volume and note-on at 0, bends at 5 and 10, sustain on and note-off
    // at 20, sustain off at 25.
    a.name(0, "Piano").control(0, 0, 7, 100).on(0, 0, 60).bend(5, 0, 0).bend(5, 0, 16383).control(10, 0, 64, 127)
        .off(0, 0, 60).control(5, 0, 64, 0).end();
    // Ticks 3, 3, 7 and 27, End of Track at 67; the raw event has no status byte, so running
    // status repeats the bend and gives 0x3C + 0x01 * 128 = 188.
    b.control(3, 9, 10, 0).bend(0, 9, 8192).raw(4, {0x3C, 0x01}).control(20, 9, 121, 0).end(40);
    midi::midiFile file;
    const midi::Score s = scoreof(smf(1, 96, {conductor, a, b}), file);
    EXPECT_EQ(s.title, "Song Title") << "the first name of the first track";
    // Both tracks are merged by tick, and at tick 3 the control stays ahead of the bend as track b
    // lists them; bends keep their full 14-bit value under kPitchBendControl.
    const std::vector<midi::ScoreControl> want{{0, 0, 7, 100},
                                               {3, 9, 10, 0},
                                               {3, 9, midi::kPitchBendControl, 8192},
                                               {5, 0, midi::kPitchBendControl, 0},
                                               {7, 9, midi::kPitchBendControl, 188} /* running status */,
                                               {10, 0, midi::kPitchBendControl, 16383},
                                               {20, 0, 64, 127},
                                               {25, 0, 64, 0},
                                               {27, 9, 121, 0}};
    EXPECT_EQ(s.controls, want);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].off, 20u);
    // Track b's End of Track at 67 is the latest event; the last control, at 27, does not push the
    // end further.
    EXPECT_EQ(s.end, 67u) << "controls move the end no more than any event does";
}

// The name sits in the second track, and the first track has none, so the title stays empty.
TEST(ScoreControls, NoTitleWithoutANameInTheFirstTrack) {
    TrackBuilder first, second;
    first.on(0, 0, 60).off(10, 0, 60).end();
    second.name(0, "Not the sequence name").end();
    midi::midiFile file;
    EXPECT_EQ(scoreof(smf(1, 96, {first, second}), file).title, "");
}

TEST(ScoreControls, LaterWalksWithoutControlsSeeTheNotesAlone) {
    TrackBuilder a, b;
    a.control(0, 0, 7, 90).on(0, 0, 60).control(1, 0, 11, 20).off(9, 0, 60).end();
    b.bend(2, 1, 100).on(0, 1, 64).bend(3, 1, 200).off(4, 1, 64).end();
    midi::midiFile file;
    const midi::Score s = scoreof(smf(1, 96, {a, b}), file);
    // Track a's controls fall at ticks 0 and 1, track b's bends at 2 and 2 + 3 = 5.
    const std::vector<midi::ScoreControl> want{
        {0, 0, 7, 90}, {1, 0, 11, 20}, {2, 1, midi::kPitchBendControl, 100}, {5, 1, midi::kPitchBendControl, 200}};
    EXPECT_EQ(s.controls, want);
    file.reset();
    std::vector<uint8_t> commands;
    // After reset, nexttrack gives the track that holds the next event, or a negative value when
    // every track is done; the loop then advances that track.
    for (int t; (t = file.nexttrack()) >= 0; file.track(t)->nextEvent())
        commands.push_back(file.track(t)->curEvent()->command);
    // Note-ons at ticks 0 and 2, note-offs at 9 and 10; the command holds no channel bits, and no
    // control or bend event appears in the walk.
    EXPECT_EQ(commands, (std::vector<uint8_t>{0x90, 0x90, 0x80, 0x80}));
}

}  // namespace
