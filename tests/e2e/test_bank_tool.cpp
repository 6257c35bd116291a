// pelomar-bank as a program: its command line, its refusals, and the banks it writes
// as the converter and two players use them; and the example piece.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "bank/instrlist.h"
#include "common/bytes.h"
#include "support/midibuilder.h"
#include "support/run.h"
#include "support/xmdump.h"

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
    };
    for (const auto& args : cases) {
        RunResult r = bankprogram(args, dir.dir);
        std::string line;
        for (const std::string& a : args) line += " '" + a + "'";
        EXPECT_EQ(r.status, 64) << line;
        EXPECT_NE(r.err.find("usage: pelomar-bank"), std::string::npos) << line << ": " << r.err;
        EXPECT_FALSE(exists(dir.path("out"))) << line;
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
    ASSERT_EQ(instrlist.load(bankdir), "");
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
            if (std::find(entries.begin(), entries.end(), instrlist.alias[p]) == entries.end())
                entries.push_back(instrlist.alias[p]);
        ASSERT_EQ(m.instrs.size(), entries.size() + 12);
        int total = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            char path[20];
            getfilename(path, entries[i]);
            const Bytes x = readfile(bankfile(path));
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
