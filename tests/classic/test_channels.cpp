// Channel allocation against a plain model of the channel table, on random note streams
// with colliding notes, repeated note-offs and malformed note bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "classic/scheduler.h"
#include "midi/file.h"
#include "support/ending.h"
#include "support/midibuilder.h"

using namespace testsupport;

namespace {

// The table as the scheduler's rules state it, one channel at a time.
struct Model {
    uint8_t chnote[32], chmidi[32], chstate[32];
    int nchannels = 0;
    int warnings = 0;
    Model() {
        for (int c = 0; c < 32; ++c) {
            chnote[c] = 0xFF;
            chmidi[c] = 0;
            chstate[c] = 0;
        }
    }
    // False when a 33rd channel would be needed.
    bool on(int ch, int note, int velocity) {
        int c = 0;
        while (c < nchannels && chnote[c] != 0xFF) ++c;
        if (c == nchannels) {
            if (nchannels == 32) return false;
            ++nchannels;
        }
        chnote[c] = static_cast<uint8_t>(note);
        chmidi[c] = static_cast<uint8_t>(ch);
        chstate[c] = static_cast<uint8_t>(velocity > 127 ? 127 : velocity);
        return true;
    }
    void off(int ch, int note) {
        for (int c = 0; c < nchannels; ++c)
            if (chnote[c] == note && chmidi[c] == ch) {
                chstate[c] = 0;
                chnote[c] = 0xFF;
                chmidi[c] = 0xFF;
                return;
            }
        ++warnings;
    }
};

TEST(Channels, PassOneFollowsTheTableModel) {
    std::mt19937 rng(4242);
    // Few notes and channels, so that notes collide; 0x80 and 0xFF are malformed note bytes.
    const int notes[] = {60, 61, 62, 63, 0x80, 0xFF};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        Model model;
        TrackBuilder track;
        for (int i = 0, n = static_cast<int>(rng() % 120); i < n; ++i) {
            const int ch = static_cast<int>(rng() % 3), note = notes[rng() % 6];
            const uint32_t delta = rng() % 3 ? 0 : 1;
            if (rng() % 2) {
                const int velocity = static_cast<int>(1 + rng() % 127);
                if (!model.on(ch, note, velocity)) break;  // a 33rd voice ends the conversion
                track.raw(delta, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
            } else {
                model.off(ch, note);
                track.raw(delta, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(note), 0x40});
            }
        }
        Conversion t;
        classic::ConvState& conv = t.conv;
        midi::midiFile file;
        FILE* in = memfile(smf(0, 96, {track.end()}));
        file.read(in);
        std::fclose(in);
        uint32_t rowtime = 0;
        Ending ending = run([&] { classic::runpass(1, file, nullptr, rowtime, conv, t.bank); });
        ASSERT_FALSE(ending.ended) << ending.message;
        EXPECT_EQ(conv.nchannels, model.nchannels);
        for (int c = 0; c < 32; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            EXPECT_EQ(conv.chnote[c], model.chnote[c]);
            EXPECT_EQ(conv.chmidi[c], model.chmidi[c]);
            if (c < model.nchannels) {
                EXPECT_EQ(conv.chstate[c], model.chstate[c]);
            }
        }
        size_t warned = 0;
        for (size_t at = 0; (at = ending.output.find("Warning on Note", at)) != std::string::npos; ++at) ++warned;
        EXPECT_EQ(warned, static_cast<size_t>(model.warnings));
    }
}

}  // namespace
