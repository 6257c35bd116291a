// Pitch slides: the chosen effect's bytes, played as a tracker plays them, land where
// the slide says, as near the target as any one effect could, with no parameter of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "xm/slide.h"

namespace {

// A channel's pitch in 1/64 semitones after one row holding effect+param, played
// tick by tick: the first-tick slides once on tick 0, the portamento on every later tick.
int play(uint8_t effect, uint8_t param, int speed, int pitch) {
    const int hi = param >> 4, lo = param & 15;
    for (int tick = 0; tick < speed; ++tick) {
        if (tick == 0) {
            if (effect == 0x0E && hi == 1) pitch += 4 * lo;  // E1x fine up
            if (effect == 0x0E && hi == 2) pitch -= 4 * lo;  // E2x fine down
            if (effect == 0x21 && hi == 1) pitch += lo;      // X1x extra-fine up
            if (effect == 0x21 && hi == 2) pitch -= lo;      // X2x extra-fine down
        } else {
            if (effect == 0x01) pitch += 4 * param;  // 1xx up
            if (effect == 0x02) pitch -= 4 * param;  // 2xx down
        }
    }
    return pitch;
}

// Every single effect a slide may use, with every parameter players treat alike.
std::vector<std::pair<uint8_t, uint8_t>> everyslide() {
    std::vector<std::pair<uint8_t, uint8_t>> all;
    for (int x = 1; x <= 15; ++x)
        for (uint8_t dir : {0x10, 0x20}) {
            all.push_back({0x0E, static_cast<uint8_t>(dir | x)});
            all.push_back({0x21, static_cast<uint8_t>(dir | x)});
        }
    for (int xx = 1; xx <= 255; ++xx) {
        all.push_back({0x01, static_cast<uint8_t>(xx)});
        all.push_back({0x02, static_cast<uint8_t>(xx)});
    }
    return all;
}

struct Case {
    int from, to, speed;
    uint8_t effect, param;
    int reached;
};

TEST(GmSlide, ChoosesTheEffectThatLandsNearest) {
    const Case cases[] = {
        {0, 0, 6, 0, 0, 0},            // nothing to do: nothing written
        {37, 37, 1, 0, 0, 37},
        {0, 1, 6, 0x21, 0x11, 1},      // one unit: extra-fine
        {0, -15, 6, 0x21, 0x2F, -15},  // the extra-fine limit
        {0, 16, 6, 0x0E, 0x14, 16},    // just past it: fine, exact
        {0, 17, 6, 0x0E, 0x14, 16},    // fine 1 short beats extra-fine 2 short and 1xx 3 over
        {0, 20, 6, 0x0E, 0x15, 20},    // fine and 101 both exact: fine is there from tick 0
        {-10, 10, 6, 0x0E, 0x15, 10},  // relative to where the channel is
        {0, 64, 6, 0x0E, 0x1F, 60},    // a semitone at speed 6: 60 on tick 0 ties 103's 60
        {0, 64, 5, 0x01, 0x04, 64},    // at speed 5, 104 is 4 x 4 x 4
        {0, 64, 3, 0x01, 0x08, 64},
        {0, -64, 2, 0x02, 0x10, -64},  // speed 2: one moving tick
        {0, 62, 4, 0x0E, 0x1F, 60},    // 2 short either way: the sooner one
        {0, 200, 1, 0x0E, 0x1F, 60},   // speed 1 has no ticks after the first
        {0, -2, 1, 0x21, 0x22, -2},
        {0, 1000, 6, 0x01, 0x32, 1000},
        {0, 6400, 6, 0x01, 0xFF, 5100},   // a hundred semitones: as far as 1FF goes
        {100, -6300, 31, 0x02, 0x35, -6260},  // 2x35 = 53 x 4 x 30 = 6360
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at speed " << c.speed);
        xm::Slide s = xm::slide(c.from, c.to, c.speed);
        EXPECT_EQ(s.effect, c.effect);
        EXPECT_EQ(s.param, c.param);
        EXPECT_EQ(s.reached, c.reached);
    }
}

TEST(GmSlide, PlaysWhereItSaysAndNoOtherEffectGetsNearer) {
    const auto all = everyslide();
    for (int speed : {1, 2, 3, 5, 6, 7, 16, 31}) {
        std::vector<int> distances;
        for (int d = -300; d <= 300; ++d) distances.push_back(d);
        for (int d : {1019, -1021, 4000, -7000, 20000}) distances.push_back(d);
        for (int d : distances) {
            const int from = d % 7 - 3, to = from + d;
            SCOPED_TRACE(testing::Message() << from << " -> " << to << " at speed " << speed);
            xm::Slide s = xm::slide(from, to, speed);
            ASSERT_EQ(play(s.effect, s.param, speed, from), s.reached);
            if (d == 0) {
                EXPECT_EQ(s.effect, 0);
                EXPECT_EQ(s.param, 0);
                continue;
            }
            // No parameter of 0, nor a 0 count in a first-tick slide's low nibble.
            ASSERT_NE(s.param, 0);
            if (s.effect == 0x0E || s.effect == 0x21) {
                ASSERT_NE(s.param & 15, 0);
            }
            ASSERT_LT(std::abs(to - s.reached), std::abs(d)) << "moved away or stood still";
            int best = std::abs(d);
            for (const auto& e : all) best = std::min(best, std::abs(to - play(e.first, e.second, speed, from)));
            ASSERT_EQ(std::abs(to - s.reached), best);
        }
    }
}

// A row's bend change the size a fine slide covers lands within 10 cents (6.4 units) in
// that row; larger ones close in row by row and end exact.
TEST(GmSlide, BendsArriveWithinTenCents) {
    for (int speed : {1, 2, 3, 6, 31}) {
        for (int d = -60; d <= 60; ++d)
            EXPECT_LE(std::abs(d - xm::slide(0, d, speed).reached) * 10, 64) << d << " at speed " << speed;
        for (int d : {-8192, -700, 61, 128, 300, 1537, 8191}) {
            int pitch = 0, rows = 0;
            while (pitch != d && rows < 200) {
                const int before = std::abs(d - pitch);
                pitch = xm::slide(pitch, d, speed).reached;
                ASSERT_LT(std::abs(d - pitch), before);
                ++rows;
            }
            EXPECT_EQ(pitch, d) << "speed " << speed;
            // The row with a full fine slide, the next one exact, after the far rows.
            const int far = speed > 1 ? 4 * 255 * (speed - 1) : 60;
            EXPECT_LE(rows, std::abs(d) / far + 3) << d << " at speed " << speed;
        }
    }
}

}  // namespace
