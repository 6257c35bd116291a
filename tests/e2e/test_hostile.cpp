// Files the program did not write, at their worst: every one ends with a clear message
// and a defined status, at once. And output that cannot be written is never reported as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "support/xmdump.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kCutShort = "Invalid MIDI file format.\nThe MIDI file is cut short: it ends before all of its chunks.\n";

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    Bytes h;
    for (uint16_t v : {format, tracks, division}) {
        h.push_back(static_cast<uint8_t>(v >> 8));
        h.push_back(static_cast<uint8_t>(v));
    }
    return chunk("MThd", h);
}

// One track chunk holding these raw event bytes, a note before them so the module has content.
Bytes onetrack(const std::string& events, uint16_t division = 96) {
    return cat({header(0, 1, division), chunk("MTrk", cat({hex("00 90 3C 64  60 80 3C 00"), hex(events)}))});
}

struct Hostile {
    const char* what;
    Bytes file;
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole console output, or its start when it ends in "..."
};

std::vector<Hostile> hostiles() {
    TrackBuilder voices;
    for (int v = 0; v < 33; ++v) voices.on(0, v % 16, 30 + v);
    TrackBuilder longsong = TrackBuilder().on(0, 0, 60).off(96 * 2049, 0, 60);
    return {
        {"empty file", {}, {}, 1, kCutShort},
        {"chunk header cut short", hex("4D 54 68 64 00 00"), {}, 1, kCutShort},
        {"header announcing 65535 tracks", cat({header(1, 0xFFFF, 96), chunk("MTrk", hex("00 FF 2F 00"))}), {}, 1, kCutShort},
        {"track length 0", cat({header(1, 2, 96), chunk("MTrk", {}), chunk("MTrk", hex("00 90 3C 64 60 80 3C 00 00 FF 2F 00"))}), {}, 0, "..."},
        {"track length 0xFFFFFFFF", cat({header(0, 1, 96), hex("4D 54 72 6B FF FF FF FF  00 90 3C 64 60 80 3C 00 00 FF 2F 00")}), {}, 0, "..."},
        {"varlen running past the data", onetrack("81 81 81"), {}, 0, "..."},
        {"five-byte delta of all ones", onetrack("8F FF FF FF 7F 90 40 40  00 FF 2F 00"), {}, 1, "The MIDI file is too long..."},
        {"sysex length past the data", onetrack("00 F0 8F FF FF 7F 01 02"), {}, 0, "..."},
        {"sysex length of 2^31", onetrack("00 F0 88 80 80 80 00 F7 00 FF 2F 00"), {}, 0, "..."},
        {"meta length past the data", onetrack("00 FF 01 7F 41 42"), {}, 0, "..."},
        {"meta length of 2^31 and more", onetrack("00 FF 05 8F FF FF FF 7F 00 FF 2F 00"), {}, 0, "..."},
        {"tempo with length 4", onetrack("00 FF 51 04 07 A1 20 00 00 FF 2F 00"), {}, 0, "..."},
        {"running status at the very start", cat({header(0, 1, 96), chunk("MTrk", hex("00 3C 64 00 90 3C 64 60 3C 00 00 FF 2F 00"))}), {}, 0, "..."},
        {"division 0", onetrack("00 FF 2F 00", 0), {}, 1, "Invalid MIDI file format.\nIts time division of 0 ticks is too small for 8 rows per quarter note.\n"},
        {"division below rows", onetrack("00 FF 2F 00", 12), {"-r", "16"}, 1, "Invalid MIDI file format.\nIts time division of 12 ticks is too small for 16 rows per quarter note.\n"},
        {"tempo 0", onetrack("00 FF 51 03 00 00 00 00 FF 2F 00"), {}, 0, "..."},
        {"33 voices", smf(0, 96, {voices.end()}), {}, 1, "The MIDI file you are attempting to convert contains too many channels.\n"},
        {"more than 256 patterns", smf(0, 96, {longsong.end()}), {}, 1, "The MIDI file is too long for an XM module at 8 rows per quarter note: it needs more than 256 patterns.\nTry using fewer rows per quarter note.\n"},
        {"format 2", cat({header(2, 1, 96), chunk("MTrk", hex("00 FF 2F 00"))}), {}, 1, "Invalid MIDI file format.\nPelomar does not support time-asynchronus MIDI tracks.\n"},
        {"SMPTE division", onetrack("00 FF 2F 00", 0xE728), {}, 1, "Invalid MIDI file format.\nPelomar does not support absolute timeframe MIDI files.\n"},
    };
}

bool matches(const std::string& out, const std::string& expect) {
    if (expect.size() >= 3 && expect.compare(expect.size() - 3, 3, "...") == 0)
        return out.compare(0, expect.size() - 3, expect, 0, expect.size() - 3) == 0;
    return out == expect;
}

class Hostiles : public ::testing::Test {
protected:
    void SetUp() override { writebank(work.dir, defaultbank()); }
    RunResult convert(const Bytes& midi, std::vector<std::string> args = {}) {
        EXPECT_TRUE(writefile(work.path("in.mid"), midi));
        RunOptions o;
        o.args = args;
        o.args.insert(o.args.end(), {"-q", "-y", "in.mid", "out.xm"});
        return runprogram(PELOMAR_EXE, work.dir, "", o, 10);
    }
    // The output parses, and both players' readers could walk it.
    void wellformed(const char* what) {
        XmModule m;
        EXPECT_EQ(parsexm(readfile(work.path("out.xm")), m), "") << what;
    }
    Scratch work{"hostile"};
};

}  // namespace

TEST_F(Hostiles, MidiFilesEndWithTheirMessageAndStatus) {
    for (const Hostile& h : hostiles()) {
        RunResult r = convert(h.file, h.args);
        EXPECT_FALSE(r.timedout) << h.what;
        EXPECT_EQ(r.status, h.status) << h.what << "\n" << r.out << r.err;
        EXPECT_TRUE(matches(r.err, h.out == "..." ? "" : h.out)) << h.what << ":\n" << r.err;
        EXPECT_EQ(r.out, "") << h.what;
        if (h.status == 0) wellformed(h.what);
    }
}

TEST_F(Hostiles, BankFilesEndWithTheirMessageAndStatus) {
    const Bytes midi = smf(0, 96, {TrackBuilder().program(0, 0, 1).on(0, 0, 60).off(96, 0, 60).program(0, 0, 2).on(0, 0, 62).off(96, 0, 62).end()});
    const std::string alias = "Sample Alias File - Do not edit this file!";
    const std::string names = "Sample Name File";
    struct Case {
        const char* what;
        std::string file, content;
        int status;
        std::string out;
    } cases[] = {
        {"alias header with a trailing blank", "smpalias.dat", alias + " \r\n1 2", 3, "Error in sample alias file SMPALIAS.DAT\n"},
        {"name header misspelt", "smpname.dat", "Sample Names File\r\n", 3, "Error in sample name file SMPNAME.DAT\n"},
        {"overlong header line", "smpname.dat", std::string(300, 'S') + "\n", 3, "Error in sample name file SMPNAME.DAT\n"},
        {"LF line ends", "smpalias.dat", alias + "\n1 2 3\n", 0, "Saving instrument #1 (Entry 2)...\nSaving instrument #2 (Entry 3)...\n\n"},
        {"Ctrl-Z ends the aliases", "smpalias.dat", alias + "\r\n5\x1A 6 7", 0, "Saving instrument #1 (Entry 0)...\n\n"},
        {"too few numbers", "smpalias.dat", alias + "\r\n9", 0, "Saving instrument #1 (Entry 0)...\n\n"},
        {"overlong name lines", "smpname.dat", names + "\r\n" + std::string(500, 'n') + "\r\n", 0, "Saving instrument #1 (nn..."},
        {"zero-byte .XI", "SAMPLES/I001.XI", "", 0, "Saving instrument #1 (Entry 1)...\nSaving instrument #2 (Entry 2)...\n\n"},
        {"100-byte .XI", "SAMPLES/I001.XI", std::string(100, 'x'), 0, "Saving instrument #1 (Entry 1)...\n..."},
    };
    for (const Case& k : cases) {
        Scratch bank{"hostilebank"};
        writebank(bank.dir, defaultbank());
        ASSERT_TRUE(writefile(bank.path(k.file), Bytes(k.content.begin(), k.content.end())));
        ASSERT_TRUE(writefile(work.path("in.mid"), midi));
        RunOptions o;
        o.args = {"-y", "-b", bank.dir, "in.mid", "out.xm"};
        RunResult r = runprogram(PELOMAR_EXE, work.dir, "", o, 10);
        EXPECT_FALSE(r.timedout) << k.what;
        EXPECT_EQ(r.status, k.status) << k.what << "\n" << r.out << r.err;
        // A refused bank is judged by its message, a finished run by its instrument lines.
        std::string shown = k.status == 0 ? r.out : r.err.substr(0, r.err.find("Abnormal program termination"));
        if (k.status == 0) shown = r.out.find("Saving") == std::string::npos ? "" : r.out.substr(r.out.find("Saving"));
        EXPECT_TRUE(matches(shown, k.out)) << k.what << ":\n" << r.out;
        if (k.status == 0) wellformed(k.what);
    }
}

TEST_F(Hostiles, MissingDefaultInstrument) {
    BankPlan plan = defaultbank();
    plan.xis.erase(plan.xis.begin() + 1);  // I001.XI
    plan.xis.pop_back();                   // 00.XI
    Scratch bank{"nodefault"};
    writebank(bank.dir, plan);
    RunOptions o;
    o.args = {"-q", "-y", "-b", bank.dir, "in.mid", "out.xm"};
    ASSERT_TRUE(writefile(work.path("in.mid"), smf(0, 96, {TrackBuilder().program(0, 0, 1).on(0, 0, 60).off(96, 0, 60).end()})));
    RunResult r = runprogram(PELOMAR_EXE, work.dir, "", o, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Saving instrument #1 (Entry 1)... Not found, using default.\nCannot find default sample file SAMPLES\\00.XI!\n");
}

// Every way the output can fail to reach the disk ends with the write-failure message.
TEST_F(Hostiles, OutputThatCannotBeWrittenIsNeverReportedWritten) {
    const Bytes midi = smf(0, 96, {TrackBuilder().tempo(0, 500000).on(0, 0, 60).off(96 * 64, 0, 60).end()});
    ASSERT_TRUE(writefile(work.path("in.mid"), midi));
    const std::string writefail = "Check disk space and write permission.\n";

    RunOptions o;
    RunResult r;
    // The device of /dev/full under a name that gets no ".xm" added; creating it needs root.
    if (mknod(work.path("full.xm").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        o.args = {"-q", "-y", "in.mid", "full.xm"};
        r = runprogram(PELOMAR_EXE, work.dir, "", o, 10);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't write file full.xm.\n" + writefail);
    }

    // A file-size limit, as "ulimit -f" sets it: the header fits, the patterns do not.
    o.args = {"-q", "-y", "in.mid", "limited.xm"};
    o.filesizelimit = 1000;
    r = runprogram(PELOMAR_EXE, work.dir, "", o, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write file limited.xm.\n" + writefail);

    // A directory without write permission; as root only an unprivileged user feels it.
    Scratch ro{"readonly"};
    ASSERT_EQ(chmod(ro.dir.c_str(), 0555), 0);
    ASSERT_EQ(chmod(work.dir.c_str(), 0755), 0);
    for (const auto& e : fs::recursive_directory_iterator(work.dir)) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    // The build tree may be out of that user's reach: run a copy from the scratch directory.
    fs::copy_file(PELOMAR_EXE, work.path("pelomar"), fs::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(work.path("pelomar").c_str(), 0755), 0);
    RunOptions nobody;
    nobody.asnobody = true;
    nobody.args = {"-q", "-y", "in.mid", ro.path("out.xm")};
    r = runprogram(work.path("pelomar"), work.dir, "", nobody, 10);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the temporary directory is out of the unprivileged user's reach";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Can't open file " + ro.path("out.xm") + ".\n" + writefail);
    chmod(ro.dir.c_str(), 0755);
}

TEST_F(Hostiles, FullDiskIsReportedAsAWriteFailure) {
    Scratch mnt{"tmpfs"};
    if (mount("tmpfs", mnt.dir.c_str(), "tmpfs", 0, "size=4k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
    // Eight voices over 200 quarter notes: 25 patterns, far more than a page.
    TrackBuilder t;
    t.tempo(0, 500000);
    for (int v = 0; v < 8; ++v) t.on(0, 0, 50 + v);
    for (int v = 0; v < 8; ++v) t.off(v ? 0 : 96 * 200, 0, 50 + v);
    const Bytes midi = smf(0, 96, {t.end()});
    ASSERT_TRUE(writefile(work.path("in.mid"), midi));
    RunOptions o;
    o.args = {"-q", "-y", "in.mid", mnt.path("out.xm")};
    RunResult r = runprogram(PELOMAR_EXE, work.dir, "", o, 10);
    umount(mnt.dir.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write file " + mnt.path("out.xm") + ".\nCheck disk space and write permission.\n");
}
