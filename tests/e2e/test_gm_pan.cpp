// Panning heard from a note's first tick: the built program's module rendered in stereo
// by libopenmpt, a note delayed inside its row on a channel panned by CC10.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"

using namespace testsupport;

namespace {

constexpr int kRate = 48000;

// Interleaved left/right samples of up to seconds of the module; empty when it does not load.
std::vector<float> stereorender(const Bytes& xm, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate) * 2);
    openmpt_module* mod = openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr);
    if (!mod) return {};
    size_t got = 0;
    while (got < out.size() / 2) {
        const size_t n = openmpt_module_read_interleaved_float_stereo(mod, kRate, out.size() / 2 - got,
                                                                      out.data() + 2 * got);
        if (n == 0) break;
        got += n;
    }
    openmpt_module_destroy(mod);
    out.resize(2 * got);
    return out;
}

Bytes convert(const Bytes& midi, const std::string& rows, const BankPlan& bank = defaultbank()) {
    Scratch dir("gmpan");
    writebank(dir.dir, bank);
    EXPECT_TRUE(writefile(dir.path("song.mid"), midi));
    RunOptions o;
    o.args = {"--gm", "-y", "-r", rows, "-b", dir.dir, dir.path("song.mid"), dir.path("song.xm")};
    const RunResult r = runprogram(PELOMAR_EXE, dir.dir, "", o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return readfile(dir.path("song.xm"));
}

// A sound starting 10 ticks into a row of 125 ms at leftright, the left-to-right level
// over its first 20 ms (infinite: nothing on the right).
void expectpanned(const std::vector<float>& pcm, double leftright, double tolerance, const std::string& name) {
    const struct {
        std::string name;
        double leftright, tolerance;
    } k{name, leftright, tolerance};
    ASSERT_FALSE(pcm.empty()) << k.name;
    // The note's onset: the first frame past a tenth of its peak, on either side.
    float peak = 0;
    for (float v : pcm) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.f) << k.name;
    size_t start = pcm.size() / 2;
    for (size_t i = 0; i < pcm.size() / 2 && start == pcm.size() / 2; ++i)
        if (std::fabs(pcm[2 * i]) > 0.1 * peak || std::fabs(pcm[2 * i + 1]) > 0.1 * peak) start = i;
    ASSERT_LT(start, pcm.size() / 2) << k.name;
    EXPECT_NEAR(start / double(kRate), 10 / 192.0, 0.01) << k.name << ": delayed to its tick";
    double left = 0, right = 0;
    for (size_t i = start; i < start + static_cast<size_t>(0.02 * kRate) && i < pcm.size() / 2; ++i) {
        left += double(pcm[2 * i]) * pcm[2 * i];
        right += double(pcm[2 * i + 1]) * pcm[2 * i + 1];
    }
    ASSERT_GT(left + right, 0) << k.name;
    if (std::isinf(k.leftright)) {
        EXPECT_EQ(right, 0) << k.name << ": left " << left;
    } else {
        EXPECT_NEAR(std::sqrt(left / right), k.leftright, k.tolerance) << k.name;
    }
}

TEST(GmPanRender, ADelayedNoteOnAPannedChannelIsWhereCc10PutsItFromItsFirstTick) {
    const struct Case {
        const char* name;
        int cc10;          // -1: the file sets none
        double leftright;  // the wanted left-to-right level over the note's first 20 ms
        double tolerance;
    } cases[] = {
        {"HardLeft", 0, INFINITY, 0},
        {"HardRight", 127, 0, 0.1},  // 254, not 255: a trace on the left
        {"Centre", 64, 1, 0.01},
        {"NoCc10", -1, 1, 0.01},  // the bank's own panning: the centre
    };
    for (const Case& k : cases) {
        // Tempo 120, 4 rows a quarter note: the note at tick 10 of a row of 24 holds a
        // note delay, and its row lasts 125 ms.
        TrackBuilder t;
        if (k.cc10 >= 0) t.control(0, 0, 10, k.cc10);
        t.on(10, 0, 60, 127).off(200, 0, 60).end(0);
        const std::vector<float> pcm = stereorender(convert(smf(0, 96, {t}), "4"), 1.0);
        expectpanned(pcm, k.leftright, k.tolerance, k.name);
    }
}

TEST(GmPanRender, ADelayedDrumHitOnAPannedChannel10IsWhereCc10PutsItFromItsFirstTick) {
    // Key 36 sits in the middle of its kit, where CC10 moves it as it moves a melodic note.
    BankPlan bank = defaultbank();
    bank.kits = "Sample Kit File\nkit 0 Kit\n36 DRUM 64 128\n";
    bank.xis.push_back({"DRUM.XI", makexi("drum", 1)});
    const struct Case {
        const char* name;
        int cc10;  // -1: the file sets none
        double leftright;
        double tolerance;
    } cases[] = {
        {"HardLeft", 0, INFINITY, 0},
        {"HardRight", 127, 0, 0.1},
        {"Centre", 64, 1, 0.01},
        {"NoCc10", -1, 1, 0.01},
    };
    for (const Case& k : cases) {
        TrackBuilder t;
        if (k.cc10 >= 0) t.control(0, 9, 10, k.cc10);
        t.on(10, 9, 36, 127).off(200, 9, 36).end(0);
        const std::vector<float> pcm = stereorender(convert(smf(0, 96, {t}), "4", bank), 1.0);
        expectpanned(pcm, k.leftright, k.tolerance, std::string("drum ") + k.name);
    }
}

}  // namespace
