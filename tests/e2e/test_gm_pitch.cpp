// Pitch in the General MIDI mode's renders: the meter itself on known signals, then
// converted notes, held under a bend or under a moving one, measured at the pitch the
// MIDI file asks for in two players and against FluidSynth playing the file itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "e2e/pitch.h"
#include "e2e/render.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "report/walk.h"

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
        {"A a third of a cent sharp, uneven window", tone(1, 440 * std::pow(2, 0.33 / 1200), rich), 0.0731, 0.2868, 30,
         2000, 440 * std::pow(2, 0.33 / 1200)},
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

// The bends are read from single ticks of about 10 ms: squares from the lowest pitch the
// bent fixtures sound (392 Hz) up, read in 9.9 ms windows at any phase, within a cent.
TEST(PitchMeter, OneTickWindowsWithinACent) {
    std::vector<Partial> square;
    for (int k = 1; k <= 15; k += 2) square.push_back({double(k), 0.4 / k});
    for (double hz : {392.0, 440.0, 523.25, 698.46, 880.0}) {
        const std::vector<float> x = tone(0.5, hz, square);
        for (double from = 0.1; from < 0.2; from += 0.0037) {
            const double f = fundamentalhz(x, kRenderRate, from, from + 0.0099, hz / 1.2, hz * 1.5);
            ASSERT_GT(f, 0) << hz << " Hz from " << from << " s";
            EXPECT_NEAR(centsfrom(f, hz), 0, 1) << hz << " Hz from " << from << " s: " << f << " Hz";
        }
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
    report::Walk walk;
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
    EXPECT_EQ(report::walk(g.xm.data(), g.xm.size(), g.walk), "");
    return g;
}

// The test bank's square at XM note n: C-4 (49) plays the cycle at 8363 Hz.
double squarehz(int note) { return 8363.0 / 32 * std::pow(2, (note - 49) / 12.0); }

double midihz(int key) { return 440 * std::pow(2, (key - 69) / 12.0); }

// Unbent notes of several programs over four octaves sound at their keys: the module's
// own pitch within a cent, and so the MIDI file's within a few (the bank's 8363 Hz
// cycle is 1.9 cents flat of the equal-tempered C).
TEST(GmPitch, UnbentNotesAtTheirKeys) {
    const struct { int program, key; } notes[] = {{0, 45}, {0, 60}, {24, 69}, {40, 72}, {73, 84}, {81, 93}};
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
        const report::Note& w = g.walk.notes[i];
        const std::string what = "program " + std::to_string(notes[i].program) + " key " + std::to_string(notes[i].key);
        EXPECT_EQ(w.note, notes[i].key - 11) << what << ": the XM note of the key";
        const double f = fundamentalhz(x, kRenderRate, w.on + 0.3, w.on + 0.8, 40, 3000);
        EXPECT_NEAR(centsfrom(f, squarehz(w.note)), 0, 1) << what << ": " << f << " Hz";
        EXPECT_NEAR(centsfrom(f, midihz(notes[i].key)), 0, 3) << what << ": " << f << " Hz";
    }
}

// The bent fixtures: one track at 120 beats a minute and 480 ticks a beat, program 74
// (a recorder in TimGM6mb, which holds a steady pitch in FluidSynth) on channels 0 and 1.
struct Event {
    uint32_t tick;  // absolute
    enum Kind { On, Off, Bend, Control } kind;
    int channel, a, b;  // key or bend value or controller, and the controller's value
};

Event on(uint32_t tick, int ch, int key) { return {tick, Event::On, ch, key, 0}; }
Event off(uint32_t tick, int ch, int key) { return {tick, Event::Off, ch, key, 0}; }
Event bend(uint32_t tick, int ch, int value) { return {tick, Event::Bend, ch, value, 0}; }
Event control(uint32_t tick, int ch, int number, int value) { return {tick, Event::Control, ch, number, value}; }

constexpr double kSecondsPerTick = 0.5 / 480;

Bytes fixture(std::vector<Event> events) {
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.tick < y.tick; });
    TrackBuilder t;
    t.program(0, 0, 74).program(0, 1, 74);
    uint32_t now = 0;
    for (const Event& e : events) {
        const uint32_t delta = e.tick - now;
        now = e.tick;
        switch (e.kind) {
            case Event::On:
                t.on(delta, e.channel, e.a);
                break;
            case Event::Off:
                t.off(delta, e.channel, e.a);
                break;
            case Event::Bend:
                t.bend(delta, e.channel, e.a);
                break;
            case Event::Control:
                t.control(delta, e.channel, e.a, e.b);
                break;
        }
    }
    return smf(0, 480, {t.end(480)});
}

// RPN 0 set to a range of semitones and cents on channel ch at tick.
std::vector<Event> rangeat(uint32_t tick, int ch, int semitones, int cents = 0) {
    return {control(tick, ch, 101, 0), control(tick, ch, 100, 0), control(tick, ch, 6, semitones),
            control(tick, ch, 38, cents)};
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a General MIDI synthesiser bends by: the wheel's share of the range.
double bendcents(int value, double rangecents) { return (value - 8192) / 8192.0 * rangecents; }

// A note held under a bend that does not change while it sounds.
struct Held {
    const char* what;
    std::vector<Event> events;  // the measured note is the file's last
    int key;
    double cents;       // the bend the file puts on it
    double fluidsynth;  // the bend FluidSynth takes from the file, before its 127/128
    bool delayed;       // the note starts after its row's first tick
};

std::vector<Held> heldnotes() {
    return {
        {"two semitones up from the note-on",
         {bend(0, 0, 16383), on(0, 0, 72), off(960, 0, 72)},
         72,
         bendcents(16383, 200),
         bendcents(16383, 200),
         false},
        {"a quarter tone up, set a beat before the note",
         {bend(0, 0, 10240), on(480, 0, 76), off(1440, 0, 76)},
         76,
         50,
         50,
         false},
        {"a semitone and a quarter down", {bend(0, 0, 3072), on(0, 0, 79), off(960, 0, 79)}, 79, -125, -125, false},
        {"two semitones down", {bend(0, 0, 0), on(0, 0, 74), off(960, 0, 74)}, 74, -200, -200, false},
        {"a range of 12 semitones from RPN 0",
         rangeat(0, 0, 12) + std::vector<Event>{bend(0, 0, 14000), on(240, 0, 72), off(1200, 0, 72)}, 72,
         bendcents(14000, 1200), bendcents(14000, 1200), false},
        // FluidSynth takes the semitones of a range and leaves its cents aside.
        {"a range of 2 semitones and 50 cents, coarse and fine",
         rangeat(0, 0, 2, 50) + std::vector<Event>{bend(0, 0, 16383), on(240, 0, 77), off(1200, 0, 77)}, 77,
         bendcents(16383, 250), bendcents(16383, 200), false},
        // 492 ticks lies on no row at any rows setting: the note waits for a tick of its
        // row, and so does the rest of its bend.
        {"a quarter tone up on a delayed note",
         {bend(0, 0, 10240), on(492, 0, 74), off(1452, 0, 74)},
         74,
         50,
         50,
         true},
        // Every note starts from its own pitch: the bend has to be put on the second too.
        // Here and below the notes lie a beat apart, so that the first one's release has faded.
        {"the second of two notes under one bend",
         {bend(0, 0, 12800), on(0, 0, 72), off(480, 0, 72), on(960, 0, 81), off(1920, 0, 81)},
         81,
         bendcents(12800, 200),
         bendcents(12800, 200),
         false},
        {"another channel's note, not bent",
         {bend(0, 0, 16383), on(0, 0, 72), off(480, 0, 72), on(960, 1, 76), off(1920, 1, 76)},
         76,
         0,
         0,
         false},
    };
}

// The stretch of a row where the pitch holds still whatever slide the row has: its last
// tick, less a quarter of a millisecond at either end (the players change the pitch on
// a tick's first sample). Fine slides move the pitch on the row's first tick and per-tick
// slides on every later one, so the last tick holds the pitch the row ends at. A tick
// lasts about 10 ms here: the fixtures' notes lie high enough for the meter to read
// them within a cent in that time.
std::pair<double, double> lasttick(const report::Walk& walk, size_t row) {
    const double tick = 2.5 / walk.rowbpm[row];
    const double end = row + 1 < walk.rowstart.size() ? walk.rowstart[row + 1] : walk.duration;
    return {end - tick + 0.00025, end - 0.00025};
}

// The two players' libraries, which differ in how some slides take a parameter.
const struct Player {
    const char* name;
    std::vector<float> (*render)(const Bytes& xm, double seconds);
} kPlayers[] = {{"libopenmpt", openmptrender}, {"libxmp", xmprender}};

// Held notes sound at the bent pitch the MIDI file asks for in both players, measured
// from 0.3 s after the note starts (the rest of a bend on a delayed note waits for the
// next row) to a tenth of a second before its release, and, but for a delayed note,
// already on the last tick of its first row.
TEST(GmPitch, HeldNotesAtTheBentPitch) {
    for (const Held& c : heldnotes()) {
        const Gm g = convertgm(fixture(c.events));
        ASSERT_FALSE(g.walk.notes.empty()) << c.what;
        const report::Note& w = g.walk.notes.back();
        EXPECT_EQ(w.tick > 0, c.delayed) << c.what << ": the note starts on tick " << int(w.tick);
        const double want = midihz(c.key) * std::pow(2, c.cents / 1200);
        for (const Player& p : kPlayers) {
            const std::vector<float> x = p.render(g.xm, g.walk.duration);
            const double f = fundamentalhz(x, kRenderRate, w.on + 0.3, w.off - 0.1, 100, 2000);
            EXPECT_NEAR(centsfrom(f, want), 0, 10)
                << c.what << ", " << p.name << ": " << f << " Hz, " << want << " Hz wanted";
            std::printf("[ held ] %s, %s: %+.2f cents", c.what, p.name, centsfrom(f, want));
            if (!c.delayed) {
                const auto first = lasttick(g.walk, w.row);
                const double f1 = fundamentalhz(x, kRenderRate, first.first, first.second, want / 1.2, want * 1.5);
                EXPECT_NEAR(centsfrom(f1, want), 0, 10)
                    << c.what << ", " << p.name << ": " << f1 << " Hz in the first row";
                std::printf(", %+.2f cents in the first row", centsfrom(f1, want));
            }
            std::printf("\n");
        }
    }
}

const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Why FluidSynth cannot play the fixtures here; "" when it can.
std::string nofluidsynth() {
    if (!onpath("fluidsynth")) return "fluidsynth is not installed";
    if (access(kTimGM6mb, R_OK) != 0) return std::string(kTimGM6mb) + " is not installed";
    return "";
}

// FluidSynth's render of the MIDI file through TimGM6mb, both sides mixed, at
// kRenderRate, with reverb and chorus off; empty when it fails.
std::vector<float> fluidsynthmono(const Bytes& midi) {
    Scratch dir("gmpitchfs");
    if (!writefile(dir.path("song.mid"), midi)) return {};
    const std::string cmd = "fluidsynth -ni -q -R 0 -C 0 -g 1 -r " + std::to_string(kRenderRate) +
                            " -O s16 -T raw -F '" + dir.path("song.raw") + "' '" + kTimGM6mb + "' '" +
                            dir.path("song.mid") + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    const Bytes raw = readfile(dir.path("song.raw"));
    bytes::Reader r(raw.data(), raw.size());
    std::vector<float> x(raw.size() / 4);
    for (float& v : x) {
        const int left = static_cast<int16_t>(r.u16le()), right = static_cast<int16_t>(r.u16le());
        v = static_cast<float>((left + right) / 65536.0);
    }
    return x;
}

// FluidSynth's bend: its wheel modulator is worth 12700 cents at a range of 128
// semitones, so it reaches 127/128 of the bend the file asks for (2 cents short of
// two semitones).
double fluidsynthcents(double cents) { return cents * 127 / 128; }

// FluidSynth plays each held fixture through TimGM6mb at the pitch the file asks for
// (the recorder's sample is 3 cents sharp of its key): the MIDI values mean what the
// conversion takes them to mean. The module then sounds within 10 cents of FluidSynth.
TEST(GmPitch, HeldNotesAsFluidSynthPlaysThem) {
    const std::string why = nofluidsynth();
    if (!why.empty()) GTEST_SKIP() << why;
    for (const Held& c : heldnotes()) {
        const Bytes midi = fixture(c.events);
        const std::vector<float> fs = fluidsynthmono(midi);
        ASSERT_FALSE(fs.empty()) << c.what << ": FluidSynth rendered nothing";
        const Event& note =
            *std::find_if(c.events.rbegin(), c.events.rend(), [](const Event& e) { return e.kind == Event::On; });
        const double on = note.tick * kSecondsPerTick;
        const double theirs = fundamentalhz(fs, kRenderRate, on + 0.3, on + 0.9, 100, 2000);
        ASSERT_GT(theirs, 0) << c.what;
        const double fromfile = centsfrom(theirs, midihz(c.key) * std::pow(2, fluidsynthcents(c.fluidsynth) / 1200));
        EXPECT_NEAR(fromfile, 0, 10) << c.what << ": FluidSynth plays " << theirs << " Hz";
        std::printf("[ held ] %s: FluidSynth %+.2f cents from its bend of the file", c.what, fromfile);
        if (c.fluidsynth != c.cents) {  // the two bend differently on purpose
            std::printf("\n");
            continue;
        }

        const Gm g = convertgm(midi);
        ASSERT_FALSE(g.walk.notes.empty()) << c.what;
        const report::Note& w = g.walk.notes.back();
        const double ours =
            fundamentalhz(openmptrender(g.xm, g.walk.duration), kRenderRate, w.on + 0.3, w.off - 0.1, 100, 2000);
        ASSERT_GT(ours, 0) << c.what;
        EXPECT_NEAR(centsfrom(ours, theirs), 0, 10)
            << c.what << ": the module plays " << ours << " Hz, FluidSynth " << theirs << " Hz";
        std::printf(", the module %+.2f cents from FluidSynth\n", centsfrom(ours, theirs));
    }
}

// A note under a bend that moves while it sounds, in many small steps.
struct Ramp {
    const char* what;
    int key;
    uint32_t on, off;                             // the note's ticks
    int range;                                    // semitones, from RPN 0 at the start
    std::vector<std::pair<uint32_t, int>> bends;  // (tick, value)
};

// The bend values shape(0..1) gives at every `every` ticks from `from` to `to`.
template <typename Shape>
std::vector<std::pair<uint32_t, int>> steps(uint32_t from, uint32_t to, uint32_t every, Shape shape) {
    std::vector<std::pair<uint32_t, int>> out;
    for (uint32_t t = from; t <= to; t += every)
        out.push_back({t, 8192 + static_cast<int>(std::lround(shape(double(t - from) / (to - from))))});
    return out;
}

std::vector<std::pair<uint32_t, int>> operator+(std::vector<std::pair<uint32_t, int>> a,
                                                const std::vector<std::pair<uint32_t, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Ramp> ramps() {
    const auto up = [](double s) { return 8191 * s; };
    const auto down = [](double s) { return 8191 * (1 - s); };
    const auto vibrato = [](double s) { return 2048 * std::sin(2 * kPi * 8 * s); };  // a quarter tone either way
    return {
        {"two semitones up over two beats in 48 steps, and back", 69, 0, 2400, 2,
         steps(240, 1200, 20, up) + steps(1220, 2160, 20, down)},
        // A note-on on an eighth of a beat gives 8 rows a beat, of six ticks.
        {"the same on rows of six ticks", 67, 60, 2460, 2, steps(300, 1260, 20, up) + steps(1280, 2220, 20, down)},
        {"an octave up over four beats with a range of 12", 69, 0, 2400, 12, steps(240, 2160, 20, up)},
        // A note-on on a sixteenth of a beat gives rows of three ticks, eight to a cycle.
        {"a vibrato four times a second in steps of 10 ticks", 72, 30, 2430, 2, steps(270, 2190, 10, vibrato)},
    };
}

Bytes fixture(const Ramp& r) {
    std::vector<Event> events{on(r.on, 0, r.key), off(r.off, 0, r.key)};
    if (r.range != 2) events = rangeat(0, 0, r.range) + events;
    for (const auto& b : r.bends) events.push_back(bend(b.first, 0, b.second));
    return fixture(events);
}

// The lowest and the highest bend in cents the file plays from `from` to `to` seconds.
std::pair<double, double> bendspan(const Ramp& r, double from, double to) {
    double value = 8192, lo = 1e9, hi = -1e9;
    for (const auto& b : r.bends) {
        const double t = b.first * kSecondsPerTick;
        if (t > to) break;
        if (t > from) lo = std::min(lo, value), hi = std::max(hi, value);
        value = b.second;
    }
    lo = std::min(lo, value), hi = std::max(hi, value);
    return {bendcents(static_cast<int>(lo), r.range * 100), bendcents(static_cast<int>(hi), r.range * 100)};
}

// How far cents lies outside span.
double outside(double cents, std::pair<double, double> span) {
    return std::max({0.0, span.first - cents, cents - span.second});
}

// Row by row while the bend moves, the module sounds in both players within 10 cents of
// a pitch the MIDI file plays during that row: a row spans up to 37 cents of the octave
// ramp, and which of its pitches a row takes is the conversion's choice. The module's
// pitch counts from its own unbent key (the square of the test bank is 1.9 cents flat
// of the file's), so that the bend alone is measured.
TEST(GmPitch, BendsFollowedRowByRow) {
    for (const Ramp& r : ramps()) {
        const Gm g = convertgm(fixture(r));
        ASSERT_EQ(g.walk.notes.size(), 1u) << r.what;
        const report::Note& w = g.walk.notes[0];
        const double unbent = squarehz(r.key - 11);
        const auto whole = bendspan(r, 0, 1e9);
        const double low = unbent * std::pow(2, whole.first / 1200) / 1.2;
        const double high = unbent * std::pow(2, whole.second / 1200) * 1.2;
        for (const Player& p : kPlayers) {
            const std::vector<float> x = p.render(g.xm, g.walk.duration);
            double worst = 0, first = 1e9, last = 0;
            size_t measured = 0;
            for (size_t row = w.row + 1; row + 1 < g.walk.rowstart.size() && g.walk.rowstart[row + 1] <= w.off; ++row) {
                const auto window = lasttick(g.walk, row);
                const double f = fundamentalhz(x, kRenderRate, window.first, window.second, low, high);
                if (f <= 0) {
                    ADD_FAILURE() << r.what << ", " << p.name << ": no pitch in row " << row;
                    continue;
                }
                // A millisecond either side for the module's clock, within a tenth of a tick of the file's.
                const auto span = bendspan(r, g.walk.rowstart[row] - 0.001, window.second + 0.00125);
                const double miss = outside(centsfrom(f, unbent), span);
                EXPECT_LE(miss, 10) << r.what << ", " << p.name << ": row " << row << " at " << g.walk.rowstart[row]
                                    << " s plays " << centsfrom(f, unbent) << " cents, the file " << span.first
                                    << " to " << span.second;
                worst = std::max(worst, miss);
                first = std::min(first, window.first), last = std::max(last, window.second);
                ++measured;
            }
            // Every row of the note was measured: the windows reach from its first rows to its last.
            EXPECT_LT(first, w.on + 0.3) << r.what << ", " << p.name;
            EXPECT_GT(last, w.off - 0.3) << r.what << ", " << p.name;
            std::printf("[ ramp ] %s, %s: %zu rows of %d ticks, %.2f cents outside the file's at worst\n", r.what,
                        p.name, measured, int(g.walk.rowspeed[w.row]), worst);
        }
    }
}

// FluidSynth follows the same bends through TimGM6mb, measured in 15 ms windows every
// sixteenth of a beat, within 10 cents of its 127/128 of a bend the file plays in that
// window or the 3 ms before it (it takes a bend on its next block of 64 samples).
TEST(GmPitch, BendsAsFluidSynthPlaysThem) {
    const std::string why = nofluidsynth();
    if (!why.empty()) GTEST_SKIP() << why;
    for (const Ramp& r : ramps()) {
        const std::vector<float> fs = fluidsynthmono(fixture(r));
        ASSERT_FALSE(fs.empty()) << r.what << ": FluidSynth rendered nothing";
        const double key = midihz(r.key);
        const auto whole = bendspan(r, 0, 1e9);
        const double low = key * std::pow(2, whole.first / 1200) / 1.2;
        const double high = key * std::pow(2, whole.second / 1200) * 1.2;
        double worst = 0;
        size_t measured = 0;
        for (double a = r.on * kSecondsPerTick + 0.2; a + 0.015 < r.off * kSecondsPerTick - 0.1; a += 0.03125) {
            const double f = fundamentalhz(fs, kRenderRate, a, a + 0.015, low, high);
            if (f <= 0) {
                ADD_FAILURE() << r.what << ": no pitch at " << a << " s";
                continue;
            }
            auto span = bendspan(r, a - 0.003, a + 0.015);
            span = {fluidsynthcents(span.first), fluidsynthcents(span.second)};
            const double miss = outside(centsfrom(f, key), span);
            EXPECT_LE(miss, 10) << r.what << ": at " << a << " s FluidSynth plays " << centsfrom(f, key)
                                << " cents, the file " << span.first << " to " << span.second;
            worst = std::max(worst, miss);
            ++measured;
        }
        EXPECT_GT(measured, 60u) << r.what;
        std::printf("[ ramp ] %s: FluidSynth %zu windows, %.2f cents outside the file's at worst\n", r.what, measured,
                    worst);
    }
}

}  // namespace
