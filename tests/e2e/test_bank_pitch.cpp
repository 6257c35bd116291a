// The banks in tune: MIDI notes 60 and 69, converted by the real program with a bank's
// instruments and played by two players' libraries, sound at 261.63 and 440 Hz.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/midibuilder.h"
#include "e2e/render.h"
#include "support/run.h"

using namespace testsupport;

namespace {

constexpr int kRate = kRenderRate;
const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Middle C for a second from 0 s, then A above it for a second from 1.5 s (120 beats
// a minute, 480 ticks a beat).
Bytes twonotes(int program) {
    TrackBuilder t;
    t.program(0, 0, program).on(0, 0, 60).off(960, 0, 60).on(480, 0, 69).off(960, 0, 69).end(480);
    return smf(0, 480, {t});
}

// Converts with the dialogue in cwd, where the converter looks for its bank first.
Bytes convert(const Bytes& midi, const std::string& cwd) {
    EXPECT_TRUE(writefile(cwd + "/pitch.mid", midi));
    unlink((cwd + "/pitch.xm").c_str());
    RunResult r = runprogram(PELOMAR_EXE, cwd, "pitch.mid\npitch.xm\n8\n0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    return readfile(cwd + "/pitch.xm");
}

// The fundamental in x[from, to), by normalised autocorrelation over periods from
// a little under half to a little over twice the expected one: the shortest period
// that correlates nearly as well as the best, so a note an octave off shows.
double fundamental(const std::vector<float>& x, double from, double to, double expect) {
    const size_t a = static_cast<size_t>(from * kRate), b = std::min(x.size(), static_cast<size_t>(to * kRate));
    const size_t shortest = static_cast<size_t>(kRate / (2.2 * expect)), longest = static_cast<size_t>(2.2 * kRate / expect);
    if (b < a + 2 * longest) return 0;
    const size_t n = b - a - longest - 2;  // room for every lag and the energy one lag on
    std::vector<double> r(longest + 2, 0.0);
    double e0 = 0, e1 = 0;
    for (size_t i = 0; i < n; ++i) e0 += double(x[a + i]) * x[a + i];
    for (size_t i = 0; i < n; ++i) e1 += double(x[a + shortest + i]) * x[a + shortest + i];
    for (size_t lag = shortest; lag <= longest + 1; ++lag) {
        const float* p = &x[a];
        const float* q = &x[a + lag];
        double c = 0;
        for (size_t i = 0; i < n; ++i) c += double(p[i]) * q[i];
        r[lag] = e0 > 0 && e1 > 0 ? c / std::sqrt(e0 * e1) : 0;
        // The energy of the window one lag on.
        e1 += double(q[n]) * q[n] - double(q[0]) * q[0];
    }
    double best = 0;
    for (size_t lag = shortest + 1; lag <= longest; ++lag) best = std::max(best, r[lag]);
    for (size_t lag = shortest + 1; lag <= longest; ++lag) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        // Parabola through the peak and its neighbours, for a period between samples.
        const double den = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        const double shift = den != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / den : 0;
        return kRate / (lag + shift);
    }
    return 0;
}

double rms(const std::vector<float>& x, double from, double to) {
    const size_t a = static_cast<size_t>(from * kRate), b = std::min(x.size(), static_cast<size_t>(to * kRate));
    double s = 0;
    for (size_t i = a; i < b; ++i) s += double(x[i]) * x[i];
    return b > a ? std::sqrt(s / (b - a)) : 0;
}

struct Player {
    const char* name;
    std::vector<float> (*render)(const Bytes&, double);
};
const Player kPlayers[] = {{"libopenmpt", openmptrender}, {"libxmp", xmprender}};

// Both notes of program in tune within 1%, heard, and not clipped, in both players.
// The pitch is taken once the attack is over.
void expectintune(int program, const std::string& cwd, const std::string& bank) {
    const Bytes xm = convert(twonotes(program), cwd);
    ASSERT_FALSE(xm.empty());
    for (const Player& p : kPlayers) {
        const std::vector<float> x = p.render(xm, 2.6);
        ASSERT_GE(x.size(), static_cast<size_t>(2.5 * kRate)) << p.name;
        const std::string what = bank + " program " + std::to_string(program) + ", " + p.name;
        float peak = 0;
        for (float s : x) peak = std::max(peak, std::fabs(s));
        EXPECT_LT(peak, 0.99f) << what << ": clipped";
        const struct {
            double start, hz;
        } notes[] = {{0.0, 261.626}, {1.5, 440.0}};
        for (const auto& n : notes) {
            EXPECT_GT(rms(x, n.start, n.start + 0.45), 0.002) << what << ", " << n.hz << " Hz: silent";
            const double f = fundamental(x, n.start + 0.45, n.start + 0.7, n.hz);
            EXPECT_NEAR(f, n.hz, 0.01 * n.hz) << what;
        }
    }
}

// The built-in bank, found beside the converter: every pitched program. Left out:
// the fifths lead (its loop is two cycles of a fifth), two effects whose deep
// vibrato is the sound (goblins, sci-fi) and the woodblock, gone before the window.
TEST(BankPitch, SynthesisedBankIsInTune) {
    Scratch dir("synthpitch");
    for (int program = 0; program < 118; ++program) {
        if (program == 86 || program == 101 || program == 103 || program == 115) continue;
        expectintune(program, dir.dir, "synthesised");
    }
}

// A bank made from a General MIDI SoundFont: presets whose samples have a plain pitch.
// (Its organs sound a 16-foot stop an octave down, its bells and effects have no
// single period, and its musette and choir beat; none of them make a fair check.)
TEST(BankPitch, SoundFontBankIsInTune) {
    if (access(kTimGM6mb, R_OK) != 0) GTEST_SKIP() << kTimGM6mb << " is not installed";
    Scratch dir("sf2pitch");
    RunResult r = runprogram(PELOMAR_BANK_EXE, dir.dir, "", RunOptions{{"--sf2", kTimGM6mb, dir.dir}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Piano, nylon guitar, finger bass, violin, strings, trumpet, alto sax, flute, square lead.
    for (int program : {0, 24, 33, 40, 48, 56, 65, 73, 80}) expectintune(program, dir.dir, "TimGM6mb");
}

}  // namespace
