// General MIDI mode, drums: channel 10 converted with -g plays the bank's kit. Rendered
// by libopenmpt and compared with FluidSynth playing the same MIDI file through the same
// SoundFont; read back by both players; and the classic conversion left untouched.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/midibuilder.h"
#include "e2e/render.h"
#include "support/run.h"
#include "support/xmdump.h"

using namespace testsupport;

namespace {

constexpr int kRate = kRenderRate;
const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Kick, snare, closed hat and crash, one a second from 0.5 s, with program 0 on
// channel 10 (120 beats a minute, 480 ticks a beat).
const int kHits[] = {36, 38, 42, 49};
Bytes kitfixture() {
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 9, 0);
    uint32_t gap = 480;
    for (int key : kHits) {
        t.on(gap, 9, key, 110).off(240, 9, key);
        gap = 960 - 240;
    }
    return smf(0, 480, {t.end(1920)});
}

struct Converted {
    RunResult run;
    Bytes xm;
    XmModule m;
};

Converted convert(const Bytes& midi, const std::string& bank, const std::vector<std::string>& options) {
    Converted c;
    Scratch dir("gmdrums");
    EXPECT_TRUE(writefile(dir.path("song.mid"), midi));
    std::vector<std::string> args = options;
    for (const char* a : {"-y", "-b"}) args.push_back(a);
    args.push_back(bank);
    args.push_back("song.mid");
    c.run = runprogram(PELOMAR_EXE, dir.dir, "", RunOptions{args});
    EXPECT_EQ(c.run.status, 0) << c.run.out;
    c.xm = readfile(dir.path("song.xm"));
    EXPECT_EQ(parsexm(c.xm, c.m), "");
    return c;
}

// FluidSynth's rendering (reverb and chorus off), mixed to mono; empty on failure.
std::vector<float> fluidrender(const Bytes& midi, const std::string& sf2) { return mono(fluidsynthrender(midi, sf2)); }

// The first sample past a tenth of the loudest one between `from` and 0.3 s later.
size_t onset(const std::vector<float>& x, double from) {
    const size_t a = static_cast<size_t>(from * kRate), b = std::min(x.size(), a + kRate * 3 / 10);
    float peak = 0;
    for (size_t i = a; i < b; ++i) peak = std::max(peak, std::fabs(x[i]));
    for (size_t i = a; i < b; ++i)
        if (std::fabs(x[i]) > 0.1f * peak) return i;
    return a;
}

// Spectral centroid in Hz of the 4096 samples from `at`, Hann-windowed.
double centroid(const std::vector<float>& x, size_t at) {
    const size_t n = 4096;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = at + i < x.size() ? x[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n)) : 0.0;
    // In-place radix-2 FFT.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> v = 1;
            for (size_t k = 0; k < len / 2; ++k, v *= w) {
                const std::complex<double> p = a[i + k], q = a[i + k + len / 2] * v;
                a[i + k] = p + q;
                a[i + k + len / 2] = p - q;
            }
        }
    }
    double num = 0, den = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double e = std::norm(a[k]);
        num += e * k * kRate / n;
        den += e;
    }
    return den > 0 ? num / den : 0;
}

// Level in 10 ms frames over the 200 ms from `at`, each relative to the loudest frame.
std::vector<double> envelope(const std::vector<float>& x, size_t at) {
    std::vector<double> e;
    for (int f = 0; f < 20; ++f) {
        double s = 0;
        for (size_t i = at + f * kRate / 100; i < at + (f + 1) * kRate / 100 && i < x.size(); ++i) s += x[i] * x[i];
        e.push_back(std::sqrt(s));
    }
    const double peak = *std::max_element(e.begin(), e.end());
    for (double& v : e) v = peak > 0 ? v / peak : 0;
    return e;
}

struct Hit {
    double centroid;
    std::vector<double> env;
};

std::vector<Hit> hits(const std::vector<float>& x) {
    std::vector<Hit> out;
    for (size_t i = 0; i < std::size(kHits); ++i) {
        const size_t at = onset(x, 0.5 + i - 0.02);
        out.push_back({centroid(x, at), envelope(x, at)});
    }
    return out;
}

// Kick below snare below hat, and the crash above the snare.
void expectkitorder(const std::vector<Hit>& h, const std::string& what) {
    EXPECT_LT(h[0].centroid, h[1].centroid) << what << ": kick and snare";
    EXPECT_LT(h[1].centroid, h[2].centroid) << what << ": snare and closed hat";
    EXPECT_LT(h[1].centroid, h[3].centroid) << what << ": snare and crash";
    EXPECT_GT(h[2].centroid, 4 * h[0].centroid) << what << ": the hat's energy lies far above the kick's";
}

std::string bankfrom(const std::string& sf2, const std::string& dir) {
    RunResult r = runprogram(PELOMAR_BANK_EXE, dir, "", RunOptions{{"--sf2", sf2, dir}});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
}

// Measures, per hit, from its onset (first sample past a tenth of its peak): the
// spectral centroid of 4096 samples (85 ms), and the level in 10 ms frames over
// 200 ms, normalised to its loudest frame. Thresholds: centroids within a factor of
// 1.35 (XM has no filters, so converted hits may be brighter than FluidSynth's; the
// closed hat came out 1.22 times as bright), and no envelope frame more than 0.15
// away from FluidSynth's (0.08 at most was seen).
TEST(GmDrums, KitFromSoundFontSoundsLikeFluidSynth) {
    if (access(kTimGM6mb, R_OK) != 0) GTEST_SKIP() << kTimGM6mb << " is not installed";
    if (!onpath("fluidsynth")) GTEST_SKIP() << "fluidsynth is not installed";
    Scratch bank("timkit");
    bankfrom(kTimGM6mb, bank.dir);
    const Bytes midi = kitfixture();
    Converted c = convert(midi, bank.dir, {"--gm"});
    const std::vector<float> ours = openmptrender(c.xm, 5.0), theirs = fluidrender(midi, kTimGM6mb);
    ASSERT_GE(ours.size(), static_cast<size_t>(3.9 * kRate));
    ASSERT_GE(theirs.size(), static_cast<size_t>(3.9 * kRate));
    const std::vector<Hit> a = hits(ours), b = hits(theirs);
    expectkitorder(a, "libopenmpt");
    expectkitorder(b, "FluidSynth");
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string what = "key " + std::to_string(kHits[i]);
        const double ratio = a[i].centroid / b[i].centroid;
        EXPECT_TRUE(ratio > 1 / 1.35 && ratio < 1.35) << what << ": centroid " << a[i].centroid << " Hz against "
                                                    << b[i].centroid << " Hz";
        double worst = 0;
        for (size_t f = 0; f < a[i].env.size(); ++f) worst = std::max(worst, std::fabs(a[i].env[f] - b[i].env[f]));
        EXPECT_LT(worst, 0.15) << what << ": onset envelopes differ";
        std::printf("key %d: centroid %.0f Hz (FluidSynth %.0f Hz), envelope differs by at most %.2f\n", kHits[i],
                    a[i].centroid, b[i].centroid, worst);
    }
}

TEST(GmDrums, SynthesisedKitOrdersItsHitsAsAKit) {
    Converted c = convert(kitfixture(), PELOMAR_BANK_DIR, {"-g"});
    const std::vector<float> x = openmptrender(c.xm, 5.0);
    ASSERT_GE(x.size(), static_cast<size_t>(3.9 * kRate));
    const std::vector<Hit> h = hits(x);
    expectkitorder(h, "synthesised kit");
    for (size_t i = 0; i < h.size(); ++i) std::printf("key %d: centroid %.0f Hz\n", kHits[i], h[i].centroid);
}

// Melody on channel 1 and every General MIDI drum key once on channel 10.
Bytes drumsandmelody() {
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0).program(0, 1, 33).program(0, 9, 0);
    for (int key = 35; key <= 81; ++key) {
        t.on(key == 35 ? 0 : 48, 9, key, 100);
        if (key % 4 == 0) t.on(0, 0, 60 + key % 12).on(0, 1, 36 + key % 12);
        t.off(24, 9, key);
        if (key % 4 == 0) t.off(0, 0, 60 + key % 12).off(0, 1, 36 + key % 12);
    }
    return smf(0, 96, {t.end()});
}

TEST(GmDrums, PlayersLoadDrumsMelodyAndBannerWithEverySampleDeclared) {
    Converted c = convert(drumsandmelody(), PELOMAR_BANK_DIR, {"--gm"});
    // 47 keys of the synthesised kit: 16, 16 and 15 samples; then piano, bass and the banner.
    ASSERT_EQ(c.m.instruments, 3 + 2 + 12);
    int declared = 0;
    for (const XmInstrument& i : c.m.instrs) declared += i.nsamples;
    EXPECT_EQ(c.m.instrs[0].nsamples, 16);
    EXPECT_EQ(c.m.instrs[2].nsamples, 15);
    EXPECT_EQ(c.m.instrs[0].name, "Standard 35-50        ");
    EXPECT_NE(c.run.out.find("Saving instrument #1 (drum kit 0 Standard: keys 35-50)..."), std::string::npos)
        << c.run.out;
    EXPECT_NE(c.run.out.find("Saving instrument #4 (Acoustic Grand Piano)..."), std::string::npos) << c.run.out;

    openmpt_module* mod = openmpt_module_create_from_memory2(c.xm.data(), c.xm.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(openmpt_module_get_num_instruments(mod), c.m.instruments);
    EXPECT_EQ(openmpt_module_get_num_samples(mod), declared);
    openmpt_module_destroy(mod);

    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, c.xm.data(), static_cast<long>(c.xm.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    EXPECT_EQ(info.mod->ins, c.m.instruments);
    EXPECT_EQ(info.mod->smp, declared);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.mod->xxi[i].nsm, c.m.instrs[i].nsamples) << "instrument " << i + 1;
    xmp_release_module(ctx);
    xmp_free_context(ctx);

    // Every drum cell names a drum instrument and plays its key unchanged; no drum key-off.
    int drumcells = 0;
    for (const auto* row : c.m.songrows())
        for (const XmCell& cell : *row) {
            if (cell.instrument >= 1 && cell.instrument <= 3) {
                ++drumcells;
                EXPECT_GE(cell.note + 11, 35);
                EXPECT_LE(cell.note + 11, 81);
            }
        }
    EXPECT_EQ(drumcells, 47);
}

// 34 crashes a row (12.5 ms) apart, each released at once: a hit ignores its note-off,
// rings on, and once 32 channels ring the oldest hit is the one cut.
TEST(GmDrums, HitsAreOneShotAndTheOldestIsCut) {
    TrackBuilder t;
    t.tempo(0, 100000).program(0, 9, 0);
    for (int i = 0; i < 34; ++i) t.on(i ? 6 : 0, 9, 49, 100).off(6, 9, 49);
    const Bytes midi = smf(0, 96, {t.end()});
    Converted c = convert(midi, PELOMAR_BANK_DIR, {"--gm", "-r", "8"});
    ASSERT_EQ(c.m.channels, 32);
    const auto rows = c.m.songrows();
    for (int i = 0; i < 34; ++i) {
        const int channel = i < 32 ? i : i - 32;
        EXPECT_EQ(rows.at(i)->at(channel).note, 49 - 11) << "hit " << i;
    }
    for (const auto* row : rows)
        for (const XmCell& cell : *row) EXPECT_NE(cell.note, 97) << "a key-off";
    // The classic conversion plays each crash on one channel and keys it off.
    Converted classic = convert(midi, PELOMAR_BANK_DIR, {});
    EXPECT_EQ(classic.m.channels, 2);
}

// Channel 10's last program picks the kit, the standard one when the bank lacks it;
// transposition moves the melody but never the drums.
TEST(GmDrums, KitFollowsTheProgramAndIgnoresTransposition) {
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 9, 25).on(0, 9, 36).on(0, 0, 60).off(48, 9, 36).off(0, 0, 60);
    Converted c = convert(smf(0, 96, {t.end()}), PELOMAR_BANK_DIR, {"-g", "-t", "2"});
    EXPECT_NE(c.run.err.find("Warning: the bank has no drum kit 25; kit 0 (Standard) plays it.\n"), std::string::npos)
        << c.run.err;
    ASSERT_EQ(c.m.instruments, 1 + 1 + 12);
    const auto& row = c.m.pats.at(0).cells[0];
    bool drum = false, melody = false;
    for (const XmCell& cell : row) {
        if (cell.instrument == 1) drum = cell.note == 36 - 11;
        if (cell.instrument == 2) melody = cell.note == 60 + 24 - 11;
    }
    EXPECT_TRUE(drum && melody) << hexbytes(row[0].packed) << " | " << hexbytes(row[1].packed);
}

// A bank without kits: one warning, and channel 10 converted as melodic.
// Without -g a bank's kits change nothing.
TEST(GmDrums, ClassicConversionIsUntouched) {
    Scratch nokits("nokits");
    for (const char* f : {"smpalias.dat", "smpname.dat", "samples.dat", "SAMPLES"})
        ASSERT_EQ(symlink((std::string(PELOMAR_BANK_DIR) + "/" + f).c_str(), nokits.path(f).c_str()), 0);
    const Bytes midi = drumsandmelody();
    Converted classic = convert(midi, PELOMAR_BANK_DIR, {});
    Converted without = convert(midi, nokits.dir, {});
    Converted gm = convert(midi, nokits.dir, {"-g"});
    EXPECT_EQ(classic.xm, without.xm);
    // The General MIDI mode then plays channel 10 as any channel: its keys as notes of
    // its program (0, as on channel 0; channel 1 plays 33), no kit instruments.
    EXPECT_EQ(gm.m.instruments, 2 + 12);
    std::set<int> played;
    for (const auto* row : gm.m.songrows())
        for (const XmCell& cell : *row)
            if (cell.instrument == 1) played.insert(cell.note);
    for (int key = 35; key <= 81; ++key) EXPECT_EQ(played.count(key - 11), 1u) << "key " << key;
    const std::string warning = "Warning: the sample bank has no drum kit file (smpkits.dat); channel 10 plays its "
                                "programs as on any channel.\n";
    EXPECT_EQ(gm.run.err, warning);
    EXPECT_EQ(gm.run.out.find("Warning"), std::string::npos) << gm.run.out;
}

TEST(GmDrums, DamagedKitsAreReported) {
    Scratch bank("damagedkits");
    for (const char* f : {"smpalias.dat", "smpname.dat", "samples.dat", "SAMPLES"})
        ASSERT_EQ(symlink((std::string(PELOMAR_BANK_DIR) + "/" + f).c_str(), bank.path(f).c_str()), 0);
    Scratch dir("damagedrun");
    ASSERT_TRUE(writefile(dir.path("song.mid"), kitfixture()));
    auto run = [&](const std::string& kitfile) {
        writefile(bank.path("smpkits.dat"), Bytes(kitfile.begin(), kitfile.end()));
        return runprogram(PELOMAR_EXE, dir.dir, "", RunOptions{{"-g", "-y", "-b", bank.dir, "song.mid"}});
    };
    RunResult r = run("Sample Kit File\nkit 0 Standard\n36 KIT0001 64\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Error in sample kit file SMPKITS.DAT, line 3: a key line is: key record volume panning"),
              std::string::npos)
        << r.err;
    // A key whose file is missing stays silent and says so; the other keys play.
    r = run("Sample Kit File\nkit 0 Standard\n36 NOFILE 64 128\n38 KIT0003 64 128\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("Warning: drum key 36 of kit Standard: SAMPLES\\NOFILE.XI is missing; its notes are left out."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Saving instrument #1 (drum kit 0 Standard: keys 38)"), std::string::npos) << r.out;
}

}  // namespace
