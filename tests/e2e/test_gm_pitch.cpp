// Pitch in the General MIDI mode's renders: the meter itself on known signals, then
// converted notes measured at the pitch the MIDI file asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/pitch.h"
#include "e2e/render.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "xm/xmwalk.h"

using namespace testsupport;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Partial {
    double ratio, amplitude;  // of the fundamental's frequency
};

// seconds of a tone at hz then, from change on, at hz2; the phase runs on unbroken across
// the change, and a little deterministic noise (noise = its peak) rides on top.
std::vector<float> tone(double seconds, double hz, const std::vector<Partial>& partials, double noise = 0,
                        double change = 1e9, double hz2 = 0) {
    std::vector<float> x(static_cast<size_t>(seconds * kRenderRate));
    double phase = 0.3;  // cycles of the fundamental
    uint32_t seed = 12345;
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        for (const Partial& p : partials) v += p.amplitude * std::sin(2 * kPi * p.ratio * phase + p.ratio);
        seed = seed * 1664525u + 1013904223u;
        v += noise * ((seed >> 8) / double(1 << 24) * 2 - 1);
        x[i] = static_cast<float>(v);
        phase += (double(i) / kRenderRate < change ? hz : hz2) / kRenderRate;
    }
    return x;
}

TEST(PitchMeter, SynthesisedTonesWithinAFractionOfACent) {
    const std::vector<Partial> pure{{1, 0.5}};
    const std::vector<Partial> rich{{1, 0.5}, {2, 0.25}, {3, 0.15}, {5, 0.05}};
    // An overtone twice as loud as the fundamental: a plain peak pick reads an octave up.
    const std::vector<Partial> weakfundamental{{1, 0.2}, {2, 0.4}, {3, 0.1}};
    // A square's odd overtones: its autocorrelation peaks in a point, between samples.
    std::vector<Partial> square;
    for (int k = 1; k <= 13; k += 2) square.push_back({double(k), 0.4 / k});
    const struct {
        const char* what;
        std::vector<float> x;
        double from, to, low, high, want;
    } cases[] = {
        {"low A", tone(1, 55, pure), 0.2, 0.6, 30, 2000, 55},
        {"middle C with overtones", tone(1, 261.626, rich), 0.25, 0.45, 30, 2000, 261.626},
        {"A a third of a cent sharp, uneven window", tone(1, 440 * std::pow(2, 0.33 / 1200), rich), 0.0731, 0.2868,
         30, 2000, 440 * std::pow(2, 0.33 / 1200)},
        {"weak fundamental", tone(1, 196, weakfundamental), 0.3, 0.5, 30, 2000, 196},
        {"high C with noise", tone(1, 2093.0, rich, 0.05), 0.1, 0.3, 30, 4000, 2093.0},
        {"high square, long window", tone(1, 1758.09, square), 0.2, 0.7, 40, 3000, 1758.09},
        {"quarter tone between keys", tone(1, 311.127 * std::pow(2, 0.5 / 12), rich, 0.02), 0.5, 0.7, 30, 2000,
         311.127 * std::pow(2, 0.5 / 12)},
        // A semitone step at 0.5 s: windows that end and start at the step see one pitch each.
        {"before a step", tone(1, 440, rich, 0, 0.5, 466.164), 0.3, 0.5, 30, 2000, 440},
        {"after a step", tone(1, 440, rich, 0, 0.5, 466.164), 0.5, 0.7, 30, 2000, 466.164},
    };
    for (const auto& c : cases) {
        const double f = fundamentalhz(c.x, kRenderRate, c.from, c.to, c.low, c.high);
        ASSERT_GT(f, 0) << c.what;
        EXPECT_NEAR(centsfrom(f, c.want), 0, 0.1) << c.what << ": " << f << " Hz";
    }
}

TEST(PitchMeter, NoPitchWithoutAPeriod) {
    const std::vector<float> silence(kRenderRate, 0.0f);
    EXPECT_EQ(fundamentalhz(silence, kRenderRate, 0.1, 0.5, 30, 2000), 0) << "silence";
    EXPECT_EQ(fundamentalhz(tone(1, 0, {}, 0.5), kRenderRate, 0.1, 0.5, 30, 2000), 0) << "noise";
    EXPECT_EQ(fundamentalhz(tone(1, 440, {{1, 0.5}}), kRenderRate, 0.1, 0.15, 30, 2000), 0)
        << "a window shorter than two of the longest periods";
    EXPECT_EQ(fundamentalhz(tone(0.2, 440, {{1, 0.5}}), kRenderRate, 0.3, 0.5, 30, 2000), 0) << "past the end";
}

struct Gm {
    Bytes xm;
    xmwalk::Walk walk;
};

// The MIDI file converted in General MIDI mode with the test bank, whose every
// instrument loops one 32-byte square cycle with no relative note or finetune.
Gm convertgm(const Bytes& midi) {
    Gm g;
    Scratch dir("gmpitch");
    writebank(dir.dir, defaultbank());
    EXPECT_TRUE(writefile(dir.path("song.mid"), midi));
    RunOptions o;
    o.args = {"--gm", "-y", "-b", dir.dir, dir.path("song.mid"), dir.path("song.xm")};
    const RunResult r = runprogram(PELOMAR_EXE, dir.dir, "", o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    g.xm = readfile(dir.path("song.xm"));
    EXPECT_EQ(xmwalk::walk(g.xm.data(), g.xm.size(), g.walk), "");
    return g;
}

// The test bank's square at XM note n: C-4 (49) plays the cycle at 8363 Hz.
double squarehz(int note) { return 8363.0 / 32 * std::pow(2, (note - 49) / 12.0); }

double midihz(int key) { return 440 * std::pow(2, (key - 69) / 12.0); }

// Unbent notes of several programs over four octaves sound at their keys: the module's
// own pitch within a cent, and so the MIDI file's within a few (the bank's 8363 Hz
// cycle is 1.9 cents flat of the equal-tempered C).
TEST(GmPitch, UnbentNotesAtTheirKeys) {
    const struct {
        int program, key;
    } notes[] = {{0, 45}, {0, 60}, {24, 69}, {40, 72}, {73, 84}, {81, 93}};
    TrackBuilder t;
    uint32_t gap = 0;
    for (const auto& n : notes) {
        t.program(gap, 0, n.program).on(0, 0, n.key).off(960, 0, n.key);  // a second each at 120 a minute
        gap = 240;
    }
    t.end(240);
    const Gm g = convertgm(smf(0, 480, {t}));
    ASSERT_EQ(g.walk.notes.size(), std::size(notes));
    const std::vector<float> x = openmptrender(g.xm, g.walk.duration);
    for (size_t i = 0; i < std::size(notes); ++i) {
        const xmwalk::Note& w = g.walk.notes[i];
        const std::string what = "program " + std::to_string(notes[i].program) + " key " + std::to_string(notes[i].key);
        EXPECT_EQ(w.note, notes[i].key - 11) << what << ": the XM note of the key";
        const double f = fundamentalhz(x, kRenderRate, w.on + 0.3, w.on + 0.8, 40, 3000);
        EXPECT_NEAR(centsfrom(f, squarehz(w.note)), 0, 1) << what << ": " << f << " Hz";
        EXPECT_NEAR(centsfrom(f, midihz(notes[i].key)), 0, 3) << what << ": " << f << " Hz";
    }
}

}  // namespace
