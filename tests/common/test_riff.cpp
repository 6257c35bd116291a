// The RIFF chunk walker (the MIDI reader's RMID unwrapping is tested with its input in
// tests/midi, the SoundFont reader's messages in tests/bankbuild).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/riff.h"
#include "support/midibuilder.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------- the walker

struct Seen {
    // The four-character id the walker reported for a chunk.
    std::string id;
    // The size field as stored in the header, before any pad byte is added.
    uint32_t size;
    Bytes body;
};

// One list to walk: the chunks it must yield in order, how the walk must end and, for an overrun,
// which chunk it names.
struct WalkCase {
    const char* name;
    // Bytes as hex pairs; spaces only separate chunks for the reader.
    const char* list;  // hex
    std::vector<Seen> chunks;
    // The step that ended the walk; it is never Chunk, since the loop runs while next returns
    // Chunk.
    riff::Step last;
    const char* lastid;  // the chunk an overrun names
};
// GoogleTest uses this to print the parameter, so a failure shows the case's name instead of raw
// bytes.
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
        // Stops the test before c.chunks[n] could be read past its end when the walker yields an
        // extra chunk.
        ASSERT_LT(n, c.chunks.size()) << "one chunk too many: " << chunk.id;
        const Seen& want = c.chunks[n++];
        EXPECT_EQ(chunk.id, want.id);
        EXPECT_EQ(chunk.size, want.size);
        // The body reader is compared by the bytes between its position and its end, so a body
        // that is cut short or too long shows up.
        EXPECT_EQ(Bytes(chunk.body.position(), chunk.body.position() + chunk.body.remaining()), want.body);
    }
    EXPECT_EQ(n, c.chunks.size());
    EXPECT_EQ(static_cast<int>(step), static_cast<int>(c.last));
    // Only an overrun leaves a meaningful id in chunk: the header of the chunk that did not fit.
    if (c.last == riff::Step::Overrun) {
        EXPECT_STREQ(chunk.id, c.lastid);
    }
}

// In "a size beyond any file", size 0xFFFFFFFF must be reported as Overrun naming CCCC rather than
// wrapping when padded. In "stray bytes", seven bytes are fewer than an eight-byte header, so the
// walk ends with End.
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

// An id of four whole bytes survives a size that is cut short, while an id cut short stays empty.
// 78 56 34 12 is read little-endian as 0x12345678.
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
    // Rounding 0xFFFFFFFF up gives 2^32, which only a result wider than 32 bits can hold.
    EXPECT_EQ(riff::padded(0xFFFFFFFFu), 0x100000000ull);
}

TEST(RiffHeader, FormReadsTheFourCharacterType) {
    const Bytes body = hex("73 66 62 6B 01");
    bytes::Reader r(body.data(), body.size());
    char type[5] = {};
    // The zeroed five-byte buffer ends the four type characters with a NUL. After "sfbk" one byte
    // is left, too few for a second type.
    ASSERT_TRUE(riff::form(r, type));
    EXPECT_STREQ(type, "sfbk");
    EXPECT_EQ(r.remaining(), 1u);
    char more[5] = {};
    EXPECT_FALSE(riff::form(r, more));
}

}  // namespace
