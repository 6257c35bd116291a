// The synthesised General MIDI bank: additive tones with a short transient and a
// looped steady state, a drum kit and a few noise-based effects.
#include "bankbuild/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "bankbuild/dsp.h"
#include "bankbuild/envelope.h"
#include "bankbuild/pitch.h"

namespace bankbuild::synth {

namespace {

using namespace dsp;

constexpr double kTopHz = 14000;    // partials above this at a zone's top key are left out
// Upper bound on steady-state harmonics, whatever a voice or zone would otherwise allow.
constexpr int kMaxHarmonics = 64;
constexpr double kPeak = 0.85;      // of full scale
constexpr double kLoopRms = 0.28;   // steady states are brought to about this loudness
constexpr int kHighestKey = 107;    // XM note 96

// Indexed by General MIDI program 0 to 127; gmname and instrument mask the program with 0x7F
// before indexing.
const char* const kNames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1",
    "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)",
    "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
    "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot",
};

// Equal temperament with key 69 at 440 Hz; key 60 gives 261.63 Hz, the figure used below for
// middle C.
double keyhz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }


// A Gaussian bump in harmonic gain centred at hz with spread width. harmonic adds gain at its
// centre, so a harmonic exactly at hz is multiplied by 1 + gain.
struct Formant {
    double hz, width, gain;
};
// An overtone at ratio times the fundamental with amplitude amp. It is used both for struck
// inharmonic overtones in the transient and for formants' Gaussian weights.
struct Partial {
    double ratio, amp;
};

// Volume envelope: attack, an optional quick first fall, then a steady fall in dB
// to the sustain level (0 = the sound dies away while held), and the release.
struct Env {
    double attack = 0;
    double drop = 0, droptime = 0;  // first fall: dB over seconds
    double t60 = 0;                 // then 60 dB every t60 seconds; 0 = none
    // Linear amplitude, 0 to 1, that envshape holds at; release is in seconds and becomes the XM
    // fadeout.
    double sustain = 1;
    double release = 0.15;
};

// Programs that are not built from harmonics; None sends instrument to tonal, every other kind to
// special.
enum class Special { None, SynthDrum, Breath, Seashore, Bird, Telephone, Helicopter, Applause, Gunshot, FretNoise, Reverse };

// One program's recipe. Each setter returns *this so voice() can chain them, and a later setter
// overwrites what an earlier one set in the same field.
struct Voice {
    // Steady state: harmonic k at k^-slope (or the drawbar list), shaped.
    double slope = 1, even = 1, first = 1, pickup = 0, lowpasshz = 0, drivelevel = 0;
    double chorus = 0;  // a copy beating against the tone, in a 32-cycle loop
    double fifthlevel = 0;
    std::vector<double> drawbars;
    std::vector<Formant> formants;
    // Highest harmonic the voice wants; bars lowers it to the drawbar count.
    int maxharm = 256;
    // Transient: its length, how much brighter it starts, a noise burst, struck partials.
    double transient = 0, bright = 0;
    double noise = 0, noisetime = 0.01, noisehz = 3000;
    std::vector<Partial> strikes;
    Env env;
    bool customenv = false;
    envelope::Shape shape;
    // Copied unchanged into the instrument's vibrato fields by finish.
    uint8_t vibdepth = 0, vibrate = 0, vibsweep = 0;
    // Number of key zones, each with its own sample; zonesfor reads 1 to 3 as given and anything
    // else as 4.
    int zones = 4;
    Special special = Special::None;

    // Harmonic k gets k to the power -slope, and even harmonics are scaled by ev. tone(1, 0)
    // leaves only odd harmonics at 1/k, a square wave's series; tone(1) gives all harmonics at
    // 1/k, a sawtooth's.
    Voice& tone(double s, double ev = 1) { slope = s; even = ev; return *this; }
    // Drawbar list: entry k-1 is harmonic k's amplitude, and maxharm becomes its length so no
    // harmonic past the list is wanted.
    Voice& bars(std::vector<double> b) { drawbars = std::move(b); maxharm = static_cast<int>(drawbars.size()); return *this; }
    Voice& fundamental(double f) { first = f; return *this; }
    Voice& formant(double hz, double width, double gain) { formants.push_back({hz, width, gain}); return *this; }
    Voice& lowpass(double hz) { lowpasshz = hz; return *this; }
    Voice& drive(double d) { drivelevel = d; return *this; }
    Voice& chorused(double c) { chorus = c; return *this; }
    Voice& fifth(double level) { fifthlevel = level; return *this; }
    Voice& plucked(double pos) { pickup = pos; return *this; }
    Voice& onset(double seconds, double brighter) { transient = seconds; bright = brighter; return *this; }
    // The transient is stretched to at least three times the burst's decay time, so a 0.006 s
    // burst makes it at least 0.018 s. A later onset would overwrite this, which is why the chains
    // in voice() put onset before burst.
    Voice& burst(double level, double seconds, double hz) {
        noise = level; noisetime = seconds; noisehz = hz;
        transient = std::max(transient, 3 * seconds);
        return *this;
    }
    Voice& strike(double ratio, double amp) { strikes.push_back({ratio, amp}); return *this; }
    // Dies away while held: a first fall of drop dB in droptime s, then t60.
    Voice& pluck(double drop, double droptime, double t60, double release) {
        // Sustain 0, so the note dies away while held. For example, pluck(8, 0.4, 14, 0.35) falls
        // 8 dB in 0.4 s, then 60 dB every 14 s.
        env = Env{0, drop, droptime, t60, 0, release};
        return *this;
    }
    // Holds at level after falling to it in decay s.
    Voice& pad(double a, double decay, double level, double release) {
        // The decay's fall in dB is derived from the held level: level 0.5 gives a 6.02 dB fall
        // over decay, and level 1 gives no fall at all.
        env = Env{a, level < 1 ? -20 * std::log10(level) : 0, decay, 0, level, release};
        return *this;
    }
    // Sets only the attack; called after pluck or pad, since both replace env entirely (as in
    // program 35).
    Voice& softstart(double a) { env.attack = a; return *this; }
    Voice& vibrato(int depth, int rate, int sweep) {
        vibdepth = static_cast<uint8_t>(depth); vibrate = static_cast<uint8_t>(rate); vibsweep = static_cast<uint8_t>(sweep);
        return *this;
    }
    // The shape replaces envshape's, while release still sets the fadeout.
    Voice& custom(const envelope::Shape& s, double release) { customenv = true; shape = s; env.release = release; return *this; }
    Voice& zoned(int n) { zones = n; return *this; }
};

struct Zone {
    // lo and hi are inclusive; root is the key the zone's sample is built at.
    int lo, hi, root;  // MIDI keys
};

// Each layout covers keys 0 to 127 without gaps, with its root inside each range; for example, two
// zones give 0-59 rooted at 48 and 60-127 rooted at 72.
std::vector<Zone> zonesfor(int n) {
    switch (n) {
    case 1: return {{0, 127, 60}};
    case 2: return {{0, 59, 48}, {60, 127, 72}};
    case 3: return {{0, 53, 45}, {54, 77, 66}, {78, 127, 88}};
    default: return {{0, 47, 36}, {48, 65, 57}, {66, 83, 75}, {84, 127, 96}};
    }
}

// MIDI key minus 11 is the XM note, so key 12 gives note 1 and key 107 gives note 96, clamped to
// 1..kKeys.
int xmnote(int key) { return std::clamp(key - 11, 1, xi::kKeys); }

// Harmonic k's amplitude in the steady state, for a fundamental of f0 Hz.
double harmonic(const Voice& v, int k, double f0) {
    double a;
    if (!v.drawbars.empty())
        a = k <= static_cast<int>(v.drawbars.size()) ? v.drawbars[static_cast<size_t>(k - 1)] : 0;
    else
        a = std::pow(k, -v.slope);
    if (k % 2 == 0) a *= v.even;
    if (k == 1) a *= v.first;
    // A string plucked or picked up at this fraction of its length lacks the harmonics with a node there.
    if (v.pickup > 0) a *= 0.15 + 0.85 * std::fabs(std::sin(kPi * k * v.pickup));
    const double hz = k * f0;
    double boost = 1;
    // Each formant adds a Gaussian weight. A harmonic at 100 Hz under a 500 Hz formant of width
    // 250 lies 1.6 widths away and gets exp(-1.28), about 0.28, times that formant's gain.
    for (const Formant& f : v.formants) boost += f.gain * std::exp(-0.5 * std::pow((hz - f.hz) / f.width, 2));
    a *= boost;
    // A fourth-power rolloff, so a harmonic exactly at lowpasshz is halved.
    if (v.lowpasshz > 0) a /= 1 + std::pow(hz / v.lowpasshz, 4);
    return a;
}

// The frames of one cycle at the root key: enough for the wanted harmonics below
// half the rate, a multiple of 4, and the one of a few candidates whose tuning
// comes closest to a finetune step. Kept to where every XM note of the zone plays.
int cyclelength(const Voice& v, const Zone& z) {
    const double top = keyhz(std::min(z.hi, kHighestKey));
    const double root = keyhz(z.root);
    // The number of harmonics that stay under kTopHz at the zone's top key. For zone 84-127, the
    // top key 107 is about 3951 Hz, so reach is 3.
    const int reach = std::max(1, static_cast<int>(kTopHz / top));
    int want = std::min({v.maxharm, reach, kMaxHarmonics});
    // Struck partials may raise the count to their ceiling ratio, and a fifth to 2, but never
    // beyond reach.
    for (const Partial& p : v.strikes) want = std::max(want, std::min(reach, static_cast<int>(std::ceil(p.ratio))));
    if (v.fifthlevel > 0) want = std::max(want, std::min(reach, 2));
    // Harmonic want needs more than 2 * want frames per cycle to stay below half the rate; 8 is
    // the minimum.
    int least = std::max(8, 2 * want + 2);
    // A noise burst needs a rate of at least 16 kHz at the root, so the cycle holds at least 16000
    // / root frames.
    if (v.noise > 0) least = std::max(least, static_cast<int>(std::ceil(16000 / root)));
    // Rounded up to a multiple of 4, e.g. 10 becomes 12.
    least = (least + 3) / 4 * 4;
    const int nlo = xmnote(std::max(z.lo, 12)), nhi = xmnote(std::min(z.hi, kHighestKey));
    int best = 0;
    double besterr = 1e9;
    // Tries lengths from least up to about a quarter more, in steps of 4.
    for (int p = least; p <= least + least / 4 + 4; p += 4) {
        const double t = pitch::transpose(root * p, z.root, 0);
        // r is the whole-note shift of t after rounding to a multiple of 8; a candidate is kept
        // only if every XM note of the zone shifted by r stays within 1 to 119.
        const long r = static_cast<long>(std::floor(8 * std::lround(t / 8) / 128.0));
        if (nlo + r < 1 || nhi + r > 119) continue;
        // The candidate whose t lies nearest a multiple of 8 wins; least is returned when no
        // candidate passes.
        const double err = std::fabs(t - 8 * std::lround(t / 8));
        if (err < besterr) best = p, besterr = err;
    }
    return best ? best : least;
}

// Cycles in a chorused loop: the copy beats about six times a second, and the loop
// stays within 2048 frames.
int choruscycles(double f0, int p) { return std::clamp(static_cast<int>(std::lround(f0 / 6)), 4, std::max(4, 2048 / p)); }

std::vector<int16_t> toint16(const std::vector<double>& x, double gain) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] * gain * 32767.0), -32768L, 32767L));
    return out;
}

// Gain that brings a sound's steady part (from `from`) to the common loudness
// without letting its loudest frame pass the peak.
double levelgain(const std::vector<double>& x, size_t from) {
    // The tiny starting peak keeps a silent input from dividing by zero. When from is at or past
    // the end there is no steady part, and only the peak sets the gain.
    double peak = 1e-9, sum = 0;
    for (double s : x) peak = std::max(peak, std::fabs(s));
    for (size_t i = from; i < x.size(); ++i) sum += x[i] * x[i];
    const double rms = from < x.size() ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0;
    double g = kPeak / peak;
    // For example, peak 2 and steady rms 0.5 give min(0.425, 0.56) = 0.425, so the peak limit
    // wins.
    if (rms > 1e-9) g = std::min(g, kLoopRms / rms);
    return g;
}

// One sample of a tonal voice for one zone: the transient, then a loop of whole cycles.
bank::XiSample tonesample(const Voice& v, const Zone& z, uint32_t seed) {
    const int p = cyclelength(v, z);
    const double f0 = keyhz(z.root);
    // p frames per cycle of f0, so rate is f0 * p frames per second at the root key.
    const double rate = f0 * p;  // frames per second at the root key
    const double top = keyhz(std::min(z.hi, kHighestKey));
    // Loop units: the loop holds c cycles, and partial j of the loop is at j/c times f0.
    const int c = v.chorus > 0 ? choruscycles(f0, p) * (v.fifthlevel > 0 ? 2 : 1) : v.fifthlevel > 0 ? 2 : 1;
    const int len = c * p;
    // p / 2 - 1 keeps every harmonic below half the rate at the root.
    const int kmax = std::min({v.maxharm, kMaxHarmonics, p / 2 - 1, static_cast<int>(kTopHz / top)});

    // Sine and cosine amplitude of loop partial j, which fits exactly j whole periods in len
    // frames, so the loop joins without a seam.
    std::vector<double> sn(static_cast<size_t>(len / 2), 0.0), cs(sn.size(), 0.0);
    for (int k = 1; k <= kmax; ++k) {
        const double a = harmonic(v, k, f0);
        // Bin k * c is harmonic k of f0.
        sn[static_cast<size_t>(k * c)] += a;
        if (v.chorus > 0) {
            // Bins k * c ± 1 sit at k * f0 ± f0 / c, so the copy beats against the tone at about
            // f0 / c, the six times a second choruscycles aims for.
            sn[static_cast<size_t>(k * c + 1)] += 0.7 * v.chorus * a;
            cs[static_cast<size_t>(k * c - 1)] += 0.7 * v.chorus * a;
        }
        // The fifth is added only if its bin stays below len / 2 and its frequency at the top key
        // stays under kTopHz.
        if (v.fifthlevel > 0 && k * 3 * c / 2 + 1 < len / 2 && 1.5 * k * top < kTopHz)
            sn[static_cast<size_t>(k * 3 * c / 2)] += v.fifthlevel * a;
    }
    // Only when c is 1, that is with neither chorus nor fifth, so harmonic k is bin k both before
    // and after shaping.
    if (v.drivelevel > 0 && c == 1) {
        // Shape one finely drawn cycle, then keep its harmonics that fit: distortion
        // without folding its overtones back into the audible range.
        const int n = 2048;
        std::vector<double> cyc(n, 0.0);
        double peak = 1e-9;
        for (int i = 0; i < n; ++i) {
            for (int k = 1; k <= kmax; ++k) cyc[i] += sn[static_cast<size_t>(k)] * std::sin(2 * kPi * k * i / n);
            peak = std::max(peak, std::fabs(cyc[i]));
        }
        // tanh saturation, normalised so the cycle's peak maps back to ±1; a larger drive squares
        // the wave off more.
        for (double& s : cyc) s = std::tanh(v.drivelevel * s / peak) / std::tanh(v.drivelevel);
        for (int k = 1; k <= kmax; ++k) {
            double a = 0, b = 0;
            for (int i = 0; i < n; ++i) {
                a += cyc[i] * std::sin(2 * kPi * k * i / n);
                b += cyc[i] * std::cos(2 * kPi * k * i / n);
            }
            // Fourier coefficients of the shaped cycle, which overwrite bins 1 to kmax. Harmonics
            // above kmax are dropped rather than folded back.
            sn[static_cast<size_t>(k)] = 2 * a / n;
            cs[static_cast<size_t>(k)] = 2 * b / n;
        }
    }

    // Transients are shorter in the upper zones, as struck and plucked sounds are.
    const double shorten = std::min(1.0, std::sqrt(261.63 / f0));
    const int att = static_cast<int>(std::lround(v.transient * shorten * rate));
    std::vector<double> table(static_cast<size_t>(len));
    // One sine period across the loop; 973 reads the cosine a quarter period further on.
    for (int i = 0; i < len; ++i) table[static_cast<size_t>(i)] = std::sin(2 * kPi * i / len);
    std::vector<int> active;
    for (int j = 1; j < len / 2; ++j)
        if (sn[static_cast<size_t>(j)] != 0 || cs[static_cast<size_t>(j)] != 0) active.push_back(j);
    std::vector<Partial> strikes;
    for (const Partial& s : v.strikes)
        if (s.ratio * top < kTopHz && s.ratio * f0 < 0.45 * rate) strikes.push_back(s);

    // The transient starts with its spectrum tilted (brighter or darker) but as loud.
    std::vector<double> tilt(active.size());
    double plain = 0, tilted = 0;
    for (size_t i = 0; i < active.size(); ++i) {
        const size_t j = static_cast<size_t>(active[i]);
        const double e = sn[j] * sn[j] + cs[j] * cs[j];
        // j / c is the partial's harmonic number, so bright 0 leaves every weight at 1. Positive
        // values start brighter; negative values start darker.
        tilt[i] = std::pow(static_cast<double>(active[i]) / c, v.bright);
        plain += e;
        tilted += e * tilt[i] * tilt[i];
    }
    // Rescaled so the tilted spectrum has the same energy as the plain one.
    for (double& w : tilt) w *= tilted > 0 ? std::sqrt(plain / tilted) : 1;

    Noise rng(seed);
    Lowpass colour(v.noisehz, rate);
    std::vector<double> out(static_cast<size_t>(att + len));
    for (int t = 0; t < att + len; ++t) {
        // x runs from 0 to 1 across the transient, so fade runs from 1 to 0 and each partial's
        // gain moves from its tilt to 1.
        const double x = t < att ? static_cast<double>(t) / att : 1.0;
        const double fade = (1 - x) * (1 - x);
        double sum = 0;
        for (size_t i = 0; i < active.size(); ++i) {
            const int j = active[i];
            // Integer phase j * t mod len, so frames t and t + len are identical and the loop from
            // att on repeats exactly.
            const size_t idx = static_cast<size_t>((static_cast<long>(j) * t) % len);
            const double s = table[idx], co = table[(idx + static_cast<size_t>(len / 4)) % static_cast<size_t>(len)];
            sum += (1 + (tilt[i] - 1) * fade) * (sn[static_cast<size_t>(j)] * s + cs[static_cast<size_t>(j)] * co);
        }
        if (t < att) {
            // Strikes fade as (1 - x) cubed and the noise is cut by (1 - x), so both are gone
            // before the loop starts. With att 0 this block never runs.
            for (const Partial& s : strikes) sum += s.amp * fade * (1 - x) * std::sin(2 * kPi * s.ratio * t / p);
            if (v.noise > 0) sum += v.noise * colour(rng.next()) * std::exp(-t / (v.noisetime * rate)) * (1 - x);
        }
        out[static_cast<size_t>(t)] = sum;
    }
    bank::XiSample s;
    char name[32];
    std::snprintf(name, sizeof name, "key %d-%d", z.lo, z.hi);
    s.name = name;
    // Loudness is measured on the loop alone, which is what a held note plays.
    s.data = toint16(out, levelgain(out, static_cast<size_t>(att)));
    s.loopstart = static_cast<uint32_t>(att);
    s.looplength = static_cast<uint32_t>(len);
    // Tuned so the root key plays the sample at rate.
    pitch::settune(s, pitch::transpose(rate, z.root, 0));
    return s;
}

envelope::Shape envshape(const Env& e) {
    envelope::Shape sh;
    // An attack shorter than one envelope tick starts at full level instead.
    if (envelope::ticks(e.attack) >= 1) {
        sh.at(0, 0);
        sh.at(e.attack, 1);
    } else {
        sh.at(0, 1);
    }
    double level = 1;
    if (e.drop > 0) {
        // The first fall stops at the sustain level if that is higher. Both calls give fall a time
        // per dB: droptime / drop here, and 60 dB per t60 below. For example, pluck(8, 0.4, 14,
        // ...) falls to 0.398 at 0.05 s per dB, then at 0.233 s per dB.
        level = std::max(std::pow(10, -e.drop / 20), e.sustain);
        sh.fall(level, e.droptime / e.drop);
    }
    // Only if the first fall has not already reached the sustain level.
    if (e.t60 > 0 && e.sustain < level) sh.fall(e.sustain, e.t60 / 60);
    // Sustain 0 sets no sustain point, so the note dies away even while held.
    if (e.sustain > 0) sh.sustainhere();
    return sh;
}

void finish(bank::XiInstrument& ins, const Voice& v) {
    ins.volume = (v.customenv ? v.shape : envshape(v.env)).make();
    // The fadeout comes from env.release even for a custom shape, which is why custom stores
    // release there.
    ins.fadeout = envelope::fadeout(v.env.release);
    ins.vibdepth = v.vibdepth;
    ins.vibrate = v.vibrate;
    ins.vibsweep = v.vibsweep;
}

// Maps every XM note to the sample of its key's slot and fits each sample's
// tuning to the notes it plays.
void mapkeys(bank::XiInstrument& ins, const std::function<int(int key)>& slotofkey) {
    // XM note n is MIDI key n + 11.
    for (int n = 1; n <= xi::kKeys; ++n) ins.keymap[n - 1] = static_cast<uint8_t>(slotofkey(n + 11));
    for (size_t s = 0; s < ins.samples.size(); ++s) {
        // Each sample is tuned for the span of notes that map to it; a sample no note reaches is
        // left as made.
        int lo = 999, hi = -1;
        for (int n = 1; n <= xi::kKeys; ++n)
            if (ins.keymap[n - 1] == s) lo = std::min(lo, n), hi = std::max(hi, n);
        if (hi >= 0) pitch::fitnotes(ins.samples[s], lo, hi);
    }
}

bank::XiInstrument tonal(const Voice& v, int program) {
    bank::XiInstrument ins;
    const std::vector<Zone> zones = zonesfor(v.zones);
    for (size_t z = 0; z < zones.size(); ++z)
        ins.samples.push_back(tonesample(v, zones[z], static_cast<uint32_t>(program * 977 + static_cast<int>(z) * 31 + 1)));
    mapkeys(ins, [&](int key) {
        for (size_t z = 0; z < zones.size(); ++z)
            if (key >= zones[z].lo && key <= zones[z].hi) return static_cast<int>(z);
        // Reached only for keys outside every zone; zonesfor's ranges cover 0 to 127.
        return 0;
    });
    finish(ins, v);
    return ins;
}

// ---- unpitched sounds, made at one rate and tuned so their root key plays them as made

bank::XiSample rawsample(const std::string& name, const std::vector<double>& x, int root, size_t loopfrom,
                     bool looped, double rate = kNoiseRate) {
    bank::XiSample s;
    s.name = name;
    // An unlooped sound passes its size as the start of its steady part, so only its peak sets the
    // gain.
    s.data = toint16(x, levelgain(x, looped ? loopfrom : x.size()));
    if (looped) {
        s.loopstart = static_cast<uint32_t>(loopfrom);
        s.looplength = static_cast<uint32_t>(x.size() - loopfrom);
    }
    pitch::settune(s, pitch::transpose(rate, root, 0));
    return s;
}

// Noise that loops without a seam: the tail is faded into the head.
std::vector<double> noiseloop(Noise& rng, double seconds, const std::function<double(double, double)>& shape) {
    // n frames plus xf = n / 8 extra. Over the first xf frames the head is crossfaded with those
    // extra frames: at i = 0 the weight is 0, so out[0] is g[n], which follows out[n - 1] = g[n -
    // 1] without a jump.
    const size_t n = static_cast<size_t>(seconds * kNoiseRate), xf = n / 8;
    std::vector<double> g(n + xf);
    for (size_t i = 0; i < g.size(); ++i) g[i] = shape(rng.next(), static_cast<double>(i) / kNoiseRate);
    std::vector<double> out(g.begin(), g.begin() + static_cast<long>(n));
    for (size_t i = 0; i < xf; ++i) {
        const double w = static_cast<double>(i) / xf;
        out[i] = g[i] * w + g[n + i] * (1 - w);
    }
    return out;
}

bank::XiInstrument oneslot(bank::XiSample s, const envelope::Shape& sh, double release) {
    bank::XiInstrument ins;
    ins.samples.push_back(std::move(s));
    // Every key plays sample 0, tuned across all notes by mapkeys.
    mapkeys(ins, [](int) { return 0; });
    ins.volume = sh.make();
    ins.fadeout = envelope::fadeout(release);
    return ins;
}

envelope::Shape held(double attack) {
    envelope::Shape sh;
    // An attack of 0 starts at full; either way the shape sustains at its last point.
    sh.at(0, attack > 0 ? 0 : 1);
    if (attack > 0) sh.at(attack, 1);
    sh.sustainhere();
    return sh;
}

// Plays out whatever the key does: no sustain, no fadeout.
envelope::Shape oneshot() {
    envelope::Shape sh;
    sh.at(0, 1);
    // Two points at full level and no sustain, so the shape ends after 0.02 s at full while the
    // sample plays out.
    sh.at(0.02, 1);
    return sh;
}

bank::XiInstrument special(Special kind, int program) {
    // A per-program seed, so each effect's noise is reproducible.
    Noise rng(static_cast<uint32_t>(program * 7919 + 17));
    switch (kind) {
    case Special::Breath: {
        Bandpass bp(300, 2500, kNoiseRate);
        auto x = noiseloop(rng, 0.4, [&](double n, double) { return bp(n); });
        return oneslot(rawsample("breath", x, 60, 0, true), held(0.15), 0.3);
    }
    case Special::Seashore: {
        Lowpass lp(1500, kNoiseRate);
        auto x = noiseloop(rng, 0.5, [&](double n, double) { return lp(n); });
        envelope::Shape sh;  // waves: a swell every three seconds
        sh.at(0, 0.1);
        sh.at(1.5, 1);
        sh.at(3.0, 0.25);
        sh.at(4.5, 1);
        sh.loopto(1);
        return oneslot(rawsample("surf", x, 60, 0, true), sh, 1.0);
    }
    case Special::Helicopter: {
        Lowpass lp(700, kNoiseRate);
        // Three blade beats per loop, about 12 a second.
        auto x = render(0.25, [&](double t) {
            // Position within a 1/12-second beat; 0.25 s holds exactly three beats, and each one
            // decays over 20 ms above a floor of 0.25.
            const double beat = std::fmod(t, 0.25 / 3);
            return lp(rng.next()) * (0.25 + std::exp(-beat / 0.02));
        });
        return oneslot(rawsample("rotor", x, 60, 0, true), held(0.3), 0.5);
    }
    case Special::Applause: {
        Bandpass bp(700, 5000, kNoiseRate);
        std::vector<double> claps;
        // 40 clap times spread over the 0.7 s loop, from (next + 1) / 2 scaled by 0.7.
        for (int i = 0; i < 40; ++i) claps.push_back((rng.next() + 1) / 2 * 0.7);
        auto x = noiseloop(rng, 0.7, [&](double n, double t) {
            double e = 0.15;
            for (double at : claps) {
                // Time since each clap, taken modulo the loop length, so a clap near the end still
                // decays into the loop's start.
                double d = std::fmod(t - at + 0.7, 0.7);
                e += std::exp(-d / 0.012);
            }
            return bp(n) * e;
        });
        return oneslot(rawsample("crowd", x, 60, 0, true), held(0.4), 0.6);
    }
    case Special::Gunshot: {
        Lowpass lp(2500, kNoiseRate), rumble(300, kNoiseRate);
        Sweep osc;
        auto x = render(0.7, [&](double t) {
            const double n = rng.next();
            // Three layers: a bright crack over 50 ms, a rumble over 250 ms and a 55 Hz thump over
            // 80 ms.
            return lp(n) * std::exp(-t / 0.05) + 2.5 * rumble(n) * std::exp(-t / 0.25) +
                   0.8 * osc(55) * std::exp(-t / 0.08);
        });
        return oneslot(rawsample("shot", x, 60, 0, false), oneshot(), 0);
    }
    case Special::FretNoise: {
        Bandpass bp(1500, 4500, kNoiseRate);
        Sweep osc;
        auto x = render(0.3, [&](double t) {
            // Noise plus a squeak sweeping from 1200 to 3000 Hz, rising over 30 ms and decaying
            // over 80 ms.
            return (bp(rng.next()) + 0.3 * osc(1200 + 1800 * t / 0.3)) * std::min(1.0, t / 0.03) * std::exp(-t / 0.08);
        });
        return oneslot(rawsample("squeak", x, 60, 0, false), oneshot(), 0);
    }
    case Special::Reverse: {
        Lowpass lp(5000, kNoiseRate);
        // n minus its lowpass keeps the noise above about 5 kHz, to which a metallic tone is
        // added.
        auto x = noiseloop(rng, 0.3, [&](double n, double t) { return n - lp(n) + 0.4 * metal(t, 3.3); });
        envelope::Shape sh;  // a cymbal played backwards: a long rise, then gone
        sh.at(0, 0);
        sh.at(0.6, 0.06);
        sh.at(1.1, 0.25);
        sh.at(1.45, 0.7);
        sh.at(1.6, 1);
        sh.at(1.65, 0);
        return oneslot(rawsample("cymbal", x, 60, 0, true), sh, 0.1);
    }
    case Special::Bird: {
        // Three rising chirps and a pause, looped.
        Sweep osc;
        auto x = render(0.45, [&](double t) {
            // c is the time within a 0.1 s slot. Chirps occupy the first 0.07 s of each of three
            // slots and rise from 2600 to about 4140 Hz; the last 0.15 s is silent.
            const double c = std::fmod(t, 0.1);
            if (t >= 0.3) return 0.0;
            const double env = std::sin(kPi * std::min(1.0, c / 0.07));
            return osc(2600 + 22000 * c) * (c < 0.07 ? env : 0);
        });
        return oneslot(rawsample("chirp", x, 72, 0, true), held(0), 0.1);
    }
    case Special::Telephone: {
        // A bell near 1 kHz shaken 20 times a second, rung for a second, then quiet.
        auto x = render(0.1, [&](double t) {
            // The 0.1 s loop holds exactly 2 cycles of the 20 Hz shake and 104 and 130 cycles of
            // the two tones, so it repeats without a seam.
            const double am = 0.5 + 0.5 * std::sin(2 * kPi * 20 * t);
            return am * (std::sin(2 * kPi * 1040 * t) + 0.8 * std::sin(2 * kPi * 1300 * t));
        });
        envelope::Shape sh;
        sh.at(0, 1);
        sh.at(1.0, 1);
        // The ring cuts off at 1.04 s, stays silent until 2 s, returns at 2.04 s, and the shape
        // repeats from its start.
        sh.at(1.04, 0);
        sh.at(2.0, 0);
        sh.at(2.04, 1);
        sh.loopto(0);
        return oneslot(rawsample("ring", x, 72, 0, true), sh, 0.05);
    }
    default: {
        // An electronic tom: a sine falling from a fifth above its note, with a click.
        Sweep osc;
        auto x = render(0.6, [&](double t) {
            // The pitch starts at 1.5 times 261.63 Hz and decays toward 261.63 over 50 ms, with a
            // 3 ms click; root 60 plays it as made.
            return osc(261.63 * (1 + 0.5 * std::exp(-t / 0.05))) * std::exp(-t / 0.18) +
                   0.15 * rng.next() * std::exp(-t / 0.003);
        });
        return oneslot(rawsample("synth drum", x, 60, 0, false), oneshot(), 0);
    }
    }
}

// The recipe for each program. Setter order matters: onset comes before burst, and softstart after
// pluck or pad.
Voice voice(int program) {
    Voice v;
    switch (program) {
    // Pianos: bright hammered transient falling into a darker string tone.
    case 0: v.tone(1.2).plucked(0.13).onset(0.2, 0.6).burst(0.25, 0.006, 2500).pluck(8, 0.4, 14, 0.35); break;
    case 1: v.tone(0.95).plucked(0.11).onset(0.2, 0.7).burst(0.3, 0.005, 4000).pluck(8, 0.35, 12, 0.3); break;
    case 2: v.tone(1.1).plucked(0.2).chorused(0.15).onset(0.15, 0.5).pluck(6, 0.3, 10, 0.3); break;
    case 3: v.tone(1.15).plucked(0.13).chorused(0.8).onset(0.15, 0.6).burst(0.2, 0.006, 2500).pluck(8, 0.4, 12, 0.3); break;
    case 4: v.bars({1, 0.25, 0.06, 0.02}).strike(7, 0.3).strike(14, 0.12).onset(0.12, 0).pluck(4, 0.3, 7, 0.3); break;
    case 5: v.bars({1, 0.5, 0.3, 0.1, 0.05}).chorused(0.3).strike(3, 0.4).strike(9, 0.2).onset(0.15, 0.5).pluck(5, 0.3, 6, 0.3); break;
    case 6: v.tone(0.8).plucked(0.07).onset(0.08, 0.5).burst(0.2, 0.004, 5000).pluck(3, 0.2, 5, 0.08); break;
    case 7: v.tone(0.7, 0.4).plucked(0.05).formant(1400, 600, 2).onset(0.05, 0.4).pluck(6, 0.2, 3, 0.05); break;
    // Chromatic percussion: struck bars and bells, their overtones gone after the strike.
    case 8: v.bars({1, 0, 0, 0.15}).strike(4, 0.3).strike(9.8, 0.1).onset(0.15, 0).pluck(4, 0.2, 3, 0.4).zoned(3); break;
    case 9: v.bars({1}).strike(2.71, 0.5).strike(5.2, 0.3).onset(0.3, 0).pluck(3, 0.2, 4, 0.5).zoned(3); break;
    case 10: v.bars({1, 0.1, 0.05}).strike(5.4, 0.3).onset(0.2, 0).pluck(3, 0.1, 2.5, 0.3).zoned(3); break;
    case 11: v.bars({1, 0, 0, 0.25}).onset(0.15, 0).burst(0.05, 0.003, 3000).pluck(2, 0.3, 6, 0.5).vibrato(2, 40, 0); break;
    case 12: v.bars({1, 0, 0, 0.2}).strike(9.9, 0.15).onset(0.12, 0).burst(0.15, 0.004, 1500).pluck(6, 0.15, 1.2, 0.2); break;
    case 13: v.bars({1, 0, 0.3}).strike(6.3, 0.3).onset(0.1, 0).burst(0.3, 0.003, 4000).pluck(6, 0.1, 0.7, 0.15); break;
    case 14: v.bars({1, 0.4, 0.2}).strike(2.76, 0.4).strike(5.4, 0.3).strike(8.9, 0.2).onset(0.35, 0).pluck(3, 0.3, 7, 0.8).zoned(3); break;
    case 15: v.tone(0.9).plucked(0.1).chorused(0.3).onset(0.1, 0.6).burst(0.2, 0.004, 3000).pluck(6, 0.2, 3, 0.25); break;
    // Organs: steady drawbar mixtures that stop on release.
    case 16: v.bars({1, 0.7, 0.5, 0.45, 0, 0.3, 0, 0.35}).burst(0.15, 0.003, 3000).pad(0, 0, 1, 0.05); break;
    case 17: v.bars({1, 0.6, 0, 0.4}).strike(3, 0.8).onset(0.25, 0).pad(0, 0, 1, 0.05); break;
    case 18: v.bars({1, 0.8, 0.6, 0.5, 0.3, 0.3, 0.2, 0.3}).drive(1.5).vibrato(3, 40, 0).pad(0, 0, 1, 0.08); break;
    case 19: v.bars({1, 0.5, 0.35, 0.3, 0.15, 0.2, 0.1, 0.15, 0.1, 0.08, 0.05, 0.1, 0, 0, 0, 0.05}).chorused(0.2).onset(0.06, -0.5).pad(0.08, 0, 1, 0.35); break;
    case 20: v.tone(1.1, 0.5).formant(900, 500, 1).pad(0.06, 0, 1, 0.15); break;
    case 21: v.tone(0.9, 0.7).formant(1500, 700, 1.5).chorused(0.6).pad(0.04, 0, 1, 0.1); break;
    case 22: v.tone(1.0, 0.35).formant(1200, 500, 2).onset(0.06, -0.3).burst(0.1, 0.04, 3000).vibrato(2, 24, 30).pad(0.04, 0, 1, 0.1); break;
    case 23: v.tone(0.8, 0.8).formant(2000, 800, 1.5).chorused(0.35).pad(0.03, 0, 1, 0.1); break;
    // Guitars.
    case 24: v.tone(1.5).plucked(0.15).formant(300, 150, 1).onset(0.12, 0.8).burst(0.15, 0.004, 2500).pluck(6, 0.3, 4, 0.2); break;
    case 25: v.tone(1.1).plucked(0.1).onset(0.1, 0.7).burst(0.2, 0.003, 5000).pluck(6, 0.25, 5, 0.2); break;
    case 26: v.tone(1.7).plucked(0.22).lowpass(2000).onset(0.08, 0.4).pluck(5, 0.3, 4, 0.15); break;
    case 27: v.tone(1.1).plucked(0.18).chorused(0.15).onset(0.06, 0.4).pluck(5, 0.3, 6, 0.15); break;
    case 28: v.tone(1.5).plucked(0.15).lowpass(1500).onset(0.04, 0.5).pluck(12, 0.08, 0.5, 0.05); break;
    case 29: v.tone(1.2).plucked(0.15).drive(3).pluck(3, 0.5, 10, 0.12); break;
    case 30: v.tone(1.0).plucked(0.2).drive(8).lowpass(5000).pluck(2, 0.5, 14, 0.1); break;
    case 31: v.bars({1, 0.1, 0.05}).onset(0.08, 0).pluck(4, 0.3, 3, 0.3); break;
    // Basses.
    case 32: v.tone(1.8).plucked(0.2).onset(0.08, 0.6).burst(0.1, 0.005, 800).pluck(6, 0.3, 3, 0.12); break;
    case 33: v.tone(1.5).plucked(0.2).onset(0.06, 0.5).pluck(4, 0.3, 5, 0.1); break;
    case 34: v.tone(1.1).plucked(0.12).onset(0.05, 0.6).burst(0.2, 0.003, 3000).pluck(5, 0.25, 4, 0.08); break;
    case 35: v.tone(1.7).plucked(0.25).vibrato(2, 20, 40).pluck(3, 0.4, 8, 0.1).softstart(0.02); break;
    case 36: v.tone(1.3).onset(0.05, 1.2).burst(0.3, 0.004, 3000).pluck(8, 0.15, 3, 0.08); break;
    case 37: v.tone(1.0).formant(1200, 500, 1).onset(0.05, 1.2).burst(0.3, 0.004, 4000).pluck(8, 0.15, 3, 0.08); break;
    case 38: v.tone(1.0).lowpass(900).onset(0.1, 1.0).pad(0, 0.4, 0.5, 0.08); break;
    case 39: v.tone(1.0, 0.2).formant(500, 200, 3).lowpass(1500).onset(0.08, 0.8).pad(0, 0.5, 0.6, 0.08); break;
    // Bowed strings: formants of the body, vibrato that sets in after the bow.
    case 40: v.tone(0.9).formant(2800, 800, 1.5).formant(500, 250, 1).onset(0.1, -0.5).burst(0.04, 0.05, 4000).vibrato(4, 22, 35).pad(0.08, 0, 1, 0.2); break;
    case 41: v.tone(1.0).formant(2000, 700, 1.2).formant(400, 200, 1).vibrato(4, 21, 35).pad(0.09, 0, 1, 0.22); break;
    case 42: v.tone(1.0).formant(1500, 600, 1).formant(250, 120, 1.2).vibrato(4, 20, 35).pad(0.1, 0, 1, 0.25); break;
    case 43: v.tone(1.2).formant(700, 300, 1).vibrato(3, 18, 35).pad(0.12, 0, 1, 0.25); break;
    case 44: {
        // The loop between 0.08 s and 0.16 s dips to 0.55 and back every 0.08 s.
        envelope::Shape sh;  // bowed back and forth about twelve times a second
        sh.at(0, 0);
        sh.at(0.08, 1);
        sh.at(0.12, 0.55);
        sh.at(0.16, 1);
        sh.loopto(1);
        v.tone(1.0).chorused(0.4).formant(2500, 800, 1).custom(sh, 0.25);
        break;
    }
    case 45: v.tone(1.4).plucked(0.25).formant(2500, 800, 0.8).chorused(0.2).onset(0.06, 0.4).pluck(10, 0.12, 1.2, 0.15); break;
    case 46: v.tone(1.8).plucked(0.3).onset(0.1, 0.6).pluck(4, 0.3, 4, 0.4); break;
    case 47: v.bars({1, 0.35, 0.15}).strike(1.5, 0.5).strike(2.44, 0.3).onset(0.25, 0).burst(0.3, 0.01, 600).pluck(6, 0.3, 2.5, 0.5).zoned(2); break;
    // Ensembles: several players, so a beating copy and slower attacks.
    case 48: v.tone(1.0).chorused(0.7).formant(2500, 900, 0.8).vibrato(3, 20, 40).pad(0.15, 0, 1, 0.4); break;
    case 49: v.tone(1.2).chorused(0.7).lowpass(3000).vibrato(3, 18, 50).pad(0.35, 0, 1, 0.5); break;
    case 50: v.tone(0.9).chorused(0.9).lowpass(5000).pad(0.12, 0, 1, 0.4); break;
    case 51: v.tone(1.3).chorused(0.9).lowpass(2500).pad(0.3, 0, 1, 0.5); break;
    case 52: v.tone(0.6).formant(730, 120, 8).formant(1090, 150, 4).formant(2440, 250, 2).lowpass(4000).chorused(0.5).vibrato(3, 20, 40).pad(0.2, 0, 1, 0.4); break;
    case 53: v.tone(1.0).formant(300, 80, 6).formant(870, 150, 2).lowpass(2500).chorused(0.4).vibrato(3, 20, 40).pad(0.15, 0, 1, 0.35); break;
    case 54: v.tone(0.8).formant(600, 150, 4).formant(1700, 300, 3).chorused(0.6).pad(0.1, 0, 1, 0.3); break;
    case 55: v.tone(0.7).chorused(0.6).strike(1.5, 0.6).strike(2.5, 0.4).onset(0.25, 0.5).burst(0.4, 0.02, 3000).pluck(4, 0.15, 0.9, 0.15).zoned(2); break;
    // Brass: the tone opens up as the note starts.
    case 56: v.tone(0.8).formant(1300, 600, 2).onset(0.06, -1.2).vibrato(3, 22, 50).pad(0.02, 0.3, 0.8, 0.12); break;
    case 57: v.tone(0.9).formant(650, 300, 2).onset(0.08, -1.2).vibrato(2, 20, 60).pad(0.03, 0.3, 0.8, 0.15); break;
    case 58: v.tone(1.3).formant(300, 150, 1.5).onset(0.08, -1.0).pad(0.04, 0.3, 0.8, 0.15); break;
    case 59: v.tone(0.7).fundamental(0.4).formant(1800, 300, 4).onset(0.05, -0.8).pad(0.02, 0.3, 0.7, 0.1); break;
    case 60: v.tone(1.6).formant(400, 200, 1).onset(0.1, -0.8).vibrato(2, 18, 60).pad(0.06, 0, 1, 0.25); break;
    case 61: v.tone(0.85).chorused(0.6).formant(1000, 500, 1.5).onset(0.08, -1.0).pad(0.04, 0.3, 0.8, 0.2); break;
    case 62: v.tone(1.0).chorused(0.7).onset(0.15, -1.5).pad(0.01, 0.4, 0.7, 0.2); break;
    case 63: v.tone(1.2).chorused(0.8).lowpass(3000).onset(0.25, -1.0).pad(0.05, 0.5, 0.7, 0.3); break;
    // Reeds.
    case 64: v.tone(0.8).formant(1800, 600, 2).onset(0.05, -0.5).burst(0.1, 0.03, 3000).vibrato(3, 24, 40).pad(0.03, 0, 1, 0.1); break;
    case 65: v.tone(0.85).formant(1200, 500, 2).onset(0.05, -0.5).vibrato(3, 22, 40).pad(0.03, 0, 1, 0.12); break;
    case 66: v.tone(0.9).formant(800, 400, 2).onset(0.06, -0.5).burst(0.15, 0.04, 2500).vibrato(3, 20, 40).pad(0.04, 0, 1, 0.12); break;
    case 67: v.tone(1.0).formant(500, 250, 2).vibrato(2, 20, 40).pad(0.04, 0, 1, 0.12); break;
    case 68: v.tone(0.7).fundamental(0.4).formant(1300, 400, 3).vibrato(2, 24, 40).pad(0.03, 0, 1, 0.1); break;
    case 69: v.tone(0.8).fundamental(0.5).formant(1000, 350, 3).vibrato(2, 22, 40).pad(0.04, 0, 1, 0.12); break;
    case 70: v.tone(0.8).fundamental(0.6).formant(500, 200, 3).pad(0.04, 0, 1, 0.12); break;
    case 71: v.tone(1.0, 0.08).vibrato(1, 20, 60).pad(0.03, 0, 1, 0.1); break;
    // Pipes: nearly pure tones with breath at the start.
    case 72: v.bars({1, 0.15, 0.05}).burst(0.15, 0.05, 6000).vibrato(3, 24, 30).pad(0.03, 0, 1, 0.1); break;
    case 73: v.bars({1, 0.3, 0.1, 0.04}).burst(0.2, 0.05, 4000).vibrato(3, 22, 30).pad(0.05, 0, 1, 0.15); break;
    case 74: v.bars({1, 0.1, 0.2, 0.03, 0.05}).burst(0.12, 0.03, 3000).pad(0.03, 0, 1, 0.08); break;
    case 75: v.bars({1, 0.1, 0.08}).burst(0.5, 0.06, 3000).vibrato(2, 20, 40).pad(0.06, 0, 1, 0.2); break;
    case 76: v.bars({1, 0.05}).burst(0.4, 0.07, 1500).pad(0.1, 0, 1, 0.2); break;
    case 77: v.bars({1, 0.25, 0.08}).burst(0.6, 0.08, 2500).vibrato(4, 18, 60).pad(0.08, 0, 1, 0.2); break;
    case 78: v.bars({1, 0.02}).vibrato(3, 26, 20).pad(0.04, 0, 1, 0.08); break;
    case 79: v.bars({1, 0.02, 0.06}).burst(0.1, 0.03, 2000).pad(0.04, 0, 1, 0.1); break;
    // Synth leads.
    case 80: v.tone(1, 0).pad(0, 0, 1, 0.05); break;
    case 81: v.tone(1).pad(0, 0, 1, 0.05); break;
    case 82: v.bars({1, 0.4, 0.2, 0.1}).burst(0.2, 0.05, 3000).vibrato(3, 26, 20).pad(0.02, 0, 1, 0.1); break;
    case 83: v.tone(1.2, 0.3).onset(0.05, 0.5).burst(0.6, 0.02, 5000).pad(0, 0.5, 0.7, 0.1); break;
    case 84: v.tone(1).drive(4).pluck(2, 0.5, 8, 0.1); break;
    case 85: v.tone(0.8).formant(700, 150, 5).formant(1200, 200, 3).vibrato(3, 22, 30).pad(0.05, 0, 1, 0.15); break;
    // A sawtooth plus a copy a fifth above at 0.7 of each harmonic; tonesample doubles the loop to
    // fit it.
    case 86: v.tone(1).fifth(0.7).pad(0, 0, 1, 0.08); break;
    case 87: v.tone(0.9).fundamental(2).drive(1.5).pluck(3, 0.3, 6, 0.1); break;
    // Synth pads: slow, wide and beating.
    case 88: v.tone(1.4).chorused(0.6).strike(2.76, 0.3).strike(4.2, 0.3).onset(0.25, 0).pad(0.02, 1.5, 0.6, 0.8); break;
    case 89: v.tone(1.3).chorused(0.8).lowpass(1500).vibrato(2, 16, 60).pad(0.4, 0, 1, 0.8); break;
    case 90: v.tone(1.0).chorused(0.8).lowpass(4000).onset(0.2, 0.8).pad(0.02, 0.6, 0.6, 0.4); break;
    case 91: v.tone(0.8).formant(600, 150, 6).formant(1000, 200, 4).formant(2600, 300, 2).chorused(0.8).vibrato(2, 18, 60).pad(0.5, 0, 1, 0.8); break;
    case 92: v.bars({1, 0.5, 0.3, 0.2, 0.1}).chorused(0.5).vibrato(2, 18, 60).pad(0.6, 0, 1, 0.8); break;
    case 93: v.tone(0.9).formant(3000, 500, 4).chorused(0.9).pad(0.3, 1.0, 0.7, 0.8); break;
    case 94: v.tone(1.2, 0.3).formant(1500, 400, 3).chorused(0.8).vibrato(2, 16, 80).pad(0.6, 0, 1, 1.0); break;
    case 95: v.tone(1.0).chorused(0.9).formant(2000, 1000, 3).onset(0.3, -1.5).pad(0.4, 0, 1, 0.8); break;
    // Synth effects.
    case 96: v.bars({1, 0.2, 0.1}).chorused(0.5).strike(3.76, 0.4).strike(6.1, 0.2).onset(0.25, 0).pluck(3, 0.3, 3, 0.5); break;
    case 97: v.tone(1.5).chorused(0.8).lowpass(1200).vibrato(2, 14, 80).pad(0.8, 0, 1, 1.2); break;
    case 98: v.bars({1, 0, 0.2}).chorused(0.4).strike(2.76, 0.5).strike(5.4, 0.4).strike(8.93, 0.3).onset(0.3, 0).pluck(3, 0.3, 4, 0.8); break;
    case 99: v.tone(1.2).plucked(0.15).chorused(0.7).onset(0.15, 0.8).pad(0, 1.5, 0.5, 1.0); break;
    case 100: v.tone(0.7).chorused(0.9).formant(4000, 1500, 2).pad(0.2, 0, 1, 1.0); break;
    case 101: v.tone(1.1).formant(400, 100, 6).chorused(0.9).vibrato(10, 6, 120).pad(0.9, 0, 1, 1.0); break;
    case 102: {
        // Each return is a short rise and fall, at 0.6, 0.35 and 0.2 of the first hit, until
        // silence at 1.3 s.
        envelope::Shape sh;  // the note comes back three times, fainter each time
        sh.at(0, 1);
        sh.at(0.25, 0.15);
        sh.at(0.3, 0.6);
        sh.at(0.55, 0.1);
        sh.at(0.6, 0.35);
        sh.at(0.85, 0.05);
        sh.at(0.9, 0.2);
        sh.at(1.3, 0);
        v.tone(1.2).chorused(0.6).lowpass(3000).custom(sh, 0.3);
        break;
    }
    case 103: v.bars({1, 0, 0.6, 0, 0.4}).formant(2000, 300, 3).vibrato(12, 40, 0).pad(0.1, 0, 1, 0.6); break;
    // Ethnic.
    case 104: v.tone(0.6).plucked(0.05).formant(2500, 500, 2).onset(0.1, 0.5).vibrato(2, 20, 40).pluck(3, 0.3, 4, 0.2); break;
    case 105: v.tone(0.8).plucked(0.08).formant(1800, 400, 2).onset(0.05, 0.6).burst(0.25, 0.003, 5000).pluck(8, 0.1, 1.2, 0.1); break;
    case 106: v.tone(0.7).plucked(0.06).formant(2200, 400, 2).onset(0.04, 0.6).burst(0.3, 0.003, 4000).pluck(8, 0.1, 1, 0.1); break;
    case 107: v.tone(1.2).plucked(0.12).formant(900, 300, 1).onset(0.08, 0.6).pluck(5, 0.2, 2.5, 0.2); break;
    case 108: v.bars({1, 0, 0, 0, 0, 0.1}).strike(5.9, 0.3).onset(0.08, 0).burst(0.1, 0.003, 2000).pluck(5, 0.1, 1.5, 0.2); break;
    case 109: v.tone(0.6).formant(1000, 300, 3).formant(2500, 500, 2).pad(0.03, 0, 1, 0.06); break;
    case 110: v.tone(0.75).formant(3000, 800, 2).vibrato(5, 24, 20).pad(0.05, 0, 1, 0.15); break;
    case 111: v.tone(0.6).fundamental(0.5).formant(1800, 400, 4).vibrato(3, 26, 30).pad(0.03, 0, 1, 0.08); break;
    // Percussive.
    case 112: v.bars({1, 0, 0.1}).strike(2.76, 0.6).strike(5.4, 0.5).strike(8.9, 0.3).onset(0.2, 0).pluck(4, 0.1, 1.8, 0.3).zoned(3); break;
    case 113: v.bars({1}).strike(2.5, 0.6).strike(4.3, 0.3).onset(0.12, 0).burst(0.1, 0.002, 5000).pluck(6, 0.08, 0.8, 0.1).zoned(2); break;
    case 114: v.bars({1, 0.6, 0.3, 0.15}).chorused(0.3).strike(2.97, 0.3).onset(0.1, 0.5).burst(0.1, 0.003, 3000).pluck(4, 0.2, 1.6, 0.3); break;
    case 115: v.bars({1, 0, 0.1}).strike(2.9, 0.4).onset(0.05, 0).burst(0.3, 0.002, 3000).pluck(20, 0.05, 0.15, 0.05).zoned(2); break;
    case 116: v.bars({1, 0.2}).strike(1.6, 0.6).strike(2.3, 0.4).onset(0.2, 0).burst(0.8, 0.02, 600).pluck(6, 0.1, 1.0, 0.3).zoned(2); break;
    case 117: v.bars({1, 0.15}).strike(1.5, 0.4).strike(2.5, 0.2).onset(0.15, 0).burst(0.4, 0.01, 1200).pluck(6, 0.1, 0.6, 0.2).zoned(2); break;
    case 118: v.special = Special::SynthDrum; break;
    case 119: v.special = Special::Reverse; break;
    // Sound effects.
    case 120: v.special = Special::FretNoise; break;
    case 121: v.special = Special::Breath; break;
    case 122: v.special = Special::Seashore; break;
    case 123: v.special = Special::Bird; break;
    case 124: v.special = Special::Telephone; break;
    case 125: v.special = Special::Helicopter; break;
    case 126: v.special = Special::Applause; break;
    // Program 127, the last value masking can produce.
    default: v.special = Special::Gunshot; break;
    }
    return v;
}

}  // namespace

// Masking keeps any int within the table.
const char* gmname(int program) { return kNames[program & 0x7F]; }

bank::XiInstrument instrument(int program) {
    program &= 0x7F;
    const Voice v = voice(program);
    // A Special voice ignores its tonal fields and is built by special alone.
    bank::XiInstrument ins = v.special == Special::None ? tonal(v, program) : special(v.special, program);
    // The GM name replaces whatever name tonal or special gave.
    ins.name = kNames[program];
    return ins;
}

bankbuild::Bank makebank() {
    bankbuild::Bank b;
    for (int p = 0; p < bankbuild::kEntries; ++p) {
        const bank::XiInstrument ins = instrument(p);
        char record[16];
        // Each record is GM plus the three-digit program, e.g. GM007 for program 7.
        std::snprintf(record, sizeof record, "GM%03d", p);
        b.entries[static_cast<size_t>(p)] = {record, kNames[p],
                                             bank::encodexi(ins)};
        // Each entry is its own alias, and entry 0's encoded instrument doubles as the fallback.
        b.alias[static_cast<size_t>(p)] = static_cast<uint8_t>(p);
    }
    b.fallback = b.entries[0].xi;
    addkit(b);
    return b;
}

}  // namespace bankbuild::synth
