// General MIDI mode, the mix: loudness from velocity, volume (CC7) and expression (CC11)
// on the General MIDI curve, panning (CC10) and the sustain pedal (CC64), heard in
// libopenmpt's render of the converted module and, for the loudness steps and the
// panning, compared with FluidSynth playing the same file through the same SoundFont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/xmlayout.h"
#include "e2e/render.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"

using namespace testsupport;

namespace {

const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// Reed Organ: in TimGM6mb a looped tone that holds its level within 0.2 dB, so every
// step of a held note measures the mix and not the instrument's envelope.
constexpr int kProgram = 20;
constexpr uint16_t kDivision = 480;  // at the default 120 beats a minute: 960 ticks a second

// One MIDI event of a fixture, at a time in seconds, on channel 0.
struct Event {
    double at;
    enum Kind { On, Off, Control } kind;
    int a, b;  // key and velocity, or controller and value
};

// The file ends at `until` seconds, or a beat after its last event when that is later.
Bytes fixture(std::vector<Event> events, double until = 0) {
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.at < y.at; });
    TrackBuilder t;
    t.program(0, 0, kProgram);
    uint32_t now = 0;
    for (const Event& e : events) {
        const uint32_t tick = static_cast<uint32_t>(std::lround(e.at * 2 * kDivision));
        const uint32_t delta = tick - now;
        now = tick;
        if (e.kind == Event::On) t.on(delta, 0, e.a, e.b);
        if (e.kind == Event::Off) t.off(delta, 0, e.a);
        if (e.kind == Event::Control) t.control(delta, 0, e.a, e.b);
    }
    const uint32_t last = static_cast<uint32_t>(std::lround(until * 2 * kDivision));
    return smf(0, kDivision, {t.end(std::max<uint32_t>(kDivision, last > now ? last - now : 0))});
}

Event on(double at, int velocity = 127) { return {at, Event::On, 60, velocity}; }
Event off(double at) { return {at, Event::Off, 60, 0}; }
Event cc(double at, int number, int value) { return {at, Event::Control, number, value}; }

// The module written by --gm at 8 rows a beat (a row is 62.5 ms) with the bank in bankdir.
Bytes convertgm(const Bytes& midi, const std::string& bankdir) {
    Scratch dir("gmmix");
    EXPECT_TRUE(writefile(dir.path("song.mid"), midi));
    RunOptions o;
    o.args = {"--gm", "-y", "-r", "8", "-b", bankdir, dir.path("song.mid"), dir.path("song.xm")};
    RunResult r = runprogram(PELOMAR_EXE, dir.dir, "", o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return readfile(dir.path("song.xm"));
}

// The default test bank, whose instruments are a square wave held at full volume by a
// sustained envelope; a key-off fades it out in about half a second.
std::string squarebank(const Scratch& dir) {
    BankPlan plan = defaultbank();
    for (auto& x : plan.xis) bytes::put16le(x.second.data() + xi::kFadeout, 0x800);
    return writebank(dir.path("bank"), plan);
}

std::string timbank(const Scratch& dir) {
    RunResult r = runprogram(PELOMAR_BANK_EXE, dir.dir, "", RunOptions{{"--sf2", kTimGM6mb, dir.path("tim")}});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.path("tim");
}

double curve(int value) { return 40 * std::log10(value / 127.0); }

// A held note (or notes) whose level is measured in windows, each expected at a level
// in dB relative to the first window.
struct Window {
    double from, to, db;
};
struct LevelCase {
    const char* name;
    std::vector<Event> events;
    std::vector<Window> windows;
};

std::vector<LevelCase> levelcases() {
    std::vector<LevelCase> cases;
    {
        // CC7 steps a second apart under one note; each measured from 0.3 s after its change.
        LevelCase c{"CC7 steps", {cc(0, 7, 127), on(0), off(4)}, {}};
        const int steps[] = {127, 90, 64, 32};
        for (int k = 0; k < 4; ++k) {
            if (k) c.events.push_back(cc(k, 7, steps[k]));
            c.windows.push_back({k + 0.3, k + 0.9, curve(steps[k])});
        }
        cases.push_back(c);
    }
    {
        // CC11 falls by 4 on every row from 1 s: one row a value, each measured inside its row.
        LevelCase c{"CC11 ramp", {cc(0, 7, 127), cc(0, 11, 127), on(0)}, {{0.3, 0.9, 0}}};
        double t = 1;
        for (int v = 123; v >= 43; v -= 4, t += 0.0625) {
            c.events.push_back(cc(t, 11, v));
            c.windows.push_back({t + 0.012, t + 0.055, curve(v)});
        }
        c.events.push_back(off(t + 0.5));
        cases.push_back(c);
    }
    {
        // Reset all controllers (CC121) returns expression to 127 and keeps the volume.
        LevelCase c{"CC121", {cc(0, 7, 90), cc(0, 11, 64), on(0), cc(1, 121, 0), off(2)}, {}};
        c.windows = {{0.3, 0.9, 0}, {1.3, 1.9, -curve(64)}};
        cases.push_back(c);
    }
    {
        // Three notes of velocities 127, 64, 32.
        LevelCase c{"velocities", {cc(0, 7, 127)}, {}};
        const int velocities[] = {127, 64, 32};
        for (int k = 0; k < 3; ++k) {
            c.events.push_back(on(k, velocities[k]));
            c.events.push_back(off(k + 0.9));
            c.windows.push_back({k + 0.3, k + 0.8, curve(velocities[k])});
        }
        cases.push_back(c);
    }
    return cases;
}

// Each window's level against the first window's, in dB, of the render mixed to mono.
std::vector<double> steps(const Stereo& s, const std::vector<Window>& windows) {
    const std::vector<float> m = mono(s);
    std::vector<double> out;
    for (const Window& w : windows) out.push_back(rmsdb(m, w.from, w.to) - rmsdb(m, windows[0].from, windows[0].to));
    return out;
}

// The largest gap between two lists of steps.
double worstgap(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst;
}

// A line a window, for the failure message: its start, the curve's level and each render's.
std::string table(const LevelCase& c, const std::vector<std::vector<double>>& renders, const char* names) {
    std::string out = std::string("from s, dB: curve, ") + names + "\n";
    char line[96];
    for (size_t k = 0; k < c.windows.size(); ++k) {
        std::snprintf(line, sizeof line, "%.4f %7.2f", c.windows[k].from, c.windows[k].db);
        out += line;
        for (const std::vector<double>& r : renders) {
            std::snprintf(line, sizeof line, " %7.2f", r[k]);
            out += line;
        }
        out += "\n";
    }
    return out;
}

std::vector<double> curveof(const LevelCase& c) {
    std::vector<double> out;
    for (const Window& w : c.windows) out.push_back(w.db);
    return out;
}

double seconds(const LevelCase& c) { return c.windows.back().to + 1; }

// Rendered by libopenmpt, every step of a held note under CC7 and CC11 and every note of
// a velocity plays at 40 log10(value / 127) dB against the first, within 1.5 dB; so
// does the step that CC121 makes.
TEST(GmMix, LoudnessFollowsTheGeneralMidiCurve) {
    Scratch dir("gmmixcurve");
    const std::string bank = squarebank(dir);
    for (const LevelCase& c : levelcases()) {
        SCOPED_TRACE(c.name);
        const Stereo s = openmptstereo(convertgm(fixture(c.events), bank), seconds(c));
        ASSERT_GE(s.left.size(), static_cast<size_t>(c.windows.back().to * kRenderRate));
        const std::vector<double> got = steps(s, c.windows);
        EXPECT_LE(worstgap(got, curveof(c)), 1.5) << table(c, {got}, "module");
        std::printf("%s: %zu steps, the module within %.2f dB of the curve\n", c.name, got.size(),
                    worstgap(got, curveof(c)));
    }
}

// The same fixtures through a bank made from TimGM6mb and through FluidSynth with
// TimGM6mb itself: FluidSynth's steps lie on the curve (the curve is the synthesiser's
// own) and the module's steps lie within 1.5 dB of FluidSynth's.
TEST(GmMix, LoudnessStepsMatchFluidSynthWithTheSameSoundFont) {
    const std::string missing = fluidsynthmissing(kTimGM6mb);
    if (!missing.empty()) GTEST_SKIP() << missing;
    Scratch dir("gmmixfluid");
    const std::string bank = timbank(dir);
    for (const LevelCase& c : levelcases()) {
        SCOPED_TRACE(c.name);
        const Bytes midi = fixture(c.events);
        const Stereo ours = openmptstereo(convertgm(midi, bank), seconds(c));
        std::string why;
        const Stereo theirs = fluidsynthrender(midi, kTimGM6mb, &why);
        ASSERT_FALSE(theirs.empty()) << why;
        ASSERT_GE(ours.left.size(), static_cast<size_t>(c.windows.back().to * kRenderRate));
        ASSERT_GE(theirs.left.size(), static_cast<size_t>(c.windows.back().to * kRenderRate));
        const std::vector<double> a = steps(ours, c.windows), b = steps(theirs, c.windows);
        EXPECT_LE(worstgap(b, curveof(c)), 1.5) << "FluidSynth off the curve\n"
                                                << table(c, {a, b}, "module, FluidSynth");
        EXPECT_LE(worstgap(a, b), 1.5) << "the module off FluidSynth\n" << table(c, {a, b}, "module, FluidSynth");
        std::printf("%s: %zu steps, FluidSynth within %.2f dB of the curve, the module within %.2f dB of FluidSynth\n",
                    c.name, a.size(), worstgap(b, curveof(c)), worstgap(a, b));
    }
}

// Panning (CC10) windows: one side at least 20 dB above the other, the right way round,
// or both even.
struct PanWindow {
    double from, to;
    int side;  // -1 left louder, +1 right louder, 0 even
};

void expectpanned(const Stereo& s, const std::vector<PanWindow>& windows, const char* who) {
    ASSERT_GE(s.left.size(), static_cast<size_t>(windows.back().to * kRenderRate)) << who;
    for (const PanWindow& w : windows) {
        const double l = rmsdb(s.left, w.from, w.to), r = rmsdb(s.right, w.from, w.to);
        ASSERT_TRUE(std::isfinite(std::max(l, r))) << who << ": silent from " << w.from << " s";
        const double d = std::clamp(r - l, -60.0, 60.0);  // one side may be silent
        std::printf("%s from %.1f s: right minus left %+.1f dB\n", who, w.from, d);
        if (w.side == 0) {
            EXPECT_NEAR(d, 0, 1) << who << ": from " << w.from << " s";
        } else {
            EXPECT_GE(w.side * d, 20) << who << ": from " << w.from << " s, right minus left " << d << " dB";
        }
    }
}

// The module through libopenmpt, and FluidSynth with TimGM6mb where it is installed.
void expectpannedboth(const std::vector<Event>& events, const std::vector<PanWindow>& windows) {
    Scratch dir("gmmixpan");
    const Bytes midi = fixture(events, windows.back().to + 0.5);
    expectpanned(openmptstereo(convertgm(midi, squarebank(dir)), windows.back().to + 0.5), windows, "module");
    const std::string missing = fluidsynthmissing(kTimGM6mb);
    if (!missing.empty()) GTEST_SKIP() << "FluidSynth half: " << missing;
    std::string why;
    const Stereo fluid = fluidsynthrender(midi, kTimGM6mb, &why);
    ASSERT_FALSE(fluid.empty()) << why;
    expectpanned(fluid, windows, "FluidSynth");
}

// Hard left (CC10 0) and hard right (127) on new notes and on a held note that moves;
// the centre (64) even.
TEST(GmMix, HardLeftAndHardRightAreTwentyDecibelsApart) {
    expectpannedboth({cc(0, 10, 0), on(0), off(0.9), cc(1, 10, 127), on(1), off(1.9), cc(2, 10, 64), on(2), off(2.9),
                      cc(3, 10, 127), on(3), cc(4, 10, 0), off(5)},
                     {{0.2, 0.8, -1}, {1.2, 1.8, +1}, {2.2, 2.8, 0}, {3.2, 3.9, +1}, {4.2, 4.9, -1}});
}

// Notes shorter than a row, whose release falls in their own row, keep the panning that
// a single CC10 before them gave.
TEST(GmMix, ShortNotesKeepThePanningOfASingleCC10) {
    std::vector<Event> e = {cc(0, 10, 0), cc(1, 10, 127)};
    for (double t = 0; t < 1.9; t += 0.25) {
        e.push_back(on(t));
        e.push_back(off(t + 0.03));
    }
    expectpannedboth(e, {{0, 0.95, -1}, {1.2, 2, +1}});
}

// While CC64 is at 64 or above a released note keeps sounding at its level; it stops
// soon after the later of its release and the pedal's lift. All notes off (CC123) and
// all sound off (CC120) end a note that is still held down.
TEST(GmMix, SustainPedalHoldsReleasesUntilItLifts) {
    struct Case {
        const char* name;
        std::vector<Event> events;  // the note starts at 0.5 s
        double end;                 // when it must stop sounding
    } cases[] = {
        {"held past the release until the lift", {cc(0.25, 64, 127), off(1), cc(2.5, 64, 0)}, 2.5},
        {"64 is down", {cc(0.25, 64, 64), off(1), cc(2.5, 64, 0)}, 2.5},
        {"63 is up", {cc(0.25, 64, 63), off(1), cc(2.5, 64, 0)}, 1},
        {"lifted before the release: the release counts", {cc(0.25, 64, 127), cc(0.75, 64, 0), off(1.5)}, 1.5},
        {"pressed after the release holds nothing", {off(1), cc(1.25, 64, 127), cc(2.5, 64, 0)}, 1},
        {"all notes off", {cc(1, 123, 0), off(2.5)}, 1},
        {"all sound off", {cc(1, 120, 0), off(2.5)}, 1},
    };
    Scratch dir("gmmixpedal");
    const std::string bank = squarebank(dir);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Event> events = k.events;
        events.push_back(on(0.5));
        const std::vector<float> m = mono(openmptstereo(convertgm(fixture(events, k.end + 2), bank), k.end + 2));
        ASSERT_GE(m.size(), static_cast<size_t>((k.end + 1.5) * kRenderRate));
        const double held = rmsdb(m, 0.7, 0.95);
        ASSERT_TRUE(std::isfinite(held));
        EXPECT_NEAR(rmsdb(m, k.end - 0.3, k.end - 0.05), held, 1.5) << "sounding until " << k.end << " s";
        EXPECT_LT(rmsdb(m, k.end + 1.0, k.end + 1.5), held - 40) << "silent a second after " << k.end << " s";
    }
}

}  // namespace
