// Packed cells, tempo rows and the pattern buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/cells.h"
#include "support/ending.h"
#include "classic/rows.h"
#include "xm/writer.h"

using namespace testsupport;

namespace {

// A fresh state with an open first pattern of n channels; output into a temp file.
struct Rows : testing::Test {
    FILE* out = nullptr;
    std::unique_ptr<Conversion> t;
    classic::ConvState* state = nullptr;
    // Each call replaces t and out without closing the previous out; loops close it themselves and
    // null it.
    void open(int channels, int rows = 8, int transpose = 0) {
        t = std::make_unique<Conversion>(rows, transpose);
        state = &t->conv;
        classic::ConvState& conv = *state;
        conv.nchannels = static_cast<int16_t>(channels);
        // 0xFE is the value write_row leaves once a channel's cell is written, so every channel
        // starts with nothing to write.
        for (int c = 0; c < 32; ++c) conv.chstate[c] = 0xFE;
        out = std::tmpfile();
        conv.progress = false;
        // Opens pattern 0 with its 9-byte header buffered; patpos then points just past it.
        classic::newpattern(xm::Output{out, "t.xm"}, conv);
    }
    void row() { classic::write_row(xm::Output{out, "t.xm"}, *state, t->bank); }
    std::vector<std::vector<Bytes>> pattern() const { return openpattern(*state); }
    // A velocity in chstate marks a note-on waiting for the next row. chmidi 0 picks the program
    // of MIDI channel 0, and the delay becomes an extended note-delay effect.
    void pending(int c, int note, int velocity, int delay = 0) {
        classic::ConvState& conv = *state;
        conv.chnote[c] = static_cast<uint8_t>(note);
        conv.chmidi[c] = 0;
        conv.chstate[c] = static_cast<uint8_t>(velocity);
        conv.chdelay[c] = static_cast<uint8_t>(delay);
    }
    // A free channel (chnote 0xFF) with chstate 0 makes write_row emit a key-off cell.
    void release(int c) {
        classic::ConvState& conv = *state;
        conv.chnote[c] = 0xFF;
        conv.chstate[c] = 0;
    }
    void TearDown() override {
        if (out) std::fclose(out);
    }
};

}  // namespace

TEST_F(Rows, CellFormsFollowTheChannelState) {
    open(4);
    pending(0, 60, 100);
    pending(1, 60, 100, 3);
    release(2);
    row();
    auto rows = pattern();
    ASSERT_EQ(rows.size(), 1u);
    // Flag bytes: 0x87 is note, instrument and volume; 0x9F adds an effect and its parameter; 0x81
    // is a note byte alone; 0x80 is an empty cell.
    EXPECT_EQ(rows[0], (std::vector<Bytes>{hex("87 31 01 42"), hex("9F 31 01 42 0E D3"), hex("81 61"), hex("80")}));
    // Written once: the next row has nothing new anywhere.
    row();
    EXPECT_EQ(pattern()[1], (std::vector<Bytes>{hex("80"), hex("80"), hex("80"), hex("80")}));
}

TEST_F(Rows, NoteVolumeAndDelayBytes) {
    struct Case {
        int note, transpose, velocity, delay;
        const char* cell;
    } cases[] = {
        {60, 1, 100, 0, "87 3D 01 42"},        // C-5
        {108, 0, 127, 0, "87 55 01 4F"},       // would be 97, a key-off: an octave down
        {5, 0, 1, 0, "87 06 01 10"},           // would be 250
        {11, 0, 64, 0, "87 0C 01 30"},         // would be 0, no note
        {20, -4, 64, 0, "87 09 01 30"},        // would be 217
        {60, 0, 100, 16, "9F 31 01 42 0E DF"}, // the parameter has four bits: capped at 15
        {60, 0, 100, 20, "9F 31 01 42 0E DF"},
    };
    for (const Case& k : cases) {
        open(2, 8, k.transpose);
        pending(0, k.note, k.velocity, k.delay);
        row();
        EXPECT_EQ(pattern()[0][0], hex(k.cell)) << "note " << k.note << " delay " << k.delay;
        // out is closed and nulled here so that the next open and TearDown do not close it twice.
        std::fclose(out);
        out = nullptr;
    }
}

TEST_F(Rows, EmptyPatternOfTwoChannelsIsWrittenWhole) {
    open(2);
    for (int r = 0; r < 64; ++r) row();
    EXPECT_EQ(state->npatterns, 1);
    // A full pattern stays buffered until row 0 of the next one begins, so npatterns only rises
    // here.
    row();  // row 0 of the next pattern sends the full one to the file
    EXPECT_EQ(state->npatterns, 2);
    EXPECT_EQ(state->patrow, 0);
    // Pattern header: a length of 9, packing 0, 64 rows and 128 data bytes, one 0x80 byte for each
    // of the 64 rows * 2 channels.
    Bytes expect = hex("09 00 00 00 00 40 00 80 00");
    expect.insert(expect.end(), 128, 0x80);
    // Reading one byte past the expected length shows that nothing else reached the file.
    Bytes got(expect.size() + 1);
    std::rewind(out);
    got.resize(std::fread(got.data(), 1, got.size(), out));
    EXPECT_EQ(got, expect);
}

TEST_F(Rows, NoChannelsWritesNoBytes) {
    open(0);
    row();
    EXPECT_EQ(state->patpos, 9);
}

TEST_F(Rows, TempoRowCarriesSpeedAndBpmOnChannelsZeroAndOne) {
    open(4);
    // At 8 rows, 500000 µs per quarter gives speed 6 and BPM 240 (0xF0), and the speed is kept in
    // state for later delay sums.
    state->tempo = 500000;
    state->tempochanged = 1;
    pending(2, 60, 100, 5);
    row();
    EXPECT_EQ(pattern()[0], (std::vector<Bytes>{hex("98 0F 06"), hex("98 0F F0"), hex("9F 31 01 42 0E D5"), hex("80")}));
    EXPECT_EQ(state->tempochanged, 0);
    EXPECT_EQ(state->speed, 6);
}

TEST_F(Rows, TempoRowReplacesTheDelayOfChannelsZeroAndOneAndKeepsTheirKeyOff) {
    open(2);
    state->tempo = 500000;
    state->tempochanged = 1;
    pending(0, 60, 100, 5);
    release(1);
    row();
    // Channel 0's note-delay gives way to the speed effect, and channel 1 keeps its key-off note
    // byte with the BPM effect (flag 0x99: note, effect type and parameter).
    EXPECT_EQ(pattern()[0], (std::vector<Bytes>{hex("9F 31 01 42 0F 06"), hex("99 61 0F F0")}));
    EXPECT_EQ(state->chstate[0], 0xFE);
    EXPECT_EQ(state->chstate[1], 0xFE);
}

TEST(TempoValues, SpeedAndBpmOrTheRefusal) {
    const char* tooslow = "Error in time frame. Try using more rows per quarter note.\n";
    const char* internal = "Internal time frame error. This error should not occur.\n";
    struct Case {
        uint32_t tempo;
        int rows, speed, bpm;
        const char* refusal;
    } cases[] = {
        {500000, 8, 6, 240, nullptr},  {500000, 4, 12, 240, nullptr}, {500000, 2, 25, 250, nullptr},
        {500000, 32, 1, 160, nullptr}, {600000, 4, 15, 249, nullptr},  // 250 without single precision
        {500000, 1, 0, 0, tooslow},    {2600000, 1, 0, 0, tooslow},    {500000, 3, 0, 0, internal},
        {500000, 17, 0, 0, internal},  {1000000, 17, 0, 0, internal},  {300000, 32, 0, 0, internal},
    };
    for (const Case& k : cases) {
        uint8_t speed = 0, bpm = 0;
        Ending e = run([&] { classic::tempovalues(k.tempo, k.rows, speed, bpm); });
        if (k.refusal) {
            EXPECT_TRUE(e.ended) << k.tempo << " at " << k.rows;
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.message.rfind(k.refusal, 0), 0u) << e.message;
        } else {
            EXPECT_FALSE(e.ended) << k.tempo << " at " << k.rows << ": " << e.message;
            EXPECT_EQ(speed, k.speed) << k.tempo << " at " << k.rows;
            EXPECT_EQ(bpm, k.bpm) << k.tempo << " at " << k.rows;
        }
    }
}

TEST(XmWrite, AFailedWriteEndsWithTheWriteFailureMessage) {
    // /dev/full opens normally but fails writes for lack of space; the 64 KiB block is larger than
    // the stream buffer, so the failure appears during xm::write rather than at close.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::vector<uint8_t> block(1 << 16, 0);  // more than the stream buffers
    Ending e = run([&] { xm::write(xm::Output{full, "song.xm"}, block.data(), block.size()); });
    std::fclose(full);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message, "Can't write file song.xm.\nCheck disk space and write permission.\n");
}
