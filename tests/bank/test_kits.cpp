// The kit file and the kit samples read from .XI files: old banks without kits,
// damaged kit files and damaged .XI files.
#include <gtest/gtest.h>

#include <cmath>

#include "bank/kits.h"
#include "common/xmlayout.h"
#include "support/testbank.h"

using namespace testsupport;

namespace {

// A good kit file with CR LF line ends, a "#" comment line and a blank line inside the first kit.
// It holds two kits, for programs 0 and 25, and one kit name with a space in it.
const std::string kGood =
    "Sample Kit File\r\n"
    "# key record volume panning\r\n"
    "kit 0 Standard Kit\r\n"
    "35 KICK 64 128\r\n"
    "\r\n"
    "36 KICK 50 0\r\n"
    "42 hat_1 40 255\r\n"
    "kit 25 TR 808\r\n"
    "36 K808 64 128\r\n";

// find looks a key up within one kit and gives nullptr for a key the kit lacks, as 37 shows.
TEST(KitFile, ReadsKitsKeysAndTheirSettings) {
    bank::kits::KitSet set;
    ASSERT_EQ(bank::kits::parse(kGood, set), "");
    ASSERT_EQ(set.kits.size(), 2u);
    const bank::kits::Kit& k = set.kits[0];
    EXPECT_EQ(k.name, "Standard Kit");
    ASSERT_NE(k.find(42), nullptr);
    EXPECT_EQ(k.find(42)->record, "hat_1");
    EXPECT_EQ(k.find(42)->volume, 40);
    EXPECT_EQ(k.find(42)->pan, 255);
    EXPECT_EQ(k.find(36)->volume, 50);
    EXPECT_EQ(k.find(37), nullptr);
    // A program without its own kit plays the standard one.
    EXPECT_EQ(set.select(25)->name, "TR 808");
    // There is no kit for program 16, so select falls back to the kit of program 0.
    EXPECT_EQ(set.select(16)->program, 0);
    // What the builder writes reads back the same.
    bank::kits::KitSet again;
    // format's text must parse again and format to the same text, so a second pass through the
    // builder changes nothing.
    ASSERT_EQ(bank::kits::parse(bank::kits::format(set), again), "");
    EXPECT_EQ(bank::kits::format(again), bank::kits::format(set));
}

TEST(KitFile, DamagedFilesSayWhereAndKeepNothing) {
    const std::string h = "Sample Kit File\n";
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "line 0: the file is empty"},
        {"Sample kit file\n", "line 1: the first line must be \"Sample Kit File\""},
        {h + "36 KICK 64 128\n", "line 2: a key before the first kit line"},
        {h + "kit 128 Big\n", "line 2: a kit needs a program number 0 to 127"},
        {h + "kit 0\n", "line 2: a kit needs a name of 1 to 40 characters"},
        {h + "kit 0 A\nkit 0 B\n", "line 3: kit 0 comes twice"},
        {h + "kit 0 A\n11 KICK 64 128\n", "line 3: a drum key must be 12 to 107"},
        {h + "kit 0 A\n108 KICK 64 128\n", "line 3: a drum key must be 12 to 107"},
        {h + "kit 0 A\n36 KICK 64\n", "line 3: a key line is: key record volume panning"},
        {h + "kit 0 A\n36 KICK 64 128 9\n", "line 3: a key line is: key record volume panning"},
        {h + "kit 0 A\n36 KICK 65 128\n", "line 3: volume must be 0 to 64"},
        {h + "kit 0 A\n36 KICK 64 256\n", "line 3: panning must be 0 to 255"},
        {h + "kit 0 A\n36 KICK 64 -1\n", "line 3: panning must be 0 to 255"},
        {h + "kit 0 A\n36 LONGNAME9 64 128\n", "line 3: record 'LONGNAME9' is not a file name of 1 to 8 letters and digits"},
        {h + "kit 0 A\n36 ..\\X 64 128\n", "line 3: record '..\\X' is not a file name of 1 to 8 letters and digits"},
        {h + "kit 0 A\n38 S 64 128\n36 K 64 128\n", "line 4: keys must rise within a kit"},
        // Ctrl-Z ends the text: what follows it is not read.
        {h + "kit 0 A\n36 K 64 128\n\x1A" "garbage\n", ""},
    };
    // A fresh set for each case, so the emptiness check below sees only what this parse left
    // behind.
    for (const auto& c : cases) {
        bank::kits::KitSet set;
        EXPECT_EQ(bank::kits::parse(c.text, set), c.error) << c.text;
        if (!c.error.empty()) {
            EXPECT_TRUE(set.kits.empty()) << c.text;
        }
    }
}

// load's result says whether smpkits.dat is there, and why says whether it read. Missing: false,
// with no reason. Damaged: true, with a reason. Good: true, with no reason.
TEST(KitFile, BanksWithoutAKitFileAreOldBanks) {
    const std::string dir = writebank(tempdir("oldbank"), defaultbank());
    bank::kits::KitSet set;
    std::string why;
    EXPECT_FALSE(bank::kits::load(dir, set, why));
    EXPECT_EQ(why, "");
    writefile(dir + "/smpkits.dat", Bytes{'S', 'a'});
    EXPECT_TRUE(bank::kits::load(dir, set, why));
    EXPECT_NE(why, "");
    writefile(dir + "/smpkits.dat", Bytes(kGood.begin(), kGood.end()));
    EXPECT_TRUE(bank::kits::load(dir, set, why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(set.kits.size(), 2u);
}

// An .XI whose keymap sends XM notes 1..48 to sample 0 and the rest to sample 1.
Bytes twosamples() {
    // Keymap index k is XM note k + 1, so indices 48..95 (notes 49..96) go to sample 1.
    std::vector<uint8_t> keymap(96, 0);
    for (int k = 48; k < 96; ++k) keymap[k] = 1;
    Bytes x = makexi("two", 2, keymap);
    x.back() ^= 0x55;  // the second sample's data differs from the first's
    return x;
}

// Drum keys 36 and 81 play XM notes 25 and 70. Note 25 reads keymap index 24 and gets sample 0;
// note 70 reads index 69 and gets sample 1.
TEST(KitSample, TakesTheSampleTheKeymapGivesTheKeysNote) {
    const Bytes xi = twosamples();
    bank::kits::Sample a, b;
    ASSERT_EQ(bank::kits::xisample(xi, 36 - 11, a), "");
    ASSERT_EQ(bank::kits::xisample(xi, 81 - 11, b), "");
    // Each sample's own header and data: the second starts after the first's data.
    const size_t first = xi::kHeaderSize + 2 * xi::kSampleHeader;
    EXPECT_TRUE(std::equal(a.header, a.header + xi::kSampleHeader, xi.begin() + xi::kHeaderSize));
    EXPECT_TRUE(std::equal(b.header, b.header + xi::kSampleHeader, xi.begin() + xi::kHeaderSize + xi::kSampleHeader));
    // The data taken is exactly the byte length the sample's header gives.
    ASSERT_EQ(a.data.size(), a.length());
    EXPECT_TRUE(std::equal(a.data.begin(), a.data.end(), xi.begin() + static_cast<long>(first)));
    EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), xi.begin() + static_cast<long>(first + a.length())));
}

// Each case spoils one part of a good file. Offset 43 is the 0x1A byte and 296 the sample count's
// low byte. 66 + 24 is the keymap byte for note 25, and 298 + 4 lies in the first sample header's
// loop-start field. "data cut short" plays note 70, so it takes the second sample, whose last byte
// is missing.
TEST(KitSample, DamagedFilesAreRefused) {
    const Bytes good = twosamples();
    auto with = [&](size_t at, uint8_t v) {
        Bytes x = good;
        x[at] = v;
        return x;
    };
    const struct {
        const char* what;
        Bytes xi;
        int note;
    } cases[] = {
        {"header cut short", Bytes(good.begin(), good.begin() + 200), 25},
        {"no signature", with(0, 'x'), 25},
        {"no 0x1A", with(43, 0), 25},
        {"no samples", with(296, 0), 25},
        {"keymap past the samples", with(66 + 24, 5), 25},
        {"sample headers cut short", Bytes(good.begin(), good.begin() + 300), 25},
        {"data cut short", Bytes(good.begin(), good.end() - 1), 70},
        {"loop past the end", with(298 + 4, 0xF0), 25},
        {"note outside 1..96", good, 97},
    };
    for (const auto& c : cases) {
        bank::kits::Sample s;
        EXPECT_NE(bank::kits::xisample(c.xi, c.note, s), "") << c.what;
    }
}

// A length of 0x20AB is 8363 bytes. Note 49 plays them in one second, and note 61, an octave up,
// plays twice as fast and takes 0.5 s.
TEST(KitSample, SecondsFollowTheNoteTheKeyPlays) {
    bank::kits::Sample s;
    s.header[0] = 0xAB;  // 8363 frames of 8-bit data: one second at C-4
    s.header[xm::kSmpLength + 1] = 0x20;
    EXPECT_NEAR(s.seconds(49), 1.0, 1e-9);
    EXPECT_NEAR(s.seconds(61), 0.5, 1e-9);
    s.header[xm::kSmpRelNote] = static_cast<uint8_t>(-12);  // relative note an octave down
    // A relative note of -12 brings note 61 back to C-4's rate, so it takes one second again.
    EXPECT_NEAR(s.seconds(61), 1.0, 1e-9);
    s.header[xm::kSmpType] = xm::kSixteenBit;  // 16-bit: half the frames
    // As 16-bit data, 8363 bytes hold only 4181 whole frames, and 4181 / 8363 is about 0.49994, so
    // the check allows 1e-3.
    EXPECT_NEAR(s.seconds(61), 0.5, 1e-3);
    s.header[xm::kSmpType] = xm::kSixteenBit | xm::kLoopForward;  // looped: never ends
    EXPECT_TRUE(std::isinf(s.seconds(61)));
}

}  // namespace
