// SoundFont banks: zones turned into tuned, looped and enveloped samples over the
// keymap, the layer a key keeps, damaged SoundFonts refused, and whole banks.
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

// One preset on program 0 playing one looped sine: 64-point cycles, recorded at
// 22050 Hz as key 69, 20 cents flat.
SfFixture sinefont() {
    SfFixture f;
    for (int i = 0; i < 2048 + 46; ++i)
        f.points.push_back(i < 2048 ? static_cast<int16_t>(20000 * std::sin(i * 2 * M_PI / 64)) : 0);
    f.samples.push_back({"sine", 0, 2048, 256, 1280, 22050, 69, -20});
    f.instruments.push_back({{{{bankbuild::sf2::kKeyRange, range(0, 127)},
                               {bankbuild::sf2::kSampleModes, 1},
                               {bankbuild::sf2::kSampleId, 0}}}});
    f.presets.push_back({0, {{{{bankbuild::sf2::kInstrument, 0}}}}});
    return f;
}

// The bank of the SoundFont at path, written into dir as pelomar-bank writes it.
std::string sf2bank(const std::string& path, const std::string& dir, bankbuild::Bank& b) {
    bankbuild::Writer w(dir);
    std::string err = bankbuild::sf2::makebank(path, w, b);
    return err.empty() ? w.commit(b) : err;
}

std::string convertfixture(const SfFixture& f, bank::XiInstrument& ins, size_t preset = 0) {
    bankbuild::sf2::SoundFont sf;
    std::string err = bankbuild::sf2::parse(f.build(), sf);
    if (!err.empty()) return err;
    return bankbuild::sf2::convert(sf, preset, ins);
}

TEST(SoundFont, ZoneBecomesATunedLoopedSample) {
    SfFixture f = sinefont();
    // 6 dB of attenuation and a pan to the right at instrument level.
    f.instruments[0][0].gens.insert(f.instruments[0][0].gens.begin(),
                                    {{bankbuild::sf2::kAttenuation, 60}, {bankbuild::sf2::kPan, 250}});
    bank::XiInstrument ins;
    ASSERT_EQ(convertfixture(f, ins), "");
    XiView v;
    const Bytes x = bank::encodexi(ins);
    ASSERT_EQ(xiproblem(x, v), "");
    ASSERT_EQ(v.samples.size(), 1u);
    const XiSampleView& s = v.samples[0];
    EXPECT_EQ(s.relnote, 7);
    EXPECT_EQ(s.finetune, 72);
    // Loop in bytes; the data ends with the loop, as XM never plays past it.
    EXPECT_EQ(s.type, 0x10 | 1);
    EXPECT_EQ(s.loopstart, 2u * 256);
    EXPECT_EQ(s.looplength, 2u * 1024);
    EXPECT_EQ(s.length, 2u * 1280);
    EXPECT_EQ(s.pan, 128 + 64);
    EXPECT_EQ(s.volume, 64);
    EXPECT_EQ(v.name.substr(0, 8), "Preset 0");
    // The attenuation is in the data: half the amplitude.
    const std::vector<int16_t> d = frames(x, v, 0);
    EXPECT_NEAR(*std::max_element(d.begin(), d.end()), 20000 * std::pow(10, -60 / 200.0), 2);
}

// Several zones: each key plays its zone's sample, keys outside every zone the
// nearest one's, and no more than 16 samples however many zones there are.
TEST(SoundFont, ZonesSpreadOverTheKeymapWithinSixteenSamples) {
    SfFixture f = sinefont();
    f.instruments[0].clear();
    // 24 zones of 4 keys from key 20, each its own sample with its own root.
    for (int z = 0; z < 24; ++z) {
        f.samples.push_back({"z" + std::to_string(z), 0, 2048, 256, 1280, 22050, static_cast<uint8_t>(22 + 4 * z), 0});
        f.instruments[0].push_back({{{bankbuild::sf2::kKeyRange, range(20 + 4 * z, 23 + 4 * z)},
                                     {bankbuild::sf2::kSampleModes, 1},
                                     {bankbuild::sf2::kSampleId, static_cast<uint16_t>(z + 1)}}});
    }
    bank::XiInstrument ins;
    ASSERT_EQ(convertfixture(f, ins), "");
    XiView v;
    ASSERT_EQ(xiproblem(bank::encodexi(ins), v), "");
    ASSERT_EQ(v.samples.size(), 16u);
    auto at = [&](int key) { return v.samples[v.keymap[key - 12]].name; };
    // The 16 zones nearest middle C keep their samples: 28..91 (zones 2..17).
    EXPECT_EQ(at(60), "z10");
    EXPECT_EQ(at(28), "z2");
    EXPECT_EQ(at(91), "z17");
    // Keys of dropped zones and keys below every zone go to the nearest kept root.
    EXPECT_EQ(at(12), "z2");
    EXPECT_EQ(at(24), "z2");
    EXPECT_EQ(at(107), "z17");
}

// Volume envelopes from the SoundFont's delay, attack, hold, decay, sustain and
// release, drawn for 50 ticks a second.
TEST(SoundFont, VolumeEnvelopeFollowsTheZone) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, uint16_t>> gens;
        std::vector<std::pair<int, int>> points;
        int sustain;
        int fadeout;
    };
    const Case cases[] = {
        // A piano: 1 s hold, 17.5 s decay to silence, 1.04 s release.
        {"piano",
         {{bankbuild::sf2::kHoldVol, 0},
          {bankbuild::sf2::kDecayVol, 4955},
          {bankbuild::sf2::kSustainVol, 1000},
          {bankbuild::sf2::kReleaseVol, 68}},
         {{0, 64}, {50, 64}, {102, 32}, {155, 16}, {207, 8}, {260, 4}, {312, 2}, {365, 1}, {925, 0}},
         -1,
         3151},
        // An organ-like swell: 0.5 s attack to a full sustain, a release too short
        // for a fadeout, so a point after the sustain falls to silence.
        {"swell",
         {{bankbuild::sf2::kAttackVol, static_cast<uint16_t>(-1200)},
          {bankbuild::sf2::kReleaseVol, static_cast<uint16_t>(-6000)}},
         {{0, 0}, {25, 64}, {26, 0}},
         1,
         4095},
        // A delay, then a decay to -20 dB that holds.
        {"delayed",
         {{bankbuild::sf2::kDelayVol, 0},
          {bankbuild::sf2::kDecayVol, 0},
          {bankbuild::sf2::kSustainVol, 200},
          {bankbuild::sf2::kReleaseVol, 1200}},
         {{0, 0}, {50, 0}, {51, 64}, {53, 32}, {56, 16}, {59, 8}, {60, 6}},
         6,
         1638},
    };
    for (const Case& c : cases) {
        SfFixture f = sinefont();
        auto& gens = f.instruments[0][0].gens;
        gens.insert(gens.begin(), c.gens.begin(), c.gens.end());
        bank::XiInstrument ins;
        ASSERT_EQ(convertfixture(f, ins), "") << c.what;
        XiView v;
        ASSERT_EQ(xiproblem(bank::encodexi(ins), v), "") << c.what;
        EXPECT_EQ(v.volpoints, c.points) << c.what;
        EXPECT_EQ(v.sustain, c.sustain) << c.what;
        EXPECT_EQ(v.fadeout, c.fadeout) << c.what;
    }
}

// Layers that every key starts together, one sample each.
struct Layer {
    const char* name;
    uint16_t type;  // 1 mono, 2 right, 4 left
    int attenuation;
    int pan = 0;
};
SfFixture layeredfont(const std::vector<Layer>& layers) {
    SfFixture f = sinefont();
    f.samples.clear();
    f.instruments[0].clear();
    for (const Layer& l : layers) {
        f.samples.push_back({l.name, 0, 2048, 256, 1280, 22050, 69, 0, l.type});
        f.instruments[0].push_back({{{bankbuild::sf2::kKeyRange, range(0, 127)},
                                     {bankbuild::sf2::kPan, static_cast<uint16_t>(l.pan)},
                                     {bankbuild::sf2::kAttenuation, static_cast<uint16_t>(l.attenuation)},
                                     {bankbuild::sf2::kSampleModes, 1},
                                     {bankbuild::sf2::kSampleId, static_cast<uint16_t>(f.samples.size() - 1)}}});
    }
    return f;
}

// Of the layers a key starts, the instrument keeps one: the left half of a stereo
// pair, and the loudest of several layers.
TEST(SoundFont, LayeredZonesKeepTheLoudestLeftSample) {
    struct Case {
        std::vector<Layer> layers;
        const char* kept;
    };
    const Case cases[] = {
        {{{"right", 2, 0}, {"left", 4, 0}}, "left"},
        {{{"left", 4, 0}, {"right", 2, 0}}, "left"},
        {{{"octave", 1, 390}, {"organ", 1, 130}}, "organ"},
        {{{"first", 1, 100}, {"second", 1, 100}}, "first"},
        {{{"loud right", 2, 0}, {"quiet left", 4, 300}}, "quiet left"},
    };
    for (const Case& c : cases) {
        bank::XiInstrument ins;
        ASSERT_EQ(convertfixture(layeredfont(c.layers), ins), "");
        ASSERT_EQ(ins.samples.size(), 1u);
        EXPECT_EQ(ins.samples[0].name, c.kept);
    }
}

// The kept layer plays where the key's layers sound together: a pair panned to both
// sides (stereo halves, or mono samples as some fonts hold them) is centred.
TEST(SoundFont, LayersPanTogether) {
    struct Case {
        std::vector<Layer> layers;
        int xmpan;
    };
    const Case cases[] = {
        {{{"left", 1, 0, -500}, {"right", 1, 0, 500}}, 128},    // mono samples panned apart
        {{{"left", 4, 0, -500}, {"right", 2, 0, 500}}, 128},    // a stereo pair
        {{{"left", 1, 0, -500}, {"right", 1, 60, 500}}, 86},    // the right one 6 dB down: weights 1 and 1/2
        {{{"left", 1, 0, -500}}, 0},                            // one layer keeps its own pan
        {{{"loud", 1, 0, 250}, {"quiet", 1, 100, 250}}, 192},
    };
    for (const Case& c : cases) {
        bank::XiInstrument ins;
        ASSERT_EQ(convertfixture(layeredfont(c.layers), ins), "");
        ASSERT_EQ(ins.samples.size(), 1u);
        EXPECT_EQ(ins.samples[0].pan, c.xmpan) << c.layers.size() << " layers, first pan " << c.layers[0].pan;
    }
}

// Damaged SoundFonts are refused with a message naming what is wrong.
TEST(SoundFont, DamagedFilesAreRefused) {
    const Bytes good = sinefont().build();
    SfFixture wrongtype = sinefont();
    wrongtype.form = "sfbx";
    SfFixture pastdata = sinefont();
    pastdata.samples[0].end = static_cast<uint32_t>(pastdata.points.size() + 10);
    SfFixture badzone = sinefont();
    badzone.presets[0].second[0].gens[0].second = 5;  // instrument 5 of 1
    SfFixture badsample = sinefont();
    badsample.instruments[0][0].gens.back().second = 9;  // sample 9 of 1
    // Found by fuzzing: a tuning this far off once overflowed the relative note.
    SfFixture untunable = sinefont();
    untunable.samples[0].rate = 0xFFFFFFF0u;
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "empty"},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), "truncated"},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 6), "truncated"},
        {"wrong RIFF type", wrongtype.build(), "not a SoundFont"},
        {"sample past the data", pastdata.build(), "past the end of the sample data"},
        {"missing instrument", badzone.build(), "instrument that does not exist"},
        {"missing sample", badsample.build(), "sample that does not exist"},
        {"not RIFF", hex("4D 54 68 64 00 00 00 06 00 01 00 02 01 E0"), "not a RIFF"},
        {"tuned past every note", untunable.build(), "cannot be played right"},
    };
    Scratch dir("badsf2");
    for (const Case& c : cases) {
        const std::string path = dir.path("bad.sf2");
        ASSERT_TRUE(writefile(path, c.file));
        bankbuild::Bank b;
        const std::string err = sf2bank(path, dir.path("bank"), b);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_FALSE(exists(dir.path("bank"))) << c.what;
    }
    ASSERT_TRUE(writefile(dir.path("good.sf2"), good));
    bankbuild::Bank b;
    EXPECT_EQ(sf2bank(dir.path("good.sf2"), dir.path("bank"), b), "");
}

// Programs the SoundFont lacks play their family's preset; programs whose presets
// come out the same share one entry.
TEST(SoundFont, MissingAndIdenticalProgramsShareEntries) {
    SfFixture f = sinefont();
    f.presets.push_back({9, f.presets[0].second});  // same zones as program 0
    f.samples.push_back({"other", 0, 2048, 0, 64, 44100, 60, 0});
    f.instruments.push_back({{{{bankbuild::sf2::kKeyRange, range(0, 127)},
                               {bankbuild::sf2::kSampleModes, 1},
                               {bankbuild::sf2::kSampleId, 1}}}});
    f.presets.push_back({17, {{{{bankbuild::sf2::kInstrument, 1}}}}});
    Scratch dir("sharesf2");
    ASSERT_TRUE(writefile(dir.path("f.sf2"), f.build()));
    bankbuild::Bank b;
    ASSERT_EQ(sf2bank(dir.path("f.sf2"), dir.path("bank"), b), "");
    EXPECT_EQ(b.alias[0], 0);
    EXPECT_EQ(b.alias[9], 0) << "same instrument as program 0";
    EXPECT_EQ(b.alias[17], 17);
    EXPECT_EQ(b.alias[5], 0) << "family 0-7 has only program 0";
    EXPECT_EQ(b.alias[20], 17) << "family 16-23 has only program 17";
    EXPECT_EQ(b.alias[40], 0) << "a family without presets plays the first program";
    EXPECT_EQ(b.entries[9].record, "") << "an entry no program plays has no file";
    expectconverterreads(b, dir.path("bank"));
    expectwellformed(dir.path("bank"));
}

TEST(SoundFont, GeneralMidiSoundFontMakesAWellFormedBank) {
    if (!exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    Scratch dir("timbank");
    bankbuild::Bank b;
    ASSERT_EQ(sf2bank(kTimGM6mb, dir.dir, b), "");
    expectconverterreads(b, dir.dir);
    expectwellformed(dir.dir);
    EXPECT_EQ(b.entries[0].name.substr(0, 5), "Piano") << b.entries[0].name;
    // Several samples per instrument where the presets have several zones.
    int multi = 0;
    for (int p = 0; p < 128; ++p) {
        XiView v;
        ASSERT_EQ(xiproblem(readfile(dir.path("SAMPLES/" + b.entries[b.alias[p]].record + ".XI")), v), "") << p;
        multi += v.samples.size() > 1;
    }
    EXPECT_GT(multi, 32);
    EXPECT_EQ(readfile(dir.path("SAMPLES/00.XI")),
              readfile(dir.path("SAMPLES/" + b.entries[b.alias[0]].record + ".XI")))
        << "the default plays as program 0";
}

}  // namespace
