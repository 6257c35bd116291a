// Pitch in the General MIDI mode's renders: the meter itself on known signals, then
// converted notes measured at the pitch the MIDI file asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "e2e/pitch.h"
#include "e2e/render.h"
#include "support/midibuilder.h"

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

}  // namespace
