// The drum component: which kit a program plays, what a hit writes, which keys share
// an XM sample, and the instruments it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "gm/drums.h"
#include "xm/writer.h"
#include "support/midibuilder.h"
#include "support/testbank.h"

using namespace testsupport;

namespace {

// "TWO" plays sample 0 on XM notes 1..48 and sample 1 above; "NOPE" is missing.
gm::Drums component() {
    bank::kits::KitSet set;
    const std::string text =
        "Sample Kit File\n"
        "kit 0 Standard\n"
        "36 TWO 64 128\n"
        "38 TWO 64 128\n"  // the same sample as key 36: shared
        "42 TWO 32 0\n"    // the same sample, its own volume and panning: not shared
        "50 NOPE 64 128\n"
        "70 TWO 64 128\n"  // XM note 59: sample 1
        "kit 16 Power\n"
        "36 TWO 48 128\n";
    EXPECT_EQ(bank::kits::parse(text, set), "");
    // Keymap entries 48..95 name sample 1, so XM notes 1..48 play sample 0; key 70 becomes XM note
    // 59 (70 − 11), keymap index 58, which is sample 1.
    std::vector<uint8_t> keymap(96, 0);
    for (int k = 48; k < 96; ++k) keymap[k] = 1;
    const Bytes two = makexi("two", 2, keymap);
    // The loader fills xi only for the TWO record and returns false for any other, so key 50's
    // NOPE record has no file to play.
    return gm::Drums(set, [two](const std::string& record, std::vector<uint8_t>& xi) {
        if (record != "TWO") return false;
        xi = two;
        return true;
    });
}

TEST(GmDrumsComponent, HitsPlayTheirKitsKeysAtTheirOwnNoteAndVolume) {
    gm::Drums d = component();
    double seconds = 0;
    for (int key : {36, 38, 42, 70}) {
        // Each key is asked with plays and then counted, and plan comes after all counts; these
        // tests keep that order before any hit or write.
        ASSERT_TRUE(d.plays(0, static_cast<uint8_t>(key), seconds)) << key;
        EXPECT_TRUE(std::isinf(seconds)) << "a looped sample never ends";
        d.count(0, static_cast<uint8_t>(key));
    }
    EXPECT_FALSE(d.plays(0, 50, seconds)) << "its file is missing";
    EXPECT_FALSE(d.plays(0, 37, seconds)) << "not in the kit";
    ASSERT_TRUE(d.plays(16, 36, seconds));
    d.count(16, 36);
    d.plan(116);
    // Kits 0 and 16 were counted, so there are two instruments; program 8 has no kit and plays kit
    // 0's instrument.
    ASSERT_EQ(d.ninstruments(), 2);

    // The volume column is 0x10 plus the kit volume times (velocity/127)², rounded: velocity 64 at
    // volume 64 gives 16.25, so 0x10 + 16; key 36 becomes XM note 25 (36 − 11).
    const struct {
        uint8_t program, key, velocity;
        int instrument, note, volume;
    } cases[] = {
        {0, 36, 127, 1, 25, 0x50},
        {0, 36, 64, 1, 25, 0x10 + 16},  // 64 * (64/127)^2
        {0, 42, 127, 1, 31, 0x10 + 32},
        {0, 70, 1, 1, 59, 0x10},
        {16, 36, 127, 2, 25, 0x10 + 48},
        {8, 36, 127, 1, 25, 0x50},       // no kit 8: the standard kit
    };
    for (const auto& c : cases) {
        gm::DrumHit h;
        ASSERT_TRUE(d.hit(c.program, c.key, c.velocity, h)) << int(c.key);
        EXPECT_EQ(h.instrument, c.instrument) << int(c.program) << "/" << int(c.key);
        EXPECT_EQ(h.note, c.note) << int(c.key);
        EXPECT_EQ(h.volume, c.volume) << int(c.key) << " at " << int(c.velocity);
        EXPECT_TRUE(h.oneshot);
    }
    gm::DrumHit h;
    EXPECT_FALSE(d.hit(0, 50, 100, h));
    EXPECT_FALSE(d.hit(0, 48, 100, h)) << "a key no note-on counted";
}

TEST(GmDrumsComponent, KeysShareASampleOnlyWithTheSameSampleVolumeAndPanning) {
    gm::Drums d = component();
    double seconds;
    for (int key : {36, 38, 42, 70}) {
        d.plays(0, static_cast<uint8_t>(key), seconds);
        d.count(0, static_cast<uint8_t>(key));
    }
    d.plan(116);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    d.write(xm::Output{f, "t.xm"});
    const Bytes x = readstream(f);
    std::fclose(f);
    // The instrument header holds its sample count at byte 27 and its 96-entry keymap from byte
    // 33, indexed by key − 12; its 263 bytes are followed by 40-byte sample headers.
    ASSERT_GE(x.size(), 263u);
    EXPECT_EQ(x[27], 3) << "36 and 38 share; 42 and 70 have their own";
    EXPECT_EQ(x[33 + 36 - 12], x[33 + 38 - 12]);
    EXPECT_NE(x[33 + 36 - 12], x[33 + 42 - 12]);
    // Byte 12 of a sample header is its volume and byte 15 its panning, so key 42's own sample
    // keeps 32 and 0.
    const uint8_t* h42 = x.data() + 263 + 40 * x[33 + 42 - 12];
    EXPECT_EQ(h42[12], 32);
    EXPECT_EQ(h42[15], 0);
}

}  // namespace
