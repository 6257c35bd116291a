// The synthesised standard drum kit: a sound of its own for every General MIDI key 35..81.
#include <algorithm>
#include <cmath>

#include "bankbuild/dsp.h"
#include "bankbuild/kitsound.h"
#include "bankbuild/synth.h"

namespace bankbuild::synth {

namespace {

using namespace dsp;

// Half the noise rate. A recipe's `low` flag must agree with the rate its generator renders at:
// every recipe built on head() is marked low, and kitsounds labels all other sounds with
// kNoiseRate.
constexpr double kLowRate = kNoiseRate / 2;  // drums without much above 5 kHz
// Each sound is scaled so its largest magnitude lands here, at 0.85 × 32767 ≈ 27852, which leaves
// headroom below full scale.
constexpr double kPeak = 0.85;

using Gen = std::function<double(double t)>;

// A drum head: a sine falling from (1 + bend) times hz, a noise click on top.
std::vector<double> head(Noise& r, double seconds, double hz, double bend, double bendtime, double decay,
                         double click) {
    // Built with the same rate that is passed to render below, so the oscillator advances at the
    // rate the frames are made.
    Sweep osc(kLowRate);
    // The lambda holds osc and r by reference, so render must finish with it before head returns.
    return render(seconds, [&, hz](double t) {
        // The pitch starts at hz × (1 + bend) and falls towards hz. For the bass drum (55 Hz, bend
        // 2, bendtime 0.025) it starts at 165 Hz, and by t = 0.075 s it is 55 × (1 + 2e⁻³) ≈ 60
        // Hz. The click's 3 ms constant keeps it to the attack.
        return osc(hz * (1 + bend * std::exp(-t / bendtime))) * std::exp(-t / decay) +
               click * r.next() * std::exp(-t / 0.003);
    }, kLowRate);
}

// Metal: detuned squares and noise above a cutoff, falling away.
std::vector<double> cymbal(Noise& r, double seconds, double scale, double noise, double cutoff, double decay,
                           double attackburst) {
    Lowpass lp(cutoff, kNoiseRate);
    return render(seconds, [&](double t) {
        // metal() supplies the squares. Noise is added before filtering, so both lose the same low
        // band.
        const double m = metal(t, scale) + noise * r.next();
        // Subtracting the low-passed copy leaves what lies above cutoff. The envelope is the main
        // decay plus an extra 15 ms burst: for crash 1 it starts at 1 + 0.6 = 1.6.
        return (m - lp(m)) * (std::exp(-t / decay) + attackburst * std::exp(-t / 0.015));
    });
}

// Partials that ring: bells, blocks, claves, triangles.
std::vector<double> ring(Noise& r, double seconds, std::vector<std::pair<double, double>> partials, double decay,
                         double click) {
    return render(seconds, [&](double t) {
        double s = 0;
        // Each pair is (frequency in Hz, amplitude). The sines are summed without normalising;
        // kitsounds scales the result later.
        for (const auto& [hz, a] : partials) s += a * std::sin(2 * kPi * hz * t);
        return s * std::exp(-t / decay) + click * r.next() * std::exp(-t / 0.002);
    });
}

// Noise in a band, in bursts `gap` seconds apart: claps, guiros, rattles.
std::vector<double> bursts(Noise& r, double seconds, double lo, double hi, double gap, int count, double each,
                           double tail) {
    Bandpass bp(lo, hi, kNoiseRate);
    return render(seconds, [&](double t) {
        // The tail is added only when tail > 0, and only from the start of the last burst. For the
        // hand clap (gap 0.011, count 3) it begins at 0.022 s.
        double e = tail > 0 ? 0.5 * std::exp(-t / tail) * (t >= gap * (count - 1) ? 1 : 0) : 0;
        for (int i = 0; i < count; ++i)
            if (t >= i * gap) e += std::exp(-(t - i * gap) / each) * (1 - 0.5 * i / std::max(1, count));
        // The same band-passed noise stream runs under every burst; only the envelope e shapes it.
        return bp(r.next()) * e;
    });
}

std::vector<double> snare(Noise& r, double seconds, double tone, double lo, double hi, double decay, double mix) {
    Bandpass bp(lo, hi, kNoiseRate);
    return render(seconds, [&](double t) {
        // A tone plus a partial at 1.78 times its frequency, decaying over 40 ms, mixed with
        // band-passed noise. For the acoustic snare (185 Hz, mix 0.7) that is 185 and 329.3 Hz
        // weighted 0.3, against noise weighted 1.4.
        return (1 - mix) * (std::sin(2 * kPi * tone * t) + 0.5 * std::sin(2 * kPi * tone * 1.78 * t)) *
                   std::exp(-t / 0.04) +
               mix * 2 * bp(r.next()) * std::exp(-t / decay);
    });
}

std::vector<double> whistle(double seconds, double hz, double wobble) {
    return render(seconds, [&](double t) {
        // A linear 10 ms rise and a 20 ms fall that reaches zero at the very end, so the sound
        // stops without a step.
        const double env = std::min(1.0, t / 0.01) * std::min(1.0, (seconds - t) / 0.02);
        // wobble is the depth of a 28 Hz phase modulation; the short whistle passes 0 and stays a
        // pure sine.
        return std::sin(2 * kPi * hz * t + wobble * std::sin(2 * kPi * 28 * t)) * env;
    });
}

std::vector<double> cuica(double seconds, double from, double to) {
    Sweep osc;
    return render(seconds, [&](double t) {
        // x runs from 0 to 1 over the sound, and the pitch glides linearly from `from` to `to`.
        const double x = t / seconds;
        // sin(π·min(1, 1.2x)) peaks at x ≈ 0.42 and is zero from x ≈ 0.83 on. The last factor
        // swings between 0.2 and 1.0 twice over the sound.
        return osc(from + (to - from) * x) * std::sin(kPi * std::min(1.0, x * 1.2)) * (0.6 + 0.4 * std::sin(2 * kPi * 2 * x));
    });
}

// One row of the kit table. make receives the one noise generator that kitsounds shares across all
// recipes.
struct Recipe {
    int key;
    const char* name;
    bool low;        // made at the lower rate
    uint8_t volume;
    std::function<std::vector<double>(Noise&)> make;
};

// Keys run 35..81, each once, in order. Because every recipe that draws noise takes it from the
// same generator in this order, inserting, removing or reordering such a recipe changes the bytes
// of every later sound.
std::vector<Recipe> recipes() {
    return {
        {35, "acoustic bass drum", true, 64, [](Noise& r) { return head(r, 0.45, 45, 1.6, 0.035, 0.16, 0.2); }},
        {36, "bass drum", true, 64, [](Noise& r) { return head(r, 0.35, 55, 2.0, 0.025, 0.11, 0.35); }},
        {37, "side stick", false, 56, [](Noise& r) { return ring(r, 0.08, {{820, 0.8}, {1650, 0.3}}, 0.012, 0.6); }},
        {38, "acoustic snare", false, 64, [](Noise& r) { return snare(r, 0.3, 185, 1200, 9000, 0.07, 0.7); }},
        {39, "hand clap", false, 60, [](Noise& r) { return bursts(r, 0.3, 800, 2500, 0.011, 3, 0.004, 0.07); }},
        {40, "electric snare", false, 64, [](Noise& r) { return snare(r, 0.22, 240, 2500, 10000, 0.045, 0.8); }},
        {41, "low floor tom", true, 64, [](Noise& r) { return head(r, 0.5, 82, 0.4, 0.05, 0.18, 0.2); }},
        {42, "closed hi-hat", false, 44, [](Noise& r) { return cymbal(r, 0.1, 8, 0.5, 7000, 0.025, 0); }},
        {43, "high floor tom", true, 64, [](Noise& r) { return head(r, 0.45, 98, 0.4, 0.045, 0.16, 0.2); }},
        {44, "pedal hi-hat", false, 40, [](Noise& r) { return cymbal(r, 0.12, 7, 0.3, 5000, 0.035, 0.6); }},
        {45, "low tom", true, 64, [](Noise& r) { return head(r, 0.42, 117, 0.4, 0.04, 0.15, 0.2); }},
        {46, "open hi-hat", false, 44, [](Noise& r) { return cymbal(r, 0.5, 8, 0.5, 6500, 0.16, 0); }},
        {47, "low-mid tom", true, 64, [](Noise& r) { return head(r, 0.4, 139, 0.4, 0.035, 0.14, 0.2); }},
        {48, "hi-mid tom", true, 64, [](Noise& r) { return head(r, 0.38, 165, 0.4, 0.03, 0.13, 0.2); }},
        {49, "crash cymbal 1", false, 52, [](Noise& r) { return cymbal(r, 1.2, 3.3, 1.6, 4000, 0.35, 0.6); }},
        {50, "high tom", true, 64, [](Noise& r) { return head(r, 0.35, 196, 0.4, 0.028, 0.12, 0.2); }},
        {51, "ride cymbal 1", false, 48, [](Noise& r) {
             // Ride: the cymbal plus a 3350 Hz sine decaying over 0.25 s.
             auto x = cymbal(r, 0.8, 2.2, 0.9, 5000, 0.3, 0);
             // The time here is taken from the frame index at kNoiseRate, the rate cymbal renders
             // at.
             for (size_t i = 0; i < x.size(); ++i)
                 x[i] += 0.25 * std::sin(2 * kPi * 3350 * i / kNoiseRate) * std::exp(-(i / kNoiseRate) / 0.25);
             return x;
         }},
        {52, "chinese cymbal", false, 52, [](Noise& r) { return cymbal(r, 0.9, 2.6, 2.2, 2500, 0.25, 1.0); }},
        {53, "ride bell", false, 48, [](Noise& r) { return ring(r, 0.8, {{1480, 0.6}, {2330, 0.5}, {3760, 0.3}}, 0.35, 0.2); }},
        {54, "tambourine", false, 48, [](Noise& r) {
             // Tambourine: high-passed noise struck three times.
             Lowpass lp(6000, kNoiseRate);
             return render(0.25, [&](double t) {
                 const double m = r.next();
                 double e = 0;
                 // The hits start at 0, 18 and 40 ms. Each decays over 45 ms, and they overlap by
                 // adding.
                 for (double at : {0.0, 0.018, 0.04})
                     if (t >= at) e += std::exp(-(t - at) / 0.045);
                 return (m - lp(m)) * e;
             });
         }},
        {55, "splash cymbal", false, 48, [](Noise& r) { return cymbal(r, 0.5, 4.4, 1.4, 5500, 0.12, 0.8); }},
        {56, "cowbell", false, 52, [](Noise&) {
             // Cowbell: two square waves take no noise, so this recipe leaves the generator where
             // it was.
             Bandpass bp(400, 3000, kNoiseRate);
             return render(0.3, [&](double t) {
                 const double sq =
                     (std::sin(2 * kPi * 540 * t) >= 0 ? 1 : -1) + (std::sin(2 * kPi * 800 * t) >= 0 ? 1 : -1);
                 // A 15 ms strike on top of a 90 ms body.
                 return bp(sq) * (0.6 * std::exp(-t / 0.015) + std::exp(-t / 0.09));
             });
         }},
        {57, "crash cymbal 2", false, 52, [](Noise& r) { return cymbal(r, 1.4, 3.9, 1.3, 4500, 0.45, 0.5); }},
        {58, "vibraslap", false, 48, [](Noise& r) { return bursts(r, 0.7, 2000, 5000, 0.033, 20, 0.008, 0); }},
        {59, "ride cymbal 2", false, 48, [](Noise& r) { return cymbal(r, 0.8, 2.6, 0.7, 6000, 0.35, 0.2); }},
        {60, "hi bongo", true, 56, [](Noise& r) { return head(r, 0.15, 400, 0.1, 0.008, 0.045, 0.15); }},
        {61, "low bongo", true, 56, [](Noise& r) { return head(r, 0.18, 300, 0.1, 0.01, 0.055, 0.15); }},
        {62, "mute hi conga", true, 56, [](Noise& r) { return head(r, 0.1, 360, 0.15, 0.006, 0.03, 0.25); }},
        {63, "open hi conga", true, 56, [](Noise& r) { return head(r, 0.25, 330, 0.15, 0.01, 0.07, 0.15); }},
        {64, "low conga", true, 56, [](Noise& r) { return head(r, 0.3, 240, 0.15, 0.012, 0.09, 0.15); }},
        {65, "high timbale", false, 56, [](Noise& r) { return ring(r, 0.3, {{500, 0.7}, {760, 0.4}, {1230, 0.2}}, 0.1, 0.5); }},
        {66, "low timbale", false, 56, [](Noise& r) { return ring(r, 0.35, {{380, 0.7}, {590, 0.4}, {950, 0.2}}, 0.12, 0.5); }},
        {67, "high agogo", false, 52, [](Noise& r) { return ring(r, 0.35, {{900, 0.7}, {2430, 0.4}}, 0.15, 0.1); }},
        {68, "low agogo", false, 52, [](Noise& r) { return ring(r, 0.4, {{650, 0.7}, {1750, 0.4}}, 0.17, 0.1); }},
        {69, "cabasa", false, 40, [](Noise& r) {
             Lowpass lp(6000, kNoiseRate);
             return render(0.12, [&](double t) {
                 const double m = r.next();
                 // Cabasa: a 30 ms linear fade-in under a 40 ms decay.
                 return (m - lp(m)) * std::min(1.0, t / 0.03) * std::exp(-t / 0.04);
             });
         }},
        {70, "maracas", false, 40, [](Noise& r) {
             Lowpass lp(5000, kNoiseRate);
             return render(0.1, [&](double t) {
                 const double m = r.next();
                 // Maracas: the same shape with a sharper 12 ms attack and a lower 5 kHz cutoff.
                 return (m - lp(m)) * std::min(1.0, t / 0.012) * std::exp(-t / 0.03);
             });
         }},
        {71, "short whistle", false, 44, [](Noise&) { return whistle(0.12, 2100, 0.0); }},
        {72, "long whistle", false, 44, [](Noise&) { return whistle(0.5, 2000, 1.5); }},
        {73, "short guiro", false, 48, [](Noise& r) { return bursts(r, 0.15, 2000, 6000, 0.016, 8, 0.004, 0); }},
        {74, "long guiro", false, 48, [](Noise& r) { return bursts(r, 0.45, 1800, 5500, 0.02, 21, 0.005, 0); }},
        {75, "claves", false, 52, [](Noise& r) { return ring(r, 0.1, {{2500, 1.0}}, 0.03, 0.1); }},
        {76, "hi wood block", false, 52, [](Noise& r) { return ring(r, 0.1, {{1250, 1.0}, {2800, 0.4}}, 0.02, 0.2); }},
        {77, "low wood block", false, 52, [](Noise& r) { return ring(r, 0.12, {{850, 1.0}, {1900, 0.4}}, 0.025, 0.2); }},
        {78, "mute cuica", false, 48, [](Noise&) { return cuica(0.12, 500, 300); }},
        {79, "open cuica", false, 48, [](Noise&) { return cuica(0.35, 350, 650); }},
        {80, "mute triangle", false, 40, [](Noise& r) { return ring(r, 0.1, {{4200, 1.0}, {6700, 0.4}}, 0.03, 0); }},
        {81, "open triangle", false, 40, [](Noise& r) { return ring(r, 0.8, {{4200, 1.0}, {6700, 0.4}}, 0.3, 0); }},
    };
}

}  // namespace

std::vector<DrumSound> kitsounds() {
    std::vector<DrumSound> out;
    // One fixed seed, advanced through the recipes in table order, is what makes the output the
    // same on every run.
    Noise rng(118);
    for (const Recipe& rc : recipes()) {
        const std::vector<double> x = rc.make(rng);
        // The floor of 1e-9 keeps a silent result from dividing by zero below.
        double peak = 1e-9;
        for (double v : x) peak = std::max(peak, std::fabs(v));
        // The rate comes from the recipe's `low` flag, so it must match the rate the generator
        // actually used.
        DrumSound d{rc.key, rc.name, {}, rc.low ? kLowRate : kNoiseRate, rc.volume};
        for (double v : x)
            d.data.push_back(static_cast<int16_t>(std::clamp(std::lround(v * kPeak / peak * 32767.0), -32768L, 32767L)));
        out.push_back(std::move(d));
    }
    return out;
}

// Builds the kit from kitsounds: one encoded instrument per key, each stored through addkitfile.
void addkit(bankbuild::Bank& b) {
    bank::kits::Kit kit;
    kit.program = bank::kits::kStandardKit;
    kit.name = "Standard";
    // A non-const reference into the temporary vector, so each sound's data can be moved rather
    // than copied.
    for (DrumSound& d : kitsounds()) {
        const bank::XiInstrument ins =
            kitsound::make(d.name, std::move(d.data), pitch::transpose(d.rate, d.key, 0), d.key);
        // Each key entry holds the key, the index addkitfile returns for the encoded instrument,
        // and the sound's volume within the kit.
        kit.keys.push_back(bank::kits::Key{static_cast<uint8_t>(d.key), bankbuild::addkitfile(b, bank::encodexi(ins)),
                                           d.volume, 0x80});
    }
    // The kit is added to the bank only once all its keys are in.
    b.kits.kits.push_back(std::move(kit));
}

}  // namespace bankbuild::synth
