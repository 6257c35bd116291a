// Controller state over time and the note ends it decides, on small scores built by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "gm/controls.h"

namespace {

// Channel defaults to 0, the one most tests probe; the values are narrowed to the score's byte and
// 16-bit fields.
midi::ScoreControl cc(uint32_t tick, int number, int value, int channel = 0) {
    return midi::ScoreControl{tick, uint8_t(channel), uint8_t(number), uint16_t(value)};
}

// The state of channel 0 expected at tick, which is a double so a probe can fall between ticks.
struct StateCase {
    const char* name;
    std::vector<midi::ScoreControl> controls;
    double tick;
    int volume, expression, pan;
    bool sustain;
};

class ControlState : public testing::TestWithParam<StateCase> {};
// Lets gtest print a case by its name.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ControlState, AtATickHoldsEveryControlUpToIt) {
    const StateCase& k = GetParam();
    midi::Score score;
    score.controls = k.controls;
    const gm::Controls c(score);
    // With no controllers the state is volume 100, expression 127, pan -1 and sustain off; a probe
    // at 9.5 still sees these before the change at 10.
    const gm::ChannelState& s = c.at(0, k.tick);
    EXPECT_EQ(s.volume, k.volume);
    EXPECT_EQ(s.expression, k.expression);
    EXPECT_EQ(s.pan, k.pan);
    EXPECT_EQ(s.sustain, k.sustain);
}

// A pedal value of 63 is up and 64 down; the reset 121 restores expression to 127 and lifts the
// pedal but keeps volume 50 and pan 20; controllers 1, 91 and 6 touch none of these four.
INSTANTIATE_TEST_SUITE_P(
    Gm, ControlState,
    testing::Values(
        StateCase{"Defaults", {}, 500, 100, 127, -1, false},
        StateCase{"OtherChannelsDoNotCount", {cc(0, 7, 20, 1), cc(0, 10, 0, 3), cc(0, 64, 127, 15)}, 5, 100, 127, -1,
                  false},
        StateCase{"SetAtTheTick", {cc(10, 7, 90), cc(10, 11, 64), cc(10, 10, 0), cc(10, 64, 64)}, 10, 90, 64, 0, true},
        StateCase{"NotYetBeforeIt", {cc(10, 7, 90), cc(10, 10, 127)}, 9.5, 100, 127, -1, false},
        StateCase{"LastAtOneTickWins", {cc(10, 7, 90), cc(10, 7, 32), cc(10, 64, 127), cc(10, 64, 0)}, 10, 32, 127, -1,
                  false},
        StateCase{"PedalBelow64IsUp", {cc(0, 64, 63)}, 1, 100, 127, -1, false},
        StateCase{"ResetKeepsVolumeAndPanOnly",
                  {cc(0, 7, 50), cc(0, 10, 20), cc(0, 11, 30), cc(0, 64, 100), cc(5, 121, 0)}, 6, 50, 127, 20, false},
        StateCase{"ControllersAfterAResetCount", {cc(0, 11, 30), cc(5, 121, 0), cc(8, 11, 40)}, 8, 100, 40, -1,
                  false},
        StateCase{"OtherControllersChangeNothing", {cc(0, 7, 50), cc(3, 1, 127), cc(3, 91, 0), cc(4, 6, 12)}, 9, 50,
                  127, -1, false}),
    [](const testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// By these cases a volume, pan, reset or pedal controller of the channel's own makes it unsteady,
// even one setting the value already there, while all notes off (123) and all sound off (120)
// leave it steady. endsnotes looks at every channel and turns true for a pressed pedal or those
// two messages, but not for a pedal that only lifts.
TEST(GmControls, AChannelIsSteadyUntilAControllerOfItsOwnComes) {
    const struct {
        std::vector<midi::ScoreControl> controls;
        bool steady, endsnotes;
    } cases[] = {
        {{}, true, false},
        {{cc(0, 7, 100, 1), cc(5, 64, 127, 1)}, true, true},  // another channel's
        {{cc(0, 1, 64), cc(0, 91, 40), cc(0, 6, 2)}, true, false},
        {{cc(0, 7, 100)}, false, false},  // even when it sets what was there
        {{cc(30, 10, 64)}, false, false},
        {{cc(30, 121, 0)}, false, false},
        {{cc(30, 123, 0)}, true, true},
        {{cc(30, 120, 0)}, true, true},
        {{cc(30, 64, 0)}, false, false},  // a pedal never pressed holds nothing
    };
    for (const auto& k : cases) {
        midi::Score score;
        score.controls = k.controls;
        const gm::Controls c(score);
        // The case has no name, so its controller count labels the failure.
        EXPECT_EQ(c.steady(0), k.steady) << k.controls.size();
        EXPECT_EQ(c.endsnotes(), k.endsnotes) << k.controls.size();
    }
}

// Loudness is the product of the squared fractions of 127, so in decibels it is 40 log10 of each
// fraction summed: 100/127 gives 40 log10(0.787), about -4.152, and 64 on either control gives
// about -11.91, or -23.81 on both.
TEST(GmControls, LoudnessIsTheSquareOfVolumeTimesTheSquareOfExpression) {
    struct {
        uint8_t volume, expression;
        double db;
    } cases[] = {{127, 127, 0}, {100, 127, -4.152}, {64, 127, -11.91}, {127, 64, -11.91}, {64, 64, -23.81},
                 {32, 127, -23.95}, {0, 127, -INFINITY}};
    for (const auto& k : cases) {
        gm::ChannelState s;
        s.volume = k.volume;
        s.expression = k.expression;
        // Volume 0 makes loudness exactly 0, whose logarithm is minus infinity, so that case
        // compares the value itself.
        if (std::isinf(k.db))
            EXPECT_EQ(s.loudness(), 0);
        else
            EXPECT_NEAR(20 * std::log10(s.loudness()), k.db, 0.01) << int(k.volume) << "/" << int(k.expression);
    }
}

// States after 10 up to and including 30 are the ones at 20 and 30: the two controllers at 20 make
// one state, and 10 and 40 fall outside. A window with no change and a channel with no controllers
// give an empty range.
TEST(GmControls, BetweenListsTheStatesAfterOneTickUpToAnother) {
    midi::Score score;
    score.controls = {cc(0, 7, 1), cc(10, 7, 2), cc(20, 7, 3), cc(20, 11, 3), cc(30, 7, 4), cc(40, 7, 5)};
    const gm::Controls c(score);
    const gm::ChannelState *first, *last;
    c.between(0, 10, 30, first, last);
    ASSERT_EQ(last - first, 2);
    EXPECT_EQ(first[0].tick, 20u);
    EXPECT_EQ(first[1].tick, 30u);
    c.between(0, 10.5, 19.5, first, last);
    EXPECT_EQ(last - first, 0);
    c.between(1, 0, 100, first, last);
    EXPECT_EQ(last - first, 0);
}

// One key on channel 2 from tick 0 to off, with the End that gm::ends is expected to give it; the
// score ends at 1000.
struct EndCase {
    const char* name;
    std::vector<midi::ScoreControl> controls;
    std::vector<std::pair<uint32_t, uint32_t>> strikes;  // more notes of the same key: on, off
    uint32_t off;                                         // the key's own release; the note starts at 0
    uint32_t want;
    bool cut;
};

class NoteEnds : public testing::TestWithParam<EndCase> {};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

TEST_P(NoteEnds, PedalAndChannelModeMessagesMoveTheRelease) {
    const EndCase& k = GetParam();
    midi::Score score;
    score.end = 1000;
    midi::ScoreNote n;
    n.channel = 2;
    n.key = 60;
    n.off = k.off;
    n.released = true;
    score.notes.push_back(n);
    for (auto [on, off] : k.strikes) {
        midi::ScoreNote m = n;
        m.on = on;
        m.off = off;
        score.notes.push_back(m);
    }
    // Another key and another channel never end it.
    midi::ScoreNote other = n;
    other.key = 61;
    other.on = 150;
    other.off = 160;
    score.notes.push_back(other);
    other.key = 60;
    other.channel = 3;
    score.notes.push_back(other);
    score.controls = k.controls;
    // Every controller is moved to the note's channel 2, so the cases can be written on channel 0.
    for (midi::ScoreControl& c : score.controls) c.channel = 2;
    const std::vector<gm::End> ends = gm::ends(score, gm::Controls(score));
    // Without a pedal or a channel mode message every note ends at its note-off.
    EXPECT_EQ(ends.empty(), k.controls.empty());
    // Otherwise there is one End per score note, in the score's order, so the key under test is
    // the first.
    if (!ends.empty()) {
        ASSERT_EQ(ends.size(), score.notes.size());
    }
    const gm::End e = ends.empty() ? gm::End{score.notes[0].off, false} : ends[0];
    EXPECT_EQ(e.off, k.want);
    EXPECT_EQ(e.cut, k.cut);
}

// Held by a pedal down at 50, the note off at 100 ends at the lift at 300, but a press at 100
// itself holds nothing. A new strike of the key at 180 while held ends it there, while one at 60,
// before its release, does not. All notes off at 40 ends it, or at the lift at 70 under a pedal,
// and at its onset counts as before it. All sound off cuts it even when held, and after the
// release changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Gm, NoteEnds,
    testing::Values(EndCase{"NoPedal", {}, {}, 100, 100, false},
                    EndCase{"HeldUntilTheLift", {cc(50, 64, 127), cc(300, 64, 0)}, {}, 100, 300, false},
                    EndCase{"LiftedBeforeTheKey", {cc(50, 64, 127), cc(80, 64, 0)}, {}, 100, 100, false},
                    EndCase{"PressedAtTheKeysReleaseDoesNotHold", {cc(100, 64, 127), cc(300, 64, 0)}, {}, 100, 100,
                            false},
                    EndCase{"LiftedAtTheKeysRelease", {cc(50, 64, 127), cc(100, 64, 0)}, {}, 100, 100, false},
                    EndCase{"LiftAndPressAtOneTickRelease", {cc(50, 64, 127), cc(200, 64, 0), cc(200, 64, 127)}, {},
                            100, 200, false},
                    EndCase{"NeverLiftedRingsToTheEnd", {cc(50, 64, 127)}, {}, 100, 1000, false},
                    EndCase{"ReStruckWhileHeld", {cc(50, 64, 127), cc(300, 64, 0)}, {{180, 190}}, 100, 180, false},
                    EndCase{"StruckBeforeItsReleaseIsNoReStrike", {cc(50, 64, 127), cc(300, 64, 0)}, {{60, 70}}, 100,
                            300, false},
                    EndCase{"ResetLiftsThePedal", {cc(50, 64, 127), cc(250, 121, 0)}, {}, 100, 250, false},
                    EndCase{"AllNotesOffReleases", {cc(40, 123, 0)}, {}, 100, 40, false},
                    EndCase{"AllNotesOffHeldByThePedal", {cc(10, 64, 127), cc(40, 123, 0), cc(70, 64, 0)}, {}, 100,
                            70, false},
                    EndCase{"AllNotesOffAtTheOnsetIsBeforeIt", {cc(0, 123, 0)}, {}, 100, 100, false},
                    EndCase{"AllSoundOffCuts", {cc(40, 120, 0)}, {}, 100, 40, true},
                    EndCase{"AllSoundOffCutsAHeldNote", {cc(10, 64, 127), cc(200, 120, 0), cc(300, 64, 0)}, {}, 100,
                            200, true},
                    EndCase{"AllSoundOffAfterTheReleaseChangesNothing", {cc(200, 120, 0)}, {}, 100, 100, false}),
    [](const testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace
