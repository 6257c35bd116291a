// The module header and the closing patch.
#include <gtest/gtest.h>

#include <cstring>

#include "bank/instrlist.h"
#include "support/ending.h"
#include "support/run.h"
#include "support/testbank.h"
#include "classic/rows.h"
#include "xm/writer.h"

using namespace testsupport;

namespace {

// Little-endian 16-bit read at a byte offset with no bounds check; each test asserts the buffer
// size before calling it.
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

// Offsets written out on purpose: this test pins the layout's named offsets to the format.
TEST(Header, BytesAsWrittenBeforeThePasses) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    conv.nchannels = 6;
    conv.temposeen = 1;
    FILE* out = std::tmpfile();
    // The progress text ends in a carriage return, so the next progress line overwrites it on the
    // console.
    Ending e = run([&] { classic::writeheader(xm::Output{out, "song.xm"}, conv); });
    EXPECT_EQ(e.output, "Writing pattern #0...\r");
    Bytes b = readstream(out);
    std::fclose(out);
    // 80 fixed bytes plus the 256-byte order table. The value 276 at offset 60 is this size
    // counted from that field: 336 - 60.
    ASSERT_EQ(b.size(), 336u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
    Bytes name(b.begin() + 17, b.begin() + 37);
    Bytes expectname(20, 0);
    std::memcpy(expectname.data(), "song.xm", 7);
    EXPECT_EQ(name, expectname);
    EXPECT_EQ(b[37], 0x1A);
    Bytes tracker(b.begin() + 38, b.begin() + 58), expecttracker(20, 0);
    std::memcpy(expecttracker.data(), "Pelomar 1.10", 12);
    EXPECT_EQ(tracker, expecttracker);
    EXPECT_EQ(le16(b, 58), 0x0104);
    EXPECT_EQ(le16(b, 60), 276);
    // Offset 68 holds the channel count, 74 the flags, 76 the speed and 78 the BPM.
    EXPECT_EQ(le16(b, 68), 6);
    EXPECT_EQ(le16(b, 74), 1);
    EXPECT_EQ(le16(b, 76), 3);
    EXPECT_EQ(le16(b, 78), 120);
    // Song length, restart, pattern count and instrument count stay zero here; patchheader fills
    // them once the passes are done.
    for (size_t at : {64u, 66u, 70u, 72u}) EXPECT_EQ(le16(b, at), 0) << at;
    EXPECT_TRUE(std::all_of(b.begin() + 80, b.end(), [](uint8_t v) { return v == 0; }));
    // Pattern 0 is open with only its 9-byte pattern header buffered, and no row has been written
    // yet.
    EXPECT_EQ(conv.patrow, -1);
    EXPECT_EQ(conv.patpos, 9);
    EXPECT_EQ(conv.npatterns, 1);
}

TEST(Header, LongNameFillsTwentyBytesAndStopsThere) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    conv.nchannels = 2;
    conv.temposeen = 1;
    FILE* out = std::tmpfile();
    // The 25-character name is cut to 20 bytes with no terminator, so the 0x1A at 37 and the
    // tracker name at 38 stay in place.
    run([&] { classic::writeheader(xm::Output{out, "abcdefghijklmnopqrstuvwxy"}, conv); });
    Bytes b = readstream(out);
    std::fclose(out);
    EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 37), "abcdefghijklmnopqrst");
    EXPECT_EQ(b[37], 0x1A);
    EXPECT_EQ(b[38], 'P');
}

// Each accepted pair keeps half a second per quarter, with a tick lasting 2.5/bpm seconds and
// speed*rows ticks per quarter. For 8 rows, speed 3 and BPM 120 give 24 ticks * 2.5/120 = 0.5 s;
// for 32 rows, 1 * 32 * 2.5/160 = 0.5 s.
TEST(Header, WithoutTempoEventsTheDefaultsKeepHalfASecondPerQuarter) {
    struct Case {
        int rows, speed, bpm;
        const char* refusal;
    } cases[] = {
        {8, 3, 120, nullptr}, {4, 12, 240, nullptr}, {16, 3, 240, nullptr}, {32, 1, 160, nullptr},
        {1, 0, 0, "Error in time frame. Try using more rows per quarter note.\n"},
        {3, 0, 0, "Internal time frame error."},
        {17, 0, 0, "Internal time frame error."},
    };
    for (const Case& k : cases) {
        Conversion t(k.rows);
        classic::ConvState& conv = t.conv;
        conv.nchannels = 2;
        FILE* out = std::tmpfile();
        Ending e = run([&] { classic::writeheader(xm::Output{out, "t.xm"}, conv); });
        Bytes b = readstream(out);
        std::fclose(out);
        if (k.refusal) {
            EXPECT_TRUE(e.ended) << k.rows;
            EXPECT_EQ(e.status, 1);
            // rfind with position 0 succeeds only when the refusal is a prefix, so any text that
            // follows it is allowed.
            EXPECT_EQ(e.message.rfind(k.refusal, 0), 0u) << e.message;
            EXPECT_TRUE(b.empty()) << "nothing is written before the refusal";
        } else {
            ASSERT_EQ(b.size(), 336u) << k.rows;
            EXPECT_EQ(le16(b, 76), k.speed) << k.rows;
            EXPECT_EQ(le16(b, 78), k.bpm) << k.rows;
            EXPECT_EQ(conv.speed, 0) << "no note delays without tempo events";
        }
    }
}

// Offset 70 stores npatterns - 1 patterns. The song length is at least 1 and is capped at 255, so
// 256 begun patterns give a length of 255. Order entries 0..length-1 are numbered in sequence and
// the rest stay zero.
TEST(Header, PatchWritesCountsAndOrderTableOfTheStoredPatterns) {
    Scratch dir("patch");
    std::string path = dir.path("p.xm");
    // The last pattern begun is never stored; the song still has one order entry.
    struct Case {
        int npatterns, instruments, length;
    } cases[] = {{1, 0, 1}, {2, 0, 1}, {3, 4, 2}, {256, 128, 255}};
    for (const Case& k : cases) {
        Conversion t(8);
        classic::ConvState& conv = t.conv;
        for (int i = 0; i < k.instruments; ++i) t.bank.getnew(static_cast<uint8_t>(i));
        conv.npatterns = static_cast<int16_t>(k.npatterns);
        FILE* out = std::fopen(path.c_str(), "wb");
        // The 400 bytes give patchheader a file longer than the 336-byte header to seek back into;
        // afterwards the position must be back at 400.
        Bytes zeros(400, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), out);
        Ending e = run([&] { classic::patchheader(xm::Output{out, path}, conv, t.bank); });
        ASSERT_FALSE(e.ended) << e.message;
        EXPECT_EQ(std::ftell(out), 400) << "left at the end, where the instruments go";
        std::fclose(out);
        Bytes b = readfile(path);
        EXPECT_EQ(le16(b, 64), k.length);
        EXPECT_EQ(le16(b, 70), k.npatterns - 1);
        EXPECT_EQ(le16(b, 72), k.instruments + 12);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(b[80 + i], i < k.length ? i : 0) << i;
    }
}

// Worked examples show the rule ceil(rows / 64) + 1: 0 rows give 1, 64 give 2 and 65 give 3.
TEST(Header, PatternsBegunForTheRowsOfPassTwo) {
    // The tail writes rows until one begins a pattern, and that pattern is counted too.
    struct Case {
        unsigned long rows;
        long patterns;
    } cases[] = {{0, 1}, {1, 2}, {63, 2}, {64, 2}, {65, 3}, {128, 3}, {16320, 256}, {16321, 257}};
    for (const Case& k : cases) EXPECT_EQ(classic::patternsfor(k.rows), k.patterns) << k.rows;
}
