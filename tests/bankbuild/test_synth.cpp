// The synthesised bank: read by the converter, every instrument well formed and its own,
// envelopes and loops that fit each family, and a drum kit of one-shot sounds.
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

TEST(SynthBank, IsReadByTheConverterAndEveryInstrumentIsWellFormed) {
    Scratch dir("synthbank");
    const bankbuild::Bank b = bankbuild::synth::makebank();
    ASSERT_EQ(bankbuild::write(b, dir.dir), "");
    expectconverterreads(b, dir.dir);
    expectwellformed(dir.dir);
    EXPECT_EQ(listdir(dir.dir + "/SAMPLES").size(), 129u + 47) << "128 entries, 00.XI and a sound per drum key";
    // Names as the General MIDI list has them.
    EXPECT_EQ(b.entries[0].name, "Acoustic Grand Piano");
    EXPECT_EQ(b.entries[40].name, "Violin");
    EXPECT_EQ(b.entries[127].name, "Gunshot");
}

TEST(SynthBank, IsTheSameOnEveryRunAndEveryProgramSoundsItsOwn) {
    const bankbuild::Bank a = bankbuild::synth::makebank(), b = bankbuild::synth::makebank();
    std::map<Bytes, int> seen;
    for (int p = 0; p < 128; ++p) {
        EXPECT_EQ(a.entries[p].xi, b.entries[p].xi) << "program " << p << " differs between runs";
        const Bytes body(a.entries[p].xi.begin() + 43, a.entries[p].xi.end());  // all but the name
        auto [it, fresh] = seen.insert({body, p});
        EXPECT_TRUE(fresh) << "programs " << it->second << " and " << p << " are the same instrument";
    }
}

// Sounds that last while the key is held wait at a sustain point and loop every
// sample; struck and plucked sounds die away by themselves.
TEST(SynthBank, EnvelopesFitHowEachFamilySounds) {
    const std::vector<int> sustained = {16, 19, 21, 22, 40, 42, 48, 52, 56, 60,
                                        65, 68, 71, 73, 78, 80, 81, 89, 91, 121};
    const std::vector<int> dying = {0,  1,  6,  8,  11, 12, 13,  14,  24,  25,  28,
                                    32, 33, 36, 45, 46, 47, 105, 108, 112, 115, 116};
    for (int p : sustained) {
        XiView v;
        ASSERT_EQ(xiproblem(bank::encodexi(bankbuild::synth::instrument(p)), v), "") << p;
        ASSERT_GE(v.sustain, 0) << bankbuild::synth::gmname(p) << " has no sustain point";
        EXPECT_GE(v.volpoints[static_cast<size_t>(v.sustain)].second, 32)
            << bankbuild::synth::gmname(p) << " sustains too quietly";
        EXPECT_GT(v.fadeout, 0) << bankbuild::synth::gmname(p) << " never ends after a key-off";
        for (const XiSampleView& s : v.samples)
            EXPECT_TRUE(s.type & 3) << bankbuild::synth::gmname(p) << " sample " << s.name;
    }
    for (int p : dying) {
        XiView v;
        ASSERT_EQ(xiproblem(bank::encodexi(bankbuild::synth::instrument(p)), v), "") << p;
        EXPECT_EQ(v.volpoints.back().second, 0) << bankbuild::synth::gmname(p) << " does not die away";
        EXPECT_GT(v.volpoints.back().first, 10) << bankbuild::synth::gmname(p) << " stops at once";
        EXPECT_GT(v.fadeout, 0) << bankbuild::synth::gmname(p);
    }
}

// A loop that jumps at its seam clicks on every pass: the step from a loop's last
// frame back to its first is no bigger than the steps inside it.
TEST(SynthBank, LoopsJoinWithoutAClick) {
    for (int p = 0; p < 128; ++p) {
        const Bytes x = bank::encodexi(bankbuild::synth::instrument(p));
        XiView v;
        ASSERT_EQ(xiproblem(x, v), "") << p;
        for (size_t s = 0; s < v.samples.size(); ++s) {
            if (!(v.samples[s].type & 3)) continue;
            const std::vector<int16_t> d = frames(x, v, s);
            const size_t a = v.samples[s].loopstart / 2, b = a + v.samples[s].looplength / 2;
            int inside = 0;
            for (size_t i = a + 1; i < b; ++i) inside = std::max(inside, std::abs(d[i] - d[i - 1]));
            EXPECT_LE(std::abs(d[a] - d[b - 1]), inside + 2)
                << bankbuild::synth::gmname(p) << ", sample " << v.samples[s].name;
        }
    }
}

// Zero crossings a second over the first 0.1 s: how high a sound sits.
double crossings(const bankbuild::synth::DrumSound& d) {
    const size_t n = std::min(d.data.size(), static_cast<size_t>(0.1 * d.rate));
    int count = 0;
    for (size_t i = 1; i < n; ++i) count += (d.data[i - 1] < 0) != (d.data[i] < 0);
    return count / (n / d.rate);
}

// The synthesised standard kit: every General MIDI drum key 35..81 on a sound of its
// own, played at its natural pitch by its key's note and out to its end whatever the
// key-off does. Program 118 is a pitched synth drum again.
TEST(SynthBank, KitHasAOneShotSoundOfItsOwnForEveryDrumKey) {
    const bankbuild::Bank b = bankbuild::synth::makebank();
    ASSERT_EQ(b.kits.kits.size(), 1u);
    const bank::kits::Kit& kit = b.kits.kits[0];
    EXPECT_EQ(kit.program, 0);
    ASSERT_EQ(kit.keys.size(), 47u);
    const std::vector<bankbuild::synth::DrumSound> sounds = bankbuild::synth::kitsounds();
    std::set<std::string> records;
    std::set<std::vector<int16_t>> datas;
    for (size_t i = 0; i < kit.keys.size(); ++i) {
        const bank::kits::Key& key = kit.keys[i];
        EXPECT_EQ(key.key, 35 + i);
        records.insert(key.record);
        datas.insert(sounds[i].data);
        Bytes x;
        for (const auto& f : b.kitfiles)
            if (f.first == key.record) x = f.second;
        XiView v;
        ASSERT_EQ(xiproblem(x, v, {key.key - 11}), "") << "key " << int(key.key);
        ASSERT_EQ(v.samples.size(), 1u);
        EXPECT_EQ(v.samples[0].type & 3, 0) << "key " << int(key.key) << " loops";
        EXPECT_EQ(v.sustain, -1);
        EXPECT_EQ(v.fadeout, 0);
        // Note key - 11 plays the sound at the rate it was made at, to a finetune step.
        const double played = 8363 * std::pow(2.0, (key.key - 11 - 49 + v.samples[0].relnote) / 12.0 +
                                                       v.samples[0].finetune / 1536.0);
        EXPECT_NEAR(12 * std::log2(played / sounds[i].rate), 0, 1 / 16.0) << "key " << int(key.key);
    }
    EXPECT_EQ(records.size(), 47u);
    EXPECT_EQ(datas.size(), 47u);
    auto at = [&](int key) { return crossings(sounds[static_cast<size_t>(key - 35)]); };
    EXPECT_LT(at(36), at(38)) << "kick below snare";
    EXPECT_LT(at(38), at(42)) << "snare below closed hat";
    const int toms[] = {41, 43, 45, 47, 48, 50};
    for (size_t t = 1; t < std::size(toms); ++t) EXPECT_LT(at(toms[t - 1]), at(toms[t])) << "tom " << toms[t];
    EXPECT_EQ(bankbuild::synth::kitsounds()[20].data, sounds[20].data) << "the same on every run";

    XiView drum;
    ASSERT_EQ(xiproblem(b.entries[118].xi, drum), "");
    EXPECT_EQ(drum.samples.size(), 1u);
    EXPECT_EQ(b.entries[118].name, "Synth Drum");
}

}  // namespace
