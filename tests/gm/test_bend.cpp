// Pitch bends in XM units: the bend range from RPN 0, resets, and changes between ticks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gm/bend.h"

namespace {

// Bend changes sit in the score's controller list under this number, next to the RPN and data
// entry controllers.
constexpr uint8_t B = midi::kPitchBendControl;

midi::Score scorewith(std::vector<midi::ScoreControl> controls) {
    midi::Score s;
    s.controls = std::move(controls);
    return s;
}

// The controls that set channel ch's bend range to semitones (and cents, when given).
std::vector<midi::ScoreControl> range(uint32_t tick, uint8_t ch, uint16_t semitones, int cents = -1) {
    // Controllers 101 and 100 both at 0 select RPN 0, the bend range; 6 is data entry for the
    // semitones and 38 its fine part in cents.
    std::vector<midi::ScoreControl> c{{tick, ch, 101, 0}, {tick, ch, 100, 0}, {tick, ch, 6, semitones}};
    // A negative cents leaves the fine part unset.
    if (cents >= 0) c.push_back({tick, ch, 38, static_cast<uint16_t>(cents)});
    return c;
}

using Controls = std::vector<midi::ScoreControl>;

// Parts are joined in order, which matters since changes at one tick take effect in list order.
Controls join(std::initializer_list<Controls> parts) {
    std::vector<midi::ScoreControl> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The units expected on channel ch at tick.
struct Probe {
    uint8_t ch;
    uint32_t tick;
    int units;
};

struct BendCase {
    std::string name;
    std::vector<midi::ScoreControl> controls;
    std::vector<Probe> probes;
};

// Data entry changes the range only while RPN 0 is selected on that channel: with nothing
// selected, another RPN, an NRPN (99/98) chosen later, or the null RPN 127/127, it leaves the
// range alone. The reset 121 centres the bend and deselects RPN 0 but keeps the range. Channel 16
// and channels that never bend read 0.
TEST(GmBends, UnitsFromTheBendAndItsRange) {
    // Units are 64 per semitone of range at full deflection: with the default 2 semitones 16383
    // gives 128, 0 gives -128, 12288 (4096 above centre 8192) gives 64, and 1 and 8191 round to
    // -128 and 0. At 12 semitones the top is 768, 2.5 semitones gives 160, and a new coarse 3
    // clears the cents to give 192. At the 127-semitone hold the top is 8191/8192 of 8128, so
    // 8127, while the bottom reaches -8128.
    const std::vector<BendCase> cases{
        {"default range of 2 semitones, ends and centre",
         {{0, 0, B, 16383}, {10, 0, B, 0}, {20, 0, B, 8192}, {30, 0, B, 12288}, {40, 0, B, 1}, {50, 0, B, 8191}},
         {{0, 0, 128}, {0, 10, -128}, {0, 20, 0}, {0, 30, 64}, {0, 40, -128}, {0, 50, 0}}},
        {"nothing before the first bend",
         {{10, 0, B, 16383}},
         {{0, 0, 0}, {0, 9, 0}, {0, 10, 128}, {0, 1000, 128}}},
        {"RPN 0 at 12 semitones",
         join({range(0, 0, 12), Controls{{5, 0, B, 16383}, {6, 0, B, 12288}, {7, 0, B, 0}}}),
         {{0, 5, 768}, {0, 6, 384}, {0, 7, -768}}},
        {"coarse and fine: 2 semitones 50 cents",
         join({range(0, 0, 2, 50), Controls{{5, 0, B, 16383}, {6, 0, B, 0}}}),
         {{0, 5, 160}, {0, 6, -160}}},
        {"a new coarse value clears the cents",
         join({range(0, 0, 2, 50), Controls{{1, 0, 6, 3}, {5, 0, B, 16383}}}),
         {{0, 5, 192}}},
        {"data entry with no parameter selected",
         {{0, 0, 6, 12}, {5, 0, B, 16383}},
         {{0, 5, 128}}},
        {"data entry for another RPN (fine tuning)",
         {{0, 0, 101, 0}, {0, 0, 100, 1}, {0, 0, 6, 12}, {5, 0, B, 16383}},
         {{0, 5, 128}}},
        {"an NRPN selected after RPN 0 takes the data entry",
         join({Controls{{0, 0, 101, 0}, {0, 0, 100, 0}, {1, 0, 99, 0}, {1, 0, 98, 0}, {2, 0, 6, 12}, {2, 0, 38, 50}},
               Controls{{5, 0, B, 16383}}}),
         {{0, 5, 128}}},
        {"RPN 0 selected again after an NRPN",
         join({Controls{{0, 0, 99, 1}, {0, 0, 98, 2}}, range(1, 0, 12), Controls{{5, 0, B, 16383}}}),
         {{0, 5, 768}}},
        {"the null RPN ends data entry",
         join({range(0, 0, 12), Controls{{1, 0, 101, 127}, {1, 0, 100, 127}, {2, 0, 6, 4}, {5, 0, B, 16383}}}),
         {{0, 5, 768}}},
        {"a range change moves the bend in effect",
         join({Controls{{0, 0, B, 16383}}, range(10, 0, 12), range(20, 0, 0)}),
         {{0, 9, 128}, {0, 10, 768}, {0, 20, 0}}},
        {"the reset centres the bend, keeps the range and deselects RPN 0",
         join({range(0, 0, 12), Controls{{5, 0, B, 16383}, {10, 0, 121, 0}, {15, 0, 6, 4}, {20, 0, B, 16383}}}),
         {{0, 9, 768}, {0, 10, 0}, {0, 20, 768}}},
        {"ranges past 127 semitones are held there",
         join({range(0, 0, 127, 127), Controls{{5, 0, B, 16383}, {6, 0, B, 0}}}),
         {{0, 5, 8127}, {0, 6, -8128}}},
        {"channels keep their own range and bend",
         join({range(0, 3, 12), Controls{{5, 0, B, 16383}, {5, 3, B, 16383}, {5, 15, B, 16383}, {6, 0, 6, 24}}}),
         {{0, 6, 128}, {3, 5, 768}, {15, 5, 128}, {4, 5, 0}, {16, 5, 0}}},
        {"of several changes at one tick the last wins",
         {{5, 0, B, 0}, {5, 0, B, 16383}, {5, 0, B, 12288}, {8, 0, B, 16383}, {8, 0, B, 8192}},
         {{0, 4, 0}, {0, 5, 64}, {0, 8, 0}}},
    };
    // Each case builds its own Bends, and SCOPED_TRACE names it in every failure.
    for (const BendCase& c : cases) {
        SCOPED_TRACE(c.name);
        const gm::Bends bends(scorewith(c.controls));
        for (const Probe& p : c.probes)
            EXPECT_EQ(bends.at(p.ch, p.tick), p.units) << "channel " << int(p.ch) << " at tick " << p.tick;
    }
}

// changes appends the bend in effect after each change in (from, to]: a change at from itself is
// left out, one at to is kept, and from 0 to 0 or from 15 to 5 adds nothing.
TEST(GmBends, ChangesAfterFromUpToAndIncludingTo) {
    using Changes = std::vector<std::pair<uint32_t, int>>;
    // 128 from tick 0, 64 from 10 (after a passing value), 0 from 20, the same 0 again at
    // 25, -128 from 30.
    const gm::Bends bends(scorewith({{0, 0, B, 16383}, {10, 0, B, 0}, {10, 0, B, 12288}, {12, 1, B, 0},
                                   {20, 0, B, 8192}, {25, 0, B, 8192}, {30, 0, B, 0}}));
    // At tick 10 only the final 64 is reported, not the passing -128, and the repeat of 0 at 25
    // adds nothing, so 20 to 29 is empty.
    const struct {
        uint32_t from, to;
        Changes want;
    } cases[] = {
        {0, 30, {{10, 64}, {20, 0}, {30, -128}}},
        {9, 10, {{10, 64}}},
        {10, 20, {{20, 0}}},
        {20, 29, {}},
        {30, 1000, {}},
        {0, 0, {}},
        {15, 5, {}},
    };
    for (const auto& c : cases) {
        Changes got;
        bends.changes(0, c.from, c.to, got);
        EXPECT_EQ(got, c.want) << "from " << c.from << " to " << c.to;
    }
    // got starts non-empty to show the changes are appended; channel 1's one change, to 0 at 12,
    // gives -128.
    Changes got{{1, 1}};
    bends.changes(1, 0, 12, got);
    EXPECT_EQ(got, (Changes{{1, 1}, {12, -128}})) << "appended to what the caller holds";
    got.clear();
    bends.changes(2, 0, 100, got);
    EXPECT_TRUE(got.empty()) << "a channel that never bends";
}

}  // namespace
