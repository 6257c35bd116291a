// The bank builder: banks the converter's own reader accepts, .XI files that FT2-style
// players read as meant, SoundFont zones turned into tuned and enveloped samples, and
// damaged SoundFonts refused.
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

using namespace testsupport;

namespace {

const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> listdir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- an .XI file as a player reads it, parsed here without the builder's code

struct XiSampleView {
    uint32_t length, loopstart, looplength;
    uint8_t volume, type, pan, reserved;
    int finetune, relnote;
    std::string name;
};
struct XiView {
    std::string name;
    uint8_t keymap[96];
    std::vector<std::pair<int, int>> volpoints;
    int sustain = -1;  // -1 when the sustain flag is off
    uint8_t voltype = 0;
    uint16_t fadeout = 0;
    std::vector<XiSampleView> samples;
};

// What is wrong with x for FT2, OpenMPT, libxmp and the converter's copy; "" when nothing.
// A kit sound's file is played on its keys' notes only (notes not empty).
std::string xiproblem(const Bytes& x, XiView& v, const std::set<int>& notes = {}) {
    bytes::Reader r(x.data(), x.size());
    char sig[21];
    r.copy(sig, 21);
    if (!r.ok() || std::memcmp(sig, "Extended Instrument: ", 21) != 0) return "signature";
    char name[23] = {};
    r.copy(name, 22);
    v.name = name;
    if (r.u8() != 0x1A) return "no 0x1A at 43";
    r.skip(20);
    if (r.u16le() != 0x0102) return "version is not 0x0102";
    r.copy(v.keymap, 96);
    int pts[24];
    for (int& p : pts) p = r.u16le();
    r.skip(48);  // panning envelope
    const int npoints = r.u8();
    r.skip(1);
    const int sustain = r.u8(), loopstart = r.u8(), loopend = r.u8();
    r.skip(3);
    v.voltype = r.u8();
    r.skip(1 + 4);
    v.fadeout = r.u16le();
    uint8_t reserved[22];
    r.copy(reserved, 22);
    const int n = r.u16le();
    if (!r.ok()) return "fixed part cut short";
    for (uint8_t b : reserved)
        if (b) return "bytes 274..295 not zero";

    // The converter counts 1 + the largest keymap byte, bytes of 0x80 and up not raising it.
    int top = 0;
    for (uint8_t b : v.keymap) top = std::max(top, static_cast<int>(static_cast<int8_t>(b)));
    if (n < 1 || n > 16) return "sample count " + std::to_string(n);
    if (top + 1 != n) return "sample count is not 1 + the largest keymap byte";

    if (!(v.voltype & 1)) return "volume envelope off: a key-off would cut the note";
    if (npoints < 1 || npoints > 12) return "volume envelope points";
    for (int p = 0; p < npoints; ++p) {
        v.volpoints.push_back({pts[2 * p], pts[2 * p + 1]});
        if (pts[2 * p + 1] > 64) return "envelope value above 64";
        if (p == 0 ? pts[0] != 0 : pts[2 * p] <= pts[2 * p - 2]) return "envelope ticks do not rise from 0";
    }
    if (v.voltype & 2) {
        if (sustain >= npoints) return "sustain point past the envelope";
        v.sustain = sustain;
    }
    if ((v.voltype & 4) && (loopstart > loopend || loopend >= npoints)) return "envelope loop out of order";

    uint64_t total = 0;
    for (int s = 0; s < n; ++s) {
        XiSampleView sv;
        sv.length = r.u32le();
        sv.loopstart = r.u32le();
        sv.looplength = r.u32le();
        sv.volume = r.u8();
        sv.finetune = static_cast<int8_t>(r.u8());
        sv.type = r.u8();
        sv.pan = r.u8();
        sv.relnote = static_cast<int8_t>(r.u8());
        sv.reserved = r.u8();
        char sname[23] = {};
        r.copy(sname, 22);
        sv.name = sname;
        if (!r.ok()) return "sample headers cut short";
        const std::string which = "sample " + std::to_string(s) + ": ";
        if (sv.finetune % 8 != 0) return which + "finetune not a multiple of 8";
        if (sv.volume > 64) return which + "volume above 64";
        if (sv.reserved != sv.name.size() || sv.reserved == 0xAD) return which + "byte 17 is not the name's length";
        if ((sv.type & 0x10) && (sv.length % 2 || sv.loopstart % 2 || sv.looplength % 2))
            return which + "16-bit sample with an odd byte count";
        if ((sv.type & 3) && (sv.looplength == 0 || uint64_t(sv.loopstart) + sv.looplength > sv.length))
            return which + "loop outside the sample";
        bool used = false;
        for (int k = 0; k < 96; ++k) {
            if (v.keymap[k] != s) continue;
            used = true;
            if (!notes.empty() && !notes.count(k + 1)) continue;
            const int note = k + 1 + sv.relnote;
            if (note < 1 || note > 119) return which + "XM note " + std::to_string(k + 1) + " would be dropped";
        }
        if (!used) return which + "on no key";
        total += sv.length;
        v.samples.push_back(sv);
    }
    if (x.size() != 298 + 40u * n + total) return "file size is not header + sample headers + data";
    return "";
}

// Decoded 16-bit frames of sample s.
std::vector<int16_t> frames(const Bytes& x, const XiView& v, size_t s) {
    size_t at = 298 + 40 * v.samples.size();
    for (size_t i = 0; i < s; ++i) at += v.samples[i].length;
    std::vector<int16_t> out;
    bytes::Reader r(x.data() + at, v.samples[s].length);
    uint16_t sum = 0;
    while (r.remaining() >= 2) out.push_back(static_cast<int16_t>(sum = static_cast<uint16_t>(sum + r.u16le())));
    return out;
}

// Checks the bank b written in dir the way the converter will use it; the .XI
// files against b's where b holds them.
void expectconverterreads(const bankbuild::Bank& b, const std::string& dir) {
    bank::InstrList list;
    ASSERT_EQ(list.load(dir), "");
    for (int p = 0; p < 128; ++p) {
        EXPECT_EQ(list.alias(p), b.alias[p]) << "program " << p;
        EXPECT_STREQ(list.name(p), b.entries[p].name.substr(0, 78).c_str()) << "entry " << p;
    }
    // Every program's .XI is where samples.dat says, found as the converter finds it.
    for (int p = 0; p < 128; ++p) {
        char path[20];
        bank::getfilename(list.dir(), path, b.alias[p]);
        const std::string file = bank::bankfile(list.dir(), path);
        ASSERT_NE(file, "") << path;
        const std::vector<uint8_t>& xi = b.entries[b.alias[p]].xi;
        if (!xi.empty()) {
            EXPECT_EQ(readfile(file), xi) << path;
        }
    }
    EXPECT_NE(bank::bankfile(list.dir(), "SAMPLES\\00.XI"), "");

    // A DOS bank: CR LF line ends throughout, 128 records of 8 bytes.
    for (const char* f : {"smpalias.dat", "smpname.dat"}) {
        const Bytes text = readfile(dir + "/" + f);
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << f << " byte " << i;
            }
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[text.size() - 1], '\n') << f;
    }
    EXPECT_EQ(readfile(dir + "/samples.dat").size(), 1024u);
}

void expectwellformed(const std::string& dir) {
    const std::vector<std::string> files = listdir(dir + "/SAMPLES");
    ASSERT_FALSE(files.empty());
    bank::kits::KitSet set;
    std::string why;
    ASSERT_TRUE(bank::kits::load(dir, set, why));
    ASSERT_EQ(why, "");
    std::map<std::string, std::set<int>> kitnotes;  // file -> the notes its keys play
    for (const bank::kits::Kit& k : set.kits)
        for (const bank::kits::Key& key : k.keys) kitnotes[key.record + ".XI"].insert(key.key - 11);
    for (const std::string& f : files) {
        XiView v;
        EXPECT_EQ(xiproblem(readfile(dir + "/SAMPLES/" + f), v, kitnotes[f]), "") << f;
        for (char c : f) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << f << ": a DOS bank's names are upper case";
    }
}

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
    const std::vector<int> sustained = {16, 19, 21, 22, 40, 42, 48, 52, 56, 60, 65, 68, 71, 73, 78, 80, 81, 89, 91, 121};
    const std::vector<int> dying = {0, 1, 6, 8, 11, 12, 13, 14, 24, 25, 28, 32, 33, 36, 45, 46, 47, 105, 108, 112, 115, 116};
    for (int p : sustained) {
        XiView v;
        ASSERT_EQ(xiproblem(bank::encodexi(bankbuild::synth::instrument(p)), v), "") << p;
        ASSERT_GE(v.sustain, 0) << bankbuild::synth::gmname(p) << " has no sustain point";
        EXPECT_GE(v.volpoints[static_cast<size_t>(v.sustain)].second, 32) << bankbuild::synth::gmname(p) << " sustains too quietly";
        EXPECT_GT(v.fadeout, 0) << bankbuild::synth::gmname(p) << " never ends after a key-off";
        for (const XiSampleView& s : v.samples) EXPECT_TRUE(s.type & 3) << bankbuild::synth::gmname(p) << " sample " << s.name;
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
            EXPECT_LE(std::abs(d[a] - d[b - 1]), inside + 2) << bankbuild::synth::gmname(p) << ", sample " << v.samples[s].name;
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

// ---- tuning

struct TuneCase {
    double rate, root, cents;
    int relnote, finetune;
};

// Relative note and finetune that players measured right (to a finetune step) for
// these rates, root keys and tunings.
TEST(Tuning, MatchesMeasuredSettings) {
    const TuneCase cases[] = {
        {44100, 60, 0, 28, 104}, {22050, 69, 0, 7, 104},   {32000, 60, 0, 23, 32},  {11025, 57, 0, 7, 104},
        {8000, 72, 0, -13, 32},  {22500, 63, -37, 13, 96}, {12000, 48, 25, 18, 64}, {44100, 100, 0, -12, 104},
        {22050, 69, -20, 7, 72}, {12000, 48, 225, 20, 64}, {8363, 60, 0, 0, 0},     {8363, 61, 0, -1, 0},
    };
    for (const TuneCase& c : cases) {
        bank::XiSample s;
        bankbuild::pitch::settune(s, bankbuild::pitch::transpose(c.rate, c.root, c.cents));
        EXPECT_EQ(s.relnote, c.relnote) << c.rate << " Hz, root " << c.root << ", " << c.cents << " cents";
        EXPECT_EQ(s.finetune, c.finetune) << c.rate << " Hz, root " << c.root << ", " << c.cents << " cents";
    }
}

// A sample whose relative note would push the top notes past what FT2 plays is
// resampled an octave at a time; its pitch and loop stay.
TEST(Tuning, SamplesOutOfNoteRangeAreResampled) {
    struct Case {
        double rate;
        int root, lo, hi, octaves;  // XM notes lo..hi; octaves resampled (+ down, - up)
    };
    const Case cases[] = {{48000, 36, 1, 96, 3}, {44100, 60, 1, 91, 0}, {44100, 60, 1, 92, 1}, {4000, 84, 30, 96, -1},
                          {4000, 84, 20, 96, -2}};
    for (const Case& c : cases) {
        bank::XiSample s;
        for (int i = 0; i < 4096; ++i) s.data.push_back(static_cast<int16_t>(10000 * std::sin(i * 2 * M_PI / 64)));
        s.loopstart = 1024;
        s.looplength = 2048;
        const double t = bankbuild::pitch::transpose(c.rate, c.root, 0);
        bankbuild::pitch::settune(s, t);
        const size_t foreseen = bankbuild::pitch::fittedframes(s.relnote, s.data.size(), c.lo, c.hi);
        bankbuild::pitch::fitnotes(s, c.lo, c.hi);
        EXPECT_EQ(foreseen, s.data.size()) << c.rate << "/" << c.root << ": the length the caps are checked on";
        EXPECT_GE(c.lo + s.relnote, 1) << c.rate << "/" << c.root;
        EXPECT_LE(c.hi + s.relnote, 119) << c.rate << "/" << c.root;
        // The same pitch: the transpose drops by 12 semitones per halving.
        const double factor = std::pow(2.0, c.octaves);
        EXPECT_EQ(128 * s.relnote + s.finetune, 8 * std::lround((t - 1536.0 * c.octaves) / 8)) << c.rate;
        EXPECT_NEAR(s.data.size(), 4096 / factor, 1) << c.rate;
        EXPECT_NEAR(s.loopstart, 1024 / factor, 1);
        EXPECT_NEAR(s.looplength, 2048 / factor, 1);
    }
}

// ---- SoundFont fixtures (support/sf2builder.h)

// One preset on program 0 playing one looped sine: 64-point cycles, recorded at
// 22050 Hz as key 69, 20 cents flat.
SfFixture sinefont() {
    SfFixture f;
    for (int i = 0; i < 2048 + 46; ++i)
        f.points.push_back(i < 2048 ? static_cast<int16_t>(20000 * std::sin(i * 2 * M_PI / 64)) : 0);
    f.samples.push_back({"sine", 0, 2048, 256, 1280, 22050, 69, -20});
    f.instruments.push_back({{{{bankbuild::sf2::kKeyRange, range(0, 127)}, {bankbuild::sf2::kSampleModes, 1}, {bankbuild::sf2::kSampleId, 0}}}});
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
        f.instruments[0].push_back(
            {{{bankbuild::sf2::kKeyRange, range(20 + 4 * z, 23 + 4 * z)}, {bankbuild::sf2::kSampleModes, 1}, {bankbuild::sf2::kSampleId, static_cast<uint16_t>(z + 1)}}});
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
         {{bankbuild::sf2::kHoldVol, 0}, {bankbuild::sf2::kDecayVol, 4955}, {bankbuild::sf2::kSustainVol, 1000}, {bankbuild::sf2::kReleaseVol, 68}},
         {{0, 64}, {50, 64}, {102, 32}, {155, 16}, {207, 8}, {260, 4}, {312, 2}, {365, 1}, {925, 0}},
         -1,
         3151},
        // An organ-like swell: 0.5 s attack to a full sustain, a release too short
        // for a fadeout, so a point after the sustain falls to silence.
        {"swell",
         {{bankbuild::sf2::kAttackVol, static_cast<uint16_t>(-1200)}, {bankbuild::sf2::kReleaseVol, static_cast<uint16_t>(-6000)}},
         {{0, 0}, {25, 64}, {26, 0}},
         1,
         4095},
        // A delay, then a decay to -20 dB that holds.
        {"delayed",
         {{bankbuild::sf2::kDelayVol, 0}, {bankbuild::sf2::kDecayVol, 0}, {bankbuild::sf2::kSustainVol, 200}, {bankbuild::sf2::kReleaseVol, 1200}},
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
    f.instruments.push_back({{{{bankbuild::sf2::kKeyRange, range(0, 127)}, {bankbuild::sf2::kSampleModes, 1}, {bankbuild::sf2::kSampleId, 1}}}});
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
    EXPECT_EQ(readfile(dir.path("SAMPLES/00.XI")), readfile(dir.path("SAMPLES/" + b.entries[b.alias[0]].record + ".XI")))
        << "the default plays as program 0";
}

// ---- writing a bank over an old one

// A small bank: programs 0-63 play the first entry, 64-127 the second.
bankbuild::Bank tinybank(const std::string& first, const std::string& second, uint8_t fill) {
    bankbuild::Bank b;
    b.entries[0] = {first, "First", Bytes(300, fill)};
    b.entries[1] = {second, "Second", Bytes(310, fill)};
    for (int p = 0; p < 128; ++p) b.alias[p] = p < 64 ? 0 : 1;
    b.fallback = Bytes(7, fill);
    return b;
}

std::string writewith(const bankbuild::Bank& b, const std::string& dir, bool force, std::vector<std::string>& notes) {
    bankbuild::Writer w(dir, force);
    std::string err = w.open();
    if (err.empty()) err = bankbuild::putall(w, b);
    if (err.empty()) err = w.commit(b);
    notes = w.notes();
    return err;
}

bool staging(const std::map<std::string, Bytes>& t) {
    for (const auto& e : t)
        if (e.first.find(".pelomar-bank-") != std::string::npos) return true;
    return false;
}

// The bank's own files are replaced or removed; everything else stays as it was,
// and a directory that holds something else and no bank is not written at all.
TEST(BankWriter, TouchesOnlyTheBanksOwnFiles) {
    bankbuild::Bank old = tinybank("OLDA", "NEWA", 1);
    const bankbuild::Bank fresh = tinybank("NEWA", "NEWB", 2);
    // The old bank's drum sound is its own too: its kit file names it.
    old.kits.kits.push_back({0, "Old", {{36, bankbuild::addkitfile(old, Bytes(50, 3)), 64, 128}}});
    auto oldbank = [&](const std::string& dir) {
        ASSERT_EQ(bankbuild::write(old, dir), "");
        // A bank copied from DOS: the converter finds its files whatever their case.
        ASSERT_EQ(rename((dir + "/SAMPLES/OLDA.XI").c_str(), (dir + "/SAMPLES/olda.xi").c_str()), 0);
    };
    auto userfiles = [](const std::string& dir) {
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/SAMPLES").c_str(), 0755);
        mkdir((dir + "/SAMPLES/sub").c_str(), 0755);
        ASSERT_TRUE(writefile(dir + "/song.mid", {'M'}));
        ASSERT_TRUE(writefile(dir + "/SAMPLES/USER.XI", {'U'}));
        ASSERT_TRUE(writefile(dir + "/SAMPLES/sub/kick.wav", {'K'}));
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> setup;  // makes what stands at bank/ beforehand
        bool force;
        const char* refusal;            // "" when the bank is written
        std::vector<std::string> gone;  // paths under bank/ the build removes
        const char* note;               // the note's list of what SAMPLES keeps
    };
    const std::vector<Case> cases = {
        {"no directory", [](const std::string&) {}, false, "", {}, ""},
        {"an empty directory", [](const std::string& d) { mkdir(d.c_str(), 0755); }, false, "", {}, ""},
        {"the user's files", userfiles, false, "holds other files and no bank", {}, ""},
        {"another program's samples.dat",
         [](const std::string& d) {
             mkdir(d.c_str(), 0755);
             ASSERT_TRUE(writefile(d + "/samples.dat", {'x'}));
         },
         false, "holds other files and no bank", {}, ""},
        {"the user's files, forced", userfiles, true, "", {}, "2 entries the bank does not use: USER.XI, sub/"},
        {"an old bank among the user's files",
         [&](const std::string& d) {
             oldbank(d);
             userfiles(d);
         },
         false, "", {"SAMPLES/olda.xi", "SAMPLES/KIT0000.XI"}, "2 entries the bank does not use: USER.XI, sub/"},
        {"an old bank, a directory where a new file goes",
         [&](const std::string& d) {
             oldbank(d);
             mkdir((d + "/SAMPLES/NEWB.XI").c_str(), 0755);
         },
         false, "is in the way", {}, ""},
        {"a file", [](const std::string& d) { ASSERT_TRUE(writefile(d, {'F'})); }, true, "not a directory", {}, ""},
    };
    const std::vector<std::string> own = {"samples.dat",   "smpname.dat",     "smpalias.dat",   "smpkits.dat",
                                          "SAMPLES/00.XI", "SAMPLES/NEWA.XI", "SAMPLES/NEWB.XI"};
    for (const Case& c : cases) {
        Scratch root("ownfiles");
        const std::string dir = root.path("bank");
        c.setup(dir);
        const auto before = tree(root.dir);
        std::vector<std::string> notes;
        const std::string err = writewith(fresh, dir, c.force, notes);
        const auto after = tree(root.dir);
        EXPECT_FALSE(staging(after)) << c.what;
        if (*c.refusal) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << c.what << ": " << err;
            EXPECT_TRUE(after == before) << c.what << ": something changed";
            continue;
        }
        ASSERT_EQ(err, "") << c.what;
        expectconverterreads(fresh, dir);
        auto ours = [&](const std::string& rel) { return std::find(own.begin(), own.end(), rel) != own.end(); };
        for (const auto& [path, bytes] : before) {
            if (path.compare(0, 5, "bank/") != 0 || path == "bank/") continue;
            const std::string rel = path.substr(5);
            if (std::find(c.gone.begin(), c.gone.end(), rel) != c.gone.end()) {
                EXPECT_EQ(after.count(path), 0u) << c.what << ": " << rel << " stayed";
                continue;
            }
            ASSERT_EQ(after.count(path), 1u) << c.what << ": " << rel << " went";
            if (!ours(rel)) {
                EXPECT_TRUE(after.at(path) == bytes) << c.what << ": " << rel << " changed";
            }
        }
        for (const auto& e : after) {
            const std::string rel = e.first.substr(5);
            if (!before.count(e.first)) {
                EXPECT_TRUE(e.first == "bank/" || rel == "SAMPLES/" || ours(rel)) << c.what << ": made " << e.first;
            }
        }
        const std::string said = notes.empty() ? "" : notes[0];
        if (*c.note)
            EXPECT_NE(said.find(c.note), std::string::npos) << c.what << ": " << said;
        else
            EXPECT_EQ(said, "") << c.what;
    }
}

// A process that has ended.
pid_t deadpid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

// Staging directories that ended runs left are removed, and only they: not a
// running process's, not one newer than this run, not a look-alike or a link.
TEST(BankWriter, RemovesOnlyStagingDirectoriesOfEndedRuns) {
    namespace fs = std::filesystem;
    const std::string dead = std::to_string(deadpid()), live = std::to_string(getppid());
    struct Case {
        std::string name;
        bool dir, stale;
    };
    const std::vector<Case> cases = {
        {".pelomar-bank-" + dead + "-a1B2c3", true, true},
        {".pelomar-bank-Zz9Yy8", true, true},  // as builders before named them
        {".pelomar-bank-" + live + "-a1B2c3", true, false},
        {".pelomar-bank-" + dead + "-future", true, false},
        {".pelomar-bank-notes", true, false},
        {".pelomar-bank-" + dead + "-a1B2c3x", true, false},
        {".pelomar-bank-Qq1Ww2", false, false},
        {".pelomar-bank-" + dead + "-link00", false, false},
    };
    Scratch root("stale");
    const std::string dir = root.path("bank");
    ASSERT_EQ(bankbuild::write(tinybank("A", "B", 1), dir), "");
    ASSERT_EQ(mkdir(root.path("elsewhere").c_str(), 0755), 0);
    ASSERT_TRUE(writefile(root.path("elsewhere/keep"), {'k'}));
    for (const Case& c : cases) {
        const std::string p = dir + "/" + c.name;
        if (c.name.find("link") != std::string::npos) {
            ASSERT_EQ(symlink(root.path("elsewhere").c_str(), p.c_str()), 0);
        } else if (c.dir) {
            ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
            ASSERT_TRUE(writefile(p + "/GM000.XI", {'x'}));
        } else {
            ASSERT_TRUE(writefile(p, {'x'}));
        }
    }
    fs::last_write_time(dir + "/.pelomar-bank-" + dead + "-future", fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(bankbuild::write(tinybank("A", "B", 2), dir), "");
    for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir + "/" + c.name)), !c.stale) << c.name;
    EXPECT_EQ(readfile(root.path("elsewhere/keep")), Bytes{'k'});

    // A directory that holds nothing but an ended run's staging counts as empty.
    const std::string fresh = root.path("fresh"), left = fresh + "/.pelomar-bank-" + dead + "-q1w2e3";
    ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(left.c_str(), 0755), 0);
    ASSERT_EQ(bankbuild::write(tinybank("A", "B", 2), fresh), "");
    EXPECT_FALSE(exists(left));
}

}  // namespace
