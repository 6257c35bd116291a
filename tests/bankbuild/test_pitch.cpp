// Tuning samples for the XM linear frequency table: measured settings, and samples
// resampled into the notes FT2 plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bank/instrlist.h"
#include "bank/kits.h"
#include "common/bytes.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/sf2builder.h"
#include "bankbuild/bank.h"
#include "bankbuild/pitch.h"
#include "bankbuild/sf2.h"
#include "bankbuild/synth.h"
#include "bankbuild/bankcheck.h"

using namespace testsupport;
using namespace bankcheck;

namespace {

struct TuneCase {
    double rate, root, cents;
    int relnote, finetune;
};

// Relative note and finetune that players measured right (to a finetune step) for
// these rates, root keys and tunings.
TEST(Tuning, MatchesMeasuredSettings) {
    const TuneCase cases[] = {
        {44100, 60, 0, 28, 104}, {22050, 69, 0, 7, 104},   {32000, 60, 0, 23, 32},  {11025, 57, 0, 7, 104},
        {8000, 72, 0, -13, 32},  {22500, 63, -37, 13, 96}, {12000, 48, 25, 18, 64}, {44100, 100, 0, -12, 104},
        {22050, 69, -20, 7, 72}, {12000, 48, 225, 20, 64}, {8363, 60, 0, 0, 0},     {8363, 61, 0, -1, 0},
    };
    for (const TuneCase& c : cases) {
        bank::XiSample s;
        bankbuild::pitch::settune(s, bankbuild::pitch::transpose(c.rate, c.root, c.cents));
        EXPECT_EQ(s.relnote, c.relnote) << c.rate << " Hz, root " << c.root << ", " << c.cents << " cents";
        EXPECT_EQ(s.finetune, c.finetune) << c.rate << " Hz, root " << c.root << ", " << c.cents << " cents";
    }
}

// A sample whose relative note would push the top notes past what FT2 plays is
// resampled an octave at a time; its pitch and loop stay.
TEST(Tuning, SamplesOutOfNoteRangeAreResampled) {
    struct Case {
        double rate;
        int root, lo, hi, octaves;  // XM notes lo..hi; octaves resampled (+ down, - up)
    };
    const Case cases[] = {{48000, 36, 1, 96, 3}, {44100, 60, 1, 91, 0}, {44100, 60, 1, 92, 1}, {4000, 84, 30, 96, -1},
                          {4000, 84, 20, 96, -2}};
    for (const Case& c : cases) {
        bank::XiSample s;
        for (int i = 0; i < 4096; ++i) s.data.push_back(static_cast<int16_t>(10000 * std::sin(i * 2 * M_PI / 64)));
        s.loopstart = 1024;
        s.looplength = 2048;
        const double t = bankbuild::pitch::transpose(c.rate, c.root, 0);
        bankbuild::pitch::settune(s, t);
        const size_t foreseen = bankbuild::pitch::fittedframes(s.relnote, s.data.size(), c.lo, c.hi);
        bankbuild::pitch::fitnotes(s, c.lo, c.hi);
        EXPECT_EQ(foreseen, s.data.size()) << c.rate << "/" << c.root << ": the length the caps are checked on";
        EXPECT_GE(c.lo + s.relnote, 1) << c.rate << "/" << c.root;
        EXPECT_LE(c.hi + s.relnote, 119) << c.rate << "/" << c.root;
        // The same pitch: the transpose drops by 12 semitones per halving.
        const double factor = std::pow(2.0, c.octaves);
        EXPECT_EQ(128 * s.relnote + s.finetune, 8 * std::lround((t - 1536.0 * c.octaves) / 8)) << c.rate;
        EXPECT_NEAR(s.data.size(), 4096 / factor, 1) << c.rate;
        EXPECT_NEAR(s.loopstart, 1024 / factor, 1);
        EXPECT_NEAR(s.looplength, 2048 / factor, 1);
    }
}

}  // namespace
