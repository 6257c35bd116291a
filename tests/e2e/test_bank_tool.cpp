// pelomar-bank as a program: its command line, its refusals, and the banks it writes
// as the converter and two players use them; and the example piece.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "bank/instrlist.h"
#include "common/bytes.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/sf2builder.h"
#include "support/xmdump.h"
#include "bankbuild/sf2.h"

using namespace testsupport;

namespace {

const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

RunResult bankprogram(const std::vector<std::string>& args, const std::string& cwd) {
    return runprogram(PELOMAR_BANK_EXE, cwd, "", RunOptions{args});
}

// Every file under dir with its bytes, for "nothing changed".
void snapshot(const std::string& dir, const std::string& prefix, std::map<std::string, Bytes>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = dir + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            snapshot(path, prefix + name + "/", out);
        else
            out[prefix + name] = readfile(path);
    }
    closedir(d);
}

TEST(BankTool, UsageErrorsExitWith64) {
    Scratch dir("bankusage");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--synth"},
        {"--sf2", "x.sf2"},
        {"--synth", "a", "b"},
        {"--sound", "out"},
        {"out"},
        {"--synth", ""},
        {"--force"},
    };
    for (const auto& args : cases) {
        RunResult r = bankprogram(args, dir.dir);
        std::string line;
        for (const std::string& a : args) line += " '" + a + "'";
        EXPECT_EQ(r.status, 64) << line;
        EXPECT_NE(r.err.find("usage: pelomar-bank"), std::string::npos) << line << ": " << r.err;
        EXPECT_FALSE(exists(dir.path("out"))) << line;
    }
    // Asked for, the usage goes to standard output and is no error, whatever else is on the line.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--synth", "out", "--help"}}) {
        RunResult r = bankprogram(args, dir.dir);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.find("usage: pelomar-bank"), 0u) << r.out;
        EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_FALSE(exists(dir.path("out")));
    }
}

// A SoundFont that cannot be read is refused with its reason, and whatever stood
// in the output directory stays as it was: a new one is not made, an old bank
// keeps every byte.
TEST(BankTool, DamagedSoundFontLeavesNoBank) {
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"empty", {}, "empty"},
        {"wrong RIFF type", hex("52 49 46 46  04 00 00 00  57 41 56 45"), "not a SoundFont"},  // RIFF 4 WAVE
        {"cut short", hex("52 49 46 46  00 10 00 00  73 66 62 6B  4C 49 53 54"), "truncated"},
    };
    if (exists(kTimGM6mb)) {
        const Bytes font = readfile(kTimGM6mb);
        cases.push_back({"TimGM6mb cut in half", Bytes(font.begin(), font.begin() + static_cast<long>(font.size() / 2)),
                         "truncated"});
        // The first sample header's end moved far past the sample data.
        Bytes moved = font;
        const char* shdr = "shdr";
        auto at = std::search(moved.begin(), moved.end(), shdr, shdr + 4);
        ASSERT_NE(at, moved.end());
        bytes::put32le(&*(at + 8 + 24), 0x7FFFFFF0u);
        cases.push_back({"sample past the data", moved, "past the end of the sample data"});
    }
    Scratch dir("badfont");
    ASSERT_EQ(bankprogram({"--synth", dir.path("old")}, dir.dir).status, 0);
    std::map<std::string, Bytes> before;
    snapshot(dir.path("old"), "", before);
    ASSERT_GT(before.size(), 100u);
    for (const Case& c : cases) {
        ASSERT_TRUE(writefile(dir.path("bad.sf2"), c.file));
        RunResult r = bankprogram({"--sf2", dir.path("bad.sf2"), dir.path("new")}, dir.dir);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(exists(dir.path("new"))) << c.what;

        r = bankprogram({"--sf2", dir.path("bad.sf2"), dir.path("old")}, dir.dir);
        EXPECT_EQ(r.status, 1) << c.what;
        std::map<std::string, Bytes> after;
        snapshot(dir.path("old"), "", after);
        EXPECT_TRUE(after == before) << c.what << ": the old bank changed";
    }
    RunResult r = bankprogram({"--sf2", dir.path("missing.sf2"), dir.path("new")}, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.sf2"), std::string::npos) << r.err;
}

// ---- what the builder may write, and what it costs

// A bank's own files in its directory: the rest belongs to the user.
bool bankown(const std::string& rel) {
    for (const char* f : {"samples.dat", "smpname.dat", "smpalias.dat", "smpkits.dat", "SAMPLES/00.XI"})
        if (rel == f) return true;
    const bool xi = rel.size() > 11 && rel.compare(rel.size() - 3, 3, ".XI") == 0;
    return xi && ((rel.size() == 16 && rel.compare(0, 10, "SAMPLES/GM") == 0) ||
                  (rel.size() == 18 && rel.compare(0, 11, "SAMPLES/KIT") == 0));
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : tree(dir)) names.push_back(e.first);
    return names;
}

bool staging(const std::string& dir) {
    for (const auto& e : tree(dir))
        if (e.first.find(".pelomar-bank-") != std::string::npos) return true;
    return false;
}

// A few short zones tuned `octaves` down, under programs 0 to presets - 1 that
// differ only in pan: pitch fitting doubles each sample that many times (seven
// where the relative note would pass -128), and no two programs share an entry.
Bytes amplifier(int presets, int zones, uint32_t frames, int octaves) {
    SfFixture f;
    f.instruments.emplace_back();
    const int keys = 96 / zones;
    for (int z = 0; z < zones; ++z) {
        const auto start = static_cast<uint32_t>(f.points.size());
        for (uint32_t i = 0; i < frames; ++i)
            f.points.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * (z + 2) * i / frames)));
        f.points.insert(f.points.end(), 46, 0);
        f.samples.push_back({"zone" + std::to_string(z), start, start + frames, start, start + frames, 8363, 60, 0});
        // XM notes lo.. play; the fitting stops at the first relative note that reaches them.
        const int lo = 1 + keys * z;
        const int coarse = std::max(std::max(-48, 1 - lo) + 6 - 12 * octaves, -128);
        f.instruments[0].push_back({{{bankbuild::sf2::kKeyRange, range(lo + 11, lo + 10 + keys)},
                                     {bankbuild::sf2::kCoarseTune, static_cast<uint16_t>(coarse)},
                                     {bankbuild::sf2::kSampleModes, 1},
                                     {bankbuild::sf2::kSampleId, static_cast<uint16_t>(z)}}});
    }
    for (int p = 0; p < presets; ++p)
        f.presets.push_back(
            {p, {{{{bankbuild::sf2::kPan, static_cast<uint16_t>(-500 + 7 * p)}, {bankbuild::sf2::kInstrument, 0}}}}});
    return f.build();
}

// A piano and a drum kit whose every key plays a short loop tuned ten octaves
// up: four seconds of each hit would be millions of frames.
Bytes shrillkit() {
    SfFixture f;
    for (int i = 0; i < 64; ++i) f.points.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / 64)));
    f.points.insert(f.points.end(), 46, 0);
    f.samples.push_back({"loop", 0, 64, 0, 64, 8363, 60, 0});
    f.instruments.push_back({{{{bankbuild::sf2::kKeyRange, range(0, 127)},
                               {bankbuild::sf2::kSampleModes, 1},
                               {bankbuild::sf2::kSampleId, 0}}}});
    f.instruments.push_back({{{{bankbuild::sf2::kKeyRange, range(0, 127)},
                               {bankbuild::sf2::kCoarseTune, 124},
                               {bankbuild::sf2::kReleaseVol, 2400},
                               {bankbuild::sf2::kSampleModes, 1},
                               {bankbuild::sf2::kSampleId, 0}}}});
    f.presets.push_back({0, {{{{bankbuild::sf2::kInstrument, 0}}}}});
    f.presets.push_back({0, {{{{bankbuild::sf2::kInstrument, 1}}}}});
    f.banks = {0, 128};
    return f.build();
}

// Over a bank the user keeps files in, into a directory of the user's, over a
// bank made of other sounds: only the bank's own files change, each time.
TEST(BankTool, WritesOnlyTheBanksOwnFiles) {
    Scratch fonts("ownfonts");
    const std::string onepreset = fonts.path("one.sf2"), threepresets = fonts.path("three.sf2");
    ASSERT_TRUE(writefile(onepreset, amplifier(1, 4, 256, 0)));
    ASSERT_TRUE(writefile(threepresets, amplifier(3, 4, 256, 0)));
    auto userfiles = [](const std::string& d) {
        mkdir(d.c_str(), 0755);
        mkdir((d + "/SAMPLES").c_str(), 0755);
        mkdir((d + "/SAMPLES/drums").c_str(), 0755);
        ASSERT_TRUE(writefile(d + "/song.mid", {'M'}));
        ASSERT_TRUE(writefile(d + "/SAMPLES/MINE.XI", {'U'}));
        ASSERT_TRUE(writefile(d + "/SAMPLES/drums/kick.wav", {'K'}));
    };
    // A bank of three entries, GM000 to GM002, that the user keeps files beside.
    auto oldbank = [&](const std::string& d) {
        ASSERT_EQ(bankprogram({"--sf2", threepresets, d}, "/").status, 0);
        userfiles(d);
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> setup;
        std::vector<std::string> args;  // OUTDIR added
        int status;
        const char* says;                 // in the error output
        std::vector<std::string> samples; // SAMPLES afterwards; empty: not checked
    };
    std::vector<Case> cases = {
        {"--synth over a bank with the user's SAMPLES", oldbank, {"--synth"}, 0, "SAMPLES keeps 2 entries", {}},
        {"a directory of the user's", userfiles, {"--synth"}, 1, "holds other files and no bank", {}},
        {"a directory of the user's, --force", userfiles, {"--force", "--synth"}, 0, "MINE.XI, drums/", {}},
        {"--sf2 over a bank that has more entries",
         oldbank,
         {"--sf2", onepreset},
         0,
         "SAMPLES keeps 2 entries",
         {"SAMPLES/", "SAMPLES/00.XI", "SAMPLES/GM000.XI", "SAMPLES/MINE.XI", "SAMPLES/drums/", "SAMPLES/drums/kick.wav"}},
    };
    if (exists(kTimGM6mb))
        cases.push_back({"--sf2 TimGM6mb over a bank with the user's SAMPLES", oldbank, {"--sf2", kTimGM6mb}, 0,
                         "SAMPLES keeps 2 entries", {}});
    for (const Case& c : cases) {
        Scratch root("ownfiles");
        const std::string dir = root.path("bank");
        c.setup(dir);
        const auto before = tree(dir);
        std::vector<std::string> args = c.args;
        args.push_back(dir);
        RunResult r = bankprogram(args, root.dir);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        const auto after = tree(dir);
        if (c.status != 0) {
            EXPECT_TRUE(after == before) << c.what << ": something changed";
            continue;
        }
        for (const auto& [path, bytes] : before) {
            if (bankown(path)) continue;
            ASSERT_EQ(after.count(path), 1u) << c.what << ": " << path << " went";
            EXPECT_TRUE(after.at(path) == bytes) << c.what << ": " << path << " changed";
        }
        EXPECT_FALSE(staging(dir)) << c.what;
        bank::InstrList list;
        EXPECT_EQ(list.load(dir), "") << c.what;
        if (!c.samples.empty()) {
            std::vector<std::string> samples;
            for (const std::string& n : listing(dir))
                if (n.compare(0, 8, "SAMPLES/") == 0) samples.push_back(n);
            EXPECT_EQ(samples, c.samples) << c.what;
        }
    }
}

// Input that is not a SoundFont file is refused at once with a message: nothing is
// read from a directory, a FIFO or a device, and memory that runs out ends in a
// message too.
TEST(BankTool, RefusesWhatIsNotASoundFontFile) {
    Scratch dir("notafile");
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.path("folder.sf2").c_str(), 0755), 0);
    struct Case {
        std::string input;
        const char* says;
        long memorylimit;
    };
    std::vector<Case> cases = {
        {dir.path("folder.sf2"), "is not a regular file", -1},
        {dir.path("fifo"), "is not a regular file", -1},
        {"/dev/zero", "is not a regular file", -1},
    };
#ifndef __SANITIZE_ADDRESS__  // the sanitizer needs more address space than the limit
    // A file of 1 GiB without data blocks, read with 256 MiB of address space.
    {
        const std::string big = dir.path("big.sf2");
        ASSERT_TRUE(writefile(big, {}));
        ASSERT_EQ(truncate(big.c_str(), 1L << 30), 0);
        cases.push_back({big, "out of memory", 256L << 20});
    }
#endif
    for (const Case& c : cases) {
        RunOptions o{{"--sf2", c.input, dir.path("out")}};
        o.memorylimit = c.memorylimit;
        RunResult r = runprogram(PELOMAR_BANK_EXE, dir.dir, "", o, 20);
        EXPECT_FALSE(r.timedout) << c.input;
        EXPECT_EQ(r.status, 1) << c.input << ": " << r.err;
        EXPECT_EQ(r.err.find("pelomar-bank: "), 0u) << c.input << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.input << ": " << r.err;
        EXPECT_FALSE(exists(dir.path("out"))) << c.input;
    }
}

// A tiny SoundFont whose zones pitch fitting would double over and over, under
// programs that differ only in pan (58 KB once made a bank of 1.8 GB): refused
// with the preset and the cap before anything is written, or, within the caps,
// written an instrument at a time with little memory.
TEST(BankTool, AmplifyingSoundFontStaysWithinTheCaps) {
    struct Case {
        const char* what;
        Bytes font;
        int status;
        const char* says;
        long peakkb;       // at most
        uint64_t bankbytes;  // at least
    };
    const std::vector<Case> cases = {
        {"128 presets, 8 octaves down", amplifier(128, 16, 1500, 8), 1,
         "preset 'Preset 58' (program 58) takes the bank past its limit of 512 MiB", 64 << 10, 0},
        {"a long zone, 8 octaves down", amplifier(1, 1, 10000, 8), 1,
         "sample 'zone0' would be 2560000 frames long once resampled for its notes; the limit is 2097152", 64 << 10, 0},
        {"64 presets, 4 octaves down", amplifier(64, 16, 1500, 4), 0, "", 32 << 10, 45u << 20},
        {"a drum kit 10 octaves up", shrillkit(), 1, "key 12 plays sample 'loop' longer than the limit of 2097152 frames",
         64 << 10, 0},
    };
    for (const Case& c : cases) {
        Scratch dir("amplify");
        ASSERT_TRUE(writefile(dir.path("amp.sf2"), c.font));
        ASSERT_LT(c.font.size(), 64u << 10) << c.what;
        RunResult r = bankprogram({"--sf2", dir.path("amp.sf2"), dir.path("bank")}, dir.dir);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(exists(dir.path("bank")), c.status == 0) << c.what;
        uint64_t bytes = 0;
        for (const auto& e : tree(dir.path("bank"))) bytes += e.second.size();
        EXPECT_GE(bytes, c.bankbytes) << c.what;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow and quarantine would count
        EXPECT_LE(r.peakkb, c.peakkb) << c.what << ": peak memory in KiB";
#endif
        RecordProperty(std::string(c.what) + ": peak KiB", std::to_string(r.peakkb));
    }
}

// Waits until the build into dir has staged a first instrument.
bool waitforstaging(const std::string& dir) {
    for (int ms = 0; ms < 30000; ++ms) {
        for (const auto& e : tree(dir))
            if (e.first.find(".pelomar-bank-") != std::string::npos && e.first.find(".XI") != std::string::npos) return true;
        usleep(1000);
    }
    return false;
}

// A build stopped by a signal takes its staging directory with it and leaves the
// old bank as it was; one killed outright leaves it, and the next build removes it.
TEST(BankTool, InterruptedBuildsLeaveNoStagingBehind) {
    Scratch fonts("signalfont");
    ASSERT_TRUE(writefile(fonts.path("slow.sf2"), amplifier(128, 16, 1500, 4)));
    ASSERT_TRUE(writefile(fonts.path("old.sf2"), amplifier(1, 4, 256, 0)));
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        Scratch root("signals");
        const std::string dir = root.path("bank");
        ASSERT_EQ(bankprogram({"--sf2", fonts.path("old.sf2"), dir}, root.dir).status, 0);
        const auto before = tree(dir);
        Started build(PELOMAR_BANK_EXE, root.dir, RunOptions{{"--sf2", fonts.path("slow.sf2"), dir}});
        ASSERT_TRUE(build.ok());
        ASSERT_TRUE(waitforstaging(dir)) << strsignal(sig);
        ASSERT_TRUE(build.running()) << strsignal(sig) << ": the build ended before the signal";
        build.signal(sig);
        EXPECT_EQ(build.wait(), 128 + sig) << strsignal(sig);
        if (sig == SIGKILL) {
            ASSERT_TRUE(staging(dir)) << "a killed build cannot clean up";
            RunResult r = bankprogram({"--sf2", fonts.path("old.sf2"), dir}, root.dir);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_FALSE(staging(dir)) << strsignal(sig);
        EXPECT_TRUE(tree(dir) == before) << strsignal(sig) << ": the old bank changed";
    }
}

// The build puts the synthesised bank beside the converter, where it looks after
// the current directory: a fresh directory converts with it.
TEST(BankTool, ConverterFindsTheBuiltBankBesideItself) {
    const std::string exe = PELOMAR_EXE;
    ASSERT_EQ(exe.substr(0, exe.rfind('/')), PELOMAR_BANK_DIR);
    ASSERT_TRUE(exists(std::string(PELOMAR_BANK_DIR) + "/smpalias.dat"));
    Scratch dir("besidebank");
    TrackBuilder t;
    t.program(0, 0, 40).on(0, 0, 67).off(480, 0, 67).end();
    ASSERT_TRUE(writefile(dir.path("tune.mid"), smf(0, 480, {t})));
    RunResult r = runprogram(PELOMAR_EXE, dir.dir, "tune.mid\ntune.xm\n8\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    XmModule m;
    ASSERT_EQ(parsexm(readfile(dir.path("tune.xm")), m), "");
    ASSERT_GE(m.instrs.size(), 1u);
    EXPECT_EQ(m.instrs[0].name.substr(0, 6), "Violin");
    EXPECT_GT(m.instrs[0].nsamples, 1);
}

// Sixty-four programs at a time through the converter: each XM instrument declares
// as many samples as its .XI holds (the converter counts them from the keymap), the
// module walks to its last byte, and libopenmpt sees the same samples.
void expectsamplecounts(const std::string& bankdir) {
    bank::InstrList list;
    ASSERT_EQ(list.load(bankdir), "");
    for (int first : {0, 64}) {
        TrackBuilder t;
        for (int p = first; p < first + 64; ++p) t.program(0, 0, p).on(0, 0, 60).off(120, 0, 60);
        t.end();
        Scratch dir("counts");
        ASSERT_TRUE(writefile(dir.path("all.mid"), smf(0, 480, {t})));
        RunResult r = runprogram(PELOMAR_EXE, dir.dir, "", RunOptions{{"-q", "-b", bankdir, "all.mid", "all.xm"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Bytes xm = readfile(dir.path("all.xm"));
        XmModule m;
        ASSERT_EQ(parsexm(xm, m), "");

        // Entries in order of first use, as the converter numbers them.
        std::vector<int> entries;
        for (int p = first; p < first + 64; ++p)
            if (std::find(entries.begin(), entries.end(), list.alias(p)) == entries.end())
                entries.push_back(list.alias(p));
        ASSERT_EQ(m.instrs.size(), entries.size() + 12);
        int total = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            char path[20];
            bank::getfilename(list.dir(), path, entries[i]);
            const Bytes x = readfile(bank::bankfile(list.dir(), path));
            ASSERT_GE(x.size(), 298u) << path;
            EXPECT_EQ(m.instrs[i].nsamples, x[296] | (x[297] << 8)) << path;
            EXPECT_LE(m.instrs[i].nsamples, 16) << path;
            total += m.instrs[i].nsamples;
        }
        openmpt_module* mod = openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(mod, nullptr);
        EXPECT_EQ(openmpt_module_get_num_samples(mod), total);
        openmpt_module_destroy(mod);
    }
}

TEST(BankTool, SampleCountsSurviveTheConverter) {
    expectsamplecounts(PELOMAR_BANK_DIR);
    if (!exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    Scratch dir("countbank");
    ASSERT_EQ(bankprogram({"--sf2", kTimGM6mb, dir.dir}, dir.dir).status, 0);
    expectsamplecounts(dir.dir);
}

// The example is what its generator writes, and converts with the built-in bank to
// a piece of 20 to 40 seconds with several instruments and a change of tempo.
TEST(Example, RegeneratesAndConvertsWithTheBuiltInBank) {
    Scratch dir("example");
    const std::string committed = std::string(PELOMAR_SOURCE_DIR) + "/examples/example.mid";
    RunResult r = runprogram(PELOMAR_EXAMPLE_EXE, dir.dir, "", RunOptions{{dir.path("example.mid")}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(dir.path("example.mid")), readfile(committed)) << "examples/example.mid is out of date";

    r = runprogram(PELOMAR_EXE, dir.dir, "example.mid\nexample.xm\n8\n0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes xm = readfile(dir.path("example.xm"));
    XmModule m;
    ASSERT_EQ(parsexm(xm, m), "");
    EXPECT_GE(m.instrs.size(), 12u + 6u) << "piano, bass, strings, flute, violin, drums";
    std::set<int> bpms;
    for (const auto* row : m.songrows())
        for (const XmCell& c : *row)
            if (c.effect == 0x0F && c.param >= 32) bpms.insert(c.param);
    EXPECT_GE(bpms.size(), 2u) << "a change of tempo";

    // Both players take every instrument and sample the header declares.
    int samples = 0;
    for (const auto& ins : m.instrs) samples += ins.nsamples;
    ASSERT_EQ(m.instruments, m.instrs.size());
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    EXPECT_EQ(info.mod->ins, m.instruments);
    EXPECT_EQ(info.mod->smp, samples);
    xmp_release_module(ctx);
    xmp_free_context(ctx);

    openmpt_module* mod =
        openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(openmpt_module_get_num_instruments(mod), m.instruments);
    EXPECT_EQ(openmpt_module_get_num_samples(mod), samples);
    const double seconds = openmpt_module_get_duration_seconds(mod);
    EXPECT_GE(seconds, 20);
    EXPECT_LE(seconds, 40);
    std::vector<float> buf(48000 * 4);
    float peak = 0;
    size_t n;
    while ((n = openmpt_module_read_float_mono(mod, 48000, buf.size(), buf.data())) > 0)
        for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(buf[i]));
    openmpt_module_destroy(mod);
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 0.99f) << "clipped";
}

}  // namespace
