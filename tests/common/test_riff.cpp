// The RIFF chunk walker, and the SoundFont reader's messages for broken files on it (the
// MIDI reader's RMID unwrapping is tested with its input in tests/midi).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bankbuild/sf2.h"
#include "common/riff.h"
#include "support/midibuilder.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- the walker

struct Seen {
    std::string id;
    uint32_t size;
    Bytes body;
};

struct WalkCase {
    const char* name;
    const char* list;  // hex
    std::vector<Seen> chunks;
    riff::Step last;
    const char* lastid;  // the chunk an overrun names
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RiffWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RiffWalk, DeliversEachChunkAndStopsWhereTheListDoes) {
    const WalkCase& c = GetParam();
    const Bytes list = hex(c.list);
    bytes::Reader r(list.data(), list.size());
    riff::Chunk chunk;
    riff::Step step;
    size_t n = 0;
    while ((step = riff::next(r, chunk)) == riff::Step::Chunk) {
        ASSERT_LT(n, c.chunks.size()) << "one chunk too many: " << chunk.id;
        const Seen& want = c.chunks[n++];
        EXPECT_EQ(chunk.id, want.id);
        EXPECT_EQ(chunk.size, want.size);
        EXPECT_EQ(Bytes(chunk.body.position(), chunk.body.position() + chunk.body.remaining()), want.body);
    }
    EXPECT_EQ(n, c.chunks.size());
    EXPECT_EQ(static_cast<int>(step), static_cast<int>(c.last));
    if (c.last == riff::Step::Overrun) {
        EXPECT_STREQ(chunk.id, c.lastid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RiffWalk,
    ::testing::Values(
        WalkCase{"empty", "", {}, riff::Step::End, ""},
        WalkCase{"two even chunks",
                 "41 41 41 41 02 00 00 00 01 02  42 42 42 42 00 00 00 00",
                 {{"AAAA", 2, {1, 2}}, {"BBBB", 0, {}}}, riff::Step::End, ""},
        WalkCase{"an odd size skips its pad byte",
                 "41 41 41 41 03 00 00 00 01 02 03 FF  42 42 42 42 01 00 00 00 09 00",
                 {{"AAAA", 3, {1, 2, 3}}, {"BBBB", 1, {9}}}, riff::Step::End, ""},
        WalkCase{"the last pad byte may be missing",
                 "41 41 41 41 01 00 00 00 07",
                 {{"AAAA", 1, {7}}}, riff::Step::End, ""},
        WalkCase{"a missing pad byte ends the list",
                 "41 41 41 41 01 00 00 00 07  42 42 42 42 00 00 00",
                 {{"AAAA", 1, {7}}}, riff::Step::End, ""},
        WalkCase{"stray bytes after the last chunk are no chunk",
                 "41 41 41 41 00 00 00 00  42 42 42 42 05 00 00",
                 {{"AAAA", 0, {}}}, riff::Step::End, ""},
        WalkCase{"a body past the end", "41 41 41 41 02 00 00 00 01 02  42 42 42 42 05 00 00 00 01 02 03 04",
                 {{"AAAA", 2, {1, 2}}}, riff::Step::Overrun, "BBBB"},
        WalkCase{"a size beyond any file", "43 43 43 43 FF FF FF FF 00",
                 {}, riff::Step::Overrun, "CCCC"}));

TEST(RiffHeader, CutShortKeepsAnIdThatArrivedWhole) {
    riff::Chunk c;
    const Bytes idonly = hex("52 49 46 46 10 00");
    bytes::Reader r(idonly.data(), idonly.size());
    EXPECT_FALSE(riff::header(r, c));
    EXPECT_STREQ(c.id, "RIFF");
    EXPECT_EQ(c.size, 0u);

    riff::Chunk d;
    const Bytes cutid = hex("52 49");
    bytes::Reader s(cutid.data(), cutid.size());
    EXPECT_FALSE(riff::header(s, d));
    EXPECT_STREQ(d.id, "");

    const Bytes whole = hex("64 61 74 61 78 56 34 12");
    bytes::Reader t(whole.data(), whole.size());
    EXPECT_TRUE(riff::header(t, d));
    EXPECT_STREQ(d.id, "data");
    EXPECT_EQ(d.size, 0x12345678u);
}

TEST(RiffHeader, PaddedSizesAreEvenWithoutWrapping) {
    EXPECT_EQ(riff::padded(0), 0u);
    EXPECT_EQ(riff::padded(1), 2u);
    EXPECT_EQ(riff::padded(6), 6u);
    EXPECT_EQ(riff::padded(0xFFFFFFFFu), 0x100000000ull);
}

TEST(RiffHeader, FormReadsTheFourCharacterType) {
    const Bytes body = hex("73 66 62 6B 01");
    bytes::Reader r(body.data(), body.size());
    char type[5] = {};
    ASSERT_TRUE(riff::form(r, type));
    EXPECT_STREQ(type, "sfbk");
    EXPECT_EQ(r.remaining(), 1u);
    char more[5] = {};
    EXPECT_FALSE(riff::form(r, more));
}

// ---------------------------------------------------------------- the SoundFont reader

struct SoundFontCase {
    const char* name;
    const char* file;  // hex
    const char* message;
};
void PrintTo(const SoundFontCase& c, std::ostream* os) { *os << c.name; }

class SoundFontRiff : public ::testing::TestWithParam<SoundFontCase> {};

TEST_P(SoundFontRiff, RefusesWithItsMessage) {
    const SoundFontCase& c = GetParam();
    sf2::SoundFont sf;
    EXPECT_EQ(sf2::parse(hex(c.file), sf), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundFontRiff,
    ::testing::Values(
        SoundFontCase{"empty", "", "the file is empty"},
        SoundFontCase{"another wrapper", "52 49 46 58 04 00 00 00 73 66 62 6B", "not a RIFF file"},
        SoundFontCase{"cut inside the id", "52 49 46", "not a RIFF file"},
        SoundFontCase{"cut inside the size", "52 49 46 46 04 00",
                      "truncated: the RIFF chunk holds 0 bytes, the file 0 after its header"},
        SoundFontCase{"cut inside the body", "52 49 46 46 64 00 00 00 73 66 62 6B",
                      "truncated: the RIFF chunk holds 100 bytes, the file 4 after its header"},
        SoundFontCase{"another form", "52 49 46 46 04 00 00 00 73 66 62 58",
                      "not a SoundFont 2 file (RIFF type 'sfbX')"},
        SoundFontCase{"no form", "52 49 46 46 02 00 00 00 73 66", "not a SoundFont 2 file (RIFF type '')"},
        SoundFontCase{"a list past the end",
                      "52 49 46 46 10 00 00 00 73 66 62 6B  4C 49 53 54 20 00 00 00 73 64 74 61",
                      "the 'LIST' chunk runs past the end of the file (truncated?)"},
        SoundFontCase{"a chunk past the end of its list",
                      "52 49 46 46 18 00 00 00 73 66 62 6B  4C 49 53 54 0C 00 00 00 73 64 74 61"
                      "  73 6D 70 6C 10 00 00 00",
                      "the 'smpl' chunk runs past the end of the file (truncated?)"},
        SoundFontCase{"a list without its type",
                      "52 49 46 46 0E 00 00 00 73 66 62 6B  4C 49 53 54 02 00 00 00 73 64",
                      "a LIST chunk is cut short"},
        SoundFontCase{"an odd chunk without its last pad byte",
                      "52 49 46 46 0D 00 00 00 73 66 62 6B  4A 55 4E 4B 01 00 00 00 00",
                      "the file has no sample data ('smpl')"},
        SoundFontCase{"stray bytes only", "52 49 46 46 0B 00 00 00 73 66 62 6B  4C 49 53 54 00 00 00",
                      "the file has no sample data ('smpl')"}));

}  // namespace
