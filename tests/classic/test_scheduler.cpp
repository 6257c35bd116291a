// The pass loop: rows, channels, delays, warnings and its refusals.
#include <gtest/gtest.h>

#include <memory>

#include "bank/instrlist.h"
#include "classic/scheduler.h"
#include "midi/file.h"
#include "support/cells.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "classic/rows.h"
#include "xm/writer.h"

using namespace testsupport;

namespace {

std::unique_ptr<midi::midiFile> load(const Bytes& smfbytes) {
    auto f = std::make_unique<midi::midiFile>();
    FILE* in = memfile(smfbytes);
    f->read(in);
    std::fclose(in);
    return f;
}

// Pass 1, the header, pass 2 and two more rows: the open pattern's rows afterwards.
std::vector<std::vector<Bytes>> bothpasses(Conversion& t, midi::midiFile& file, Ending* pass2 = nullptr) {
    classic::ConvState& conv = t.conv;
    uint32_t rowtime = 0;
    classic::runpass(1, file, nullptr, rowtime, conv, t.bank);
    if (conv.nchannels & 1) conv.nchannels++;
    const xm::Output out{std::tmpfile(), "t.xm"};
    Ending e = run([&] {
        classic::writeheader(out, conv);
        conv.initchannels();
        file.reset();
        uint32_t rt = 0;
        classic::runpass(2, file, &out, rt, conv, t.bank);
        // As the tail does: the rows of the last events are written after them.
        classic::write_row(out, conv, t.bank);
        classic::write_row(out, conv, t.bank);
    });
    if (pass2) *pass2 = e;
    std::fclose(out.file);
    return openpattern(conv);
}

}  // namespace

TEST(Scheduler, WorkedExampleLandsNotesDelaysAndKeyOffs) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 96,
                         {TrackBuilder()
                              .tempo(0, 500000)
                              .program(0, 0, 5)
                              .on(0, 0, 0x3C)    // A, tick 0
                              .on(30, 0, 0x40)   // B, tick 30
                              .on(6, 0, 0x43)    // C, tick 36, on a row boundary
                              .on(1, 0, 0x48)    // D, tick 37
                              .off(3, 0, 0x3C)   // A off, tick 40
                              .end(100)}));
    auto rows = bothpasses(t, *file);
    EXPECT_EQ(conv.nchannels, 4);
    EXPECT_EQ(conv.speed, 6);
    ASSERT_GE(rows.size(), 5u);
    // Row 0 carries the tempo: channel 0 its speed with note A, channel 1 its BPM with the
    // key-off left by pass 1, and the first row keys off every channel without a note yet.
    EXPECT_EQ(rows[0], (std::vector<Bytes>{hex("9F 31 01 42 0F 06"), hex("99 61 0F F0"), hex("81 61"), hex("81 61")}));
    EXPECT_EQ(rows[1], (std::vector<Bytes>{hex("80"), hex("80"), hex("80"), hex("80")}));
    EXPECT_EQ(rows[3], (std::vector<Bytes>{hex("80"), hex("9F 35 01 42 0E D3"), hex("9F 38 01 42 0E D5"), hex("80")}));
    EXPECT_EQ(rows[4], (std::vector<Bytes>{hex("81 61"), hex("80"), hex("80"), hex("87 3D 01 42")}));
}

TEST(Scheduler, ChannelsAreReusedLowestFirst) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 96,
                         {TrackBuilder()
                              .on(0, 0, 60)
                              .on(0, 0, 62)
                              .on(0, 0, 64)
                              .off(12, 0, 62)
                              .on(12, 0, 67)   // takes the channel 62 left, not a fourth
                              .on(0, 3, 60)
                              .on(0, 3, 60)    // the same note twice takes two channels
                              .off(12, 3, 60)  // and the first note-off frees the lower one
                              .end()}));
    uint32_t rowtime = 0;
    Ending e = run([&] { classic::runpass(1, *file, nullptr, rowtime, conv, t.bank); });
    ASSERT_FALSE(e.ended);
    EXPECT_EQ(conv.nchannels, 5);
    EXPECT_EQ(conv.chnote[1], 67);
    EXPECT_EQ(conv.chnote[3], 0xFF);
    EXPECT_EQ(conv.chnote[4], 60);
    EXPECT_EQ(conv.chmidi[4], 3);
}

TEST(Scheduler, ThirtyTwoVoicesFitAndTheThirtyThirdIsRefused) {
    for (int voices : {32, 33}) {
        Conversion t(8);
        classic::ConvState& conv = t.conv;
        TrackBuilder track;
        for (int v = 0; v < voices; ++v) track.on(0, v % 16, 30 + v);
        auto file = load(smf(0, 96, {track.end()}));
        uint32_t rowtime = 0;
        Ending e = run([&] { classic::runpass(1, *file, nullptr, rowtime, conv, t.bank); });
        if (voices == 32) {
            EXPECT_FALSE(e.ended);
            EXPECT_EQ(conv.nchannels, 32);
        } else {
            EXPECT_TRUE(e.ended);
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.message, "The MIDI file you are attempting to convert contains too many channels.\n");
        }
    }
}

TEST(Scheduler, UnmatchedNoteOffWarnsInPassOneWithTheRowClock) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(1, 96,
                         {TrackBuilder().end(), TrackBuilder().on(0, 0, 50).end(480),
                          TrackBuilder().off(470, 9, 60).end()}));
    uint32_t rowtime = 0;
    Ending e = run([&] { classic::runpass(1, *file, nullptr, rowtime, conv, t.bank); });
    EXPECT_EQ(e.output, "Warning on Note 60, Channel 9, Track 2, Time 480\n");

    // Pass 2 handles it silently.
    Ending second;
    bothpasses(t, *file, &second);
    EXPECT_EQ(second.output.find("Warning"), std::string::npos);
}

TEST(Scheduler, DelayUsesTheDivisionWhenRowsDoNotDivideIt) {
    // 480 ticks at 7 rows: 68 ticks per row, 7 rows fall 4 ticks short of a quarter.
    Conversion t(7);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 480,
                         {TrackBuilder()
                              .tempo(0, 500000)  // speed 7 at 7 rows per quarter note
                              .on(1, 0, 60)      // tick 1: row 1, delay 1*7*7/480 = 0
                              .on(203, 0, 62)    // tick 204, a boundary: 68*7*7/480 = 6
                              .end(100)}));
    auto rows = bothpasses(t, *file);
    EXPECT_EQ(conv.speed, 7);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[1][0], hex("87 31 01 42"));
    EXPECT_EQ(rows[3][1], hex("9F 33 01 42 0E D6"));
}

TEST(Scheduler, DelayFromTheOldSpeedIsCutBelowTheSpeedOfItsTempoRow) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 96,
                         {TrackBuilder()
                              .tempo(0, 500000)  // speed 6
                              .on(0, 0, 60)
                              .on(0, 0, 62)
                              .tempo(20, 250000)  // row 2 lowers the speed to 3
                              .on(4, 0, 64)       // tick 24: delay 6 -> 5 from the old speed
                              .end(100)}));
    auto rows = bothpasses(t, *file);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(conv.speed, 3);
    EXPECT_EQ(rows[2], (std::vector<Bytes>{hex("98 0F 03"), hex("98 0F F0"), hex("9F 35 01 42 0E D2"), hex("80")}));
}

TEST(Scheduler, TempoZeroIsIgnored) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 96, {TrackBuilder().tempo(0, 0).on(0, 0, 60).end(10)}));
    uint32_t rowtime = 0;
    classic::runpass(1, *file, nullptr, rowtime, conv, t.bank);
    EXPECT_EQ(conv.tempochanged, 0);
    EXPECT_EQ(conv.temposeen, 0);
    EXPECT_EQ(conv.tempo, 0u);
}

TEST(Scheduler, NotesUseTheProgramOfTheirOwnMidiChannel) {
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 96,
                         {TrackBuilder()
                              .program(0, 9, 3)
                              .program(0, 12, 4)
                              .on(0, 9, 60)  // lands on XM channel 0
                              .on(12, 12, 60)
                              .end(12)}));
    auto rows = bothpasses(t, *file);
    EXPECT_EQ(conv.program[0], 0);
    EXPECT_EQ(conv.program[9], 3);
    EXPECT_EQ(conv.program[12], 4);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0][0][2], 1);  // program 3, the first entry numbered
    EXPECT_EQ(rows[1][1][2], 2);  // program 4, the second
}

TEST(Scheduler, EventsBeyondTheTickRangeStopThePass) {
    // A delta of 0x7FFFFFFF ticks leaves the track's next event out of reach.
    Conversion t(8);
    classic::ConvState& conv = t.conv;
    auto file = load(smf(0, 96, {TrackBuilder().on(0, 0, 60).raw(0x7FFFFFFF, hex("80 3C 00")).end()}));
    uint32_t rowtime = 0;
    EXPECT_FALSE(classic::runpass(1, *file, nullptr, rowtime, conv, t.bank));
}
