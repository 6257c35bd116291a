// What a run leaves behind and what it reads: OUTPUT is either a complete module or
// exactly as it was, the input and the bank are never written, no temporary file stays,
// and only the input and the bank's own instrument files are read.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "support/xmdump.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The dialogue prints this text before asking for the input name; every expected dialogue output
// begins with it.
const std::string kBanner = "Pelomar 1.10\nConverts MIDI files to FastTracker XM files\n\nEnter MIDI input file name:\n";
// This is the content of an output file that already exists. A failed or interrupted run must
// leave exactly these bytes.
const Bytes kOld = {'o', 'l', 'd', ' ', 'm', 'o', 'd', 'u', 'l', 'e'};

// A quarter note of program 5 on MIDI channel 0; no tempo event.
Bytes quarter(uint16_t division = 96) {
    // The note-off comes `division` ticks after the note-on, so the note lasts one quarter note at
    // any division.
    return smf(0, division, {TrackBuilder().program(0, 0, 5).on(0, 0, 60).off(division, 0, 60).end()});
}

// `voices` notes sounding together for a quarter note.
Bytes chord(int voices) {
    // The voices are spread over the 16 MIDI channels. Only the first note-off waits 96 ticks; the
    // rest follow it at delta 0, so every voice stops at the same tick.
    TrackBuilder t;
    for (int v = 0; v < voices; ++v) t.on(0, v % 16, 40 + v);
    for (int v = 0; v < voices; ++v) t.off(v ? 0 : 96, v % 16, 40 + v);
    return smf(0, 96, {t.end()});
}

// One note after another for `quarters` quarter notes, at the given tempo (0 = none).
Bytes steady(int quarters, uint32_t tempo = 0) {
    TrackBuilder t;
    // A tempo of 0 writes no tempo event, so the file plays at the default tempo.
    if (tempo) t.tempo(0, tempo);
    t.program(0, 0, 5);
    for (int q = 0; q < quarters; ++q) t.on(0, 0, 60 + q % 12).off(96, 0, 60 + q % 12);
    return smf(0, 96, {t.end()});
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Lists only the names directly inside dir, not in subdirectories. Tests compare these sets to
// show that no file was added or left behind.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Returns the path of the first entry whose name starts with ".pelomar-" (rfind at position 0
// tests for a prefix), or an empty string when there is none.
std::string tempfile(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.rfind(".pelomar-", 0) == 0) return e.path().string();
    }
    return "";
}

// lstat is used so that a symbolic link to a device does not count; only an entry that is itself a
// character device passes.
bool isdevice(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Seconds each player's library gives the whole song; -1 when it cannot load it.
double openmptseconds(const Bytes& xm) {
    openmpt_module* m = openmpt_module_create_from_memory2(xm.data(), xm.size(), openmpt_log_func_silent, nullptr,
                                                           openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    if (!m) return -1;
    double s = openmpt_module_get_duration_seconds(m);
    openmpt_module_destroy(m);
    return s;
}

// The player is started at 44100 Hz only to get the frame info, whose total_time is in
// milliseconds. The module is released only if it loaded, but the context is always freed.
double xmpseconds(const Bytes& xm) {
    xmp_context ctx = xmp_create_context();
    double s = -1;
    if (xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())) == 0) {
        xmp_start_player(ctx, 44100, 0);
        xmp_frame_info fi;
        xmp_get_frame_info(ctx, &fi);
        s = fi.total_time / 1000.0;
        xmp_end_player(ctx);
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return s;
}

// The module must parse as XM and both libraries must give it a duration above zero.
void expectplayable(const Bytes& xm, const std::string& what) {
    XmModule m;
    EXPECT_EQ(parsexm(xm, m), "") << what;
    EXPECT_GT(xmpseconds(xm), 0) << what;
    EXPECT_GT(openmptseconds(xm), 0) << what;
}

enum Mode { kDialogue, kCommandLine };
const char* modename(Mode m) { return m == kDialogue ? "dialogue" : "command line"; }

class Safety : public ::testing::Test {
protected:
    // Each test starts with the default bank and a song.mid holding one quarter note of program 5.
    void SetUp() override {
        writebank(work.dir, defaultbank());
        ASSERT_TRUE(writefile(work.path("song.mid"), quarter()));
    }
    // The run gets no standard input; filesizelimit is passed through unchanged in RunOptions,
    // with -1 when the caller gives none.
    RunResult cli(const std::vector<std::string>& args, long filesizelimit = -1) {
        RunOptions o;
        o.args = args;
        o.filesizelimit = filesizelimit;
        return runprogram(PELOMAR_EXE, work.dir, "", o, 20);
    }
    RunResult dialogue(const std::string& input, long filesizelimit = -1) {
        RunOptions o;
        o.filesizelimit = filesizelimit;
        return runprogram(PELOMAR_EXE, work.dir, input, o, 20);
    }
    Bytes file(const std::string& name) const { return readfile(work.path(name)); }
    Scratch work{"safety"};
};

}  // namespace

TEST_F(Safety, OutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    Bytes module;
    // The module made here is copied to tune.xm so that one input is an XM file. link.xm points at
    // song.mid, so an output with a different name still resolves to the input.
    ASSERT_EQ(cli({"-q", "song.mid", "made.xm"}).status, 0);
    module = file("made.xm");
    ASSERT_TRUE(writefile(work.path("tune.xm"), module));
    fs::create_symlink("song.mid", work.path("link.xm"));
    struct Case {
        Mode mode;
        std::vector<std::string> args;  // command line, or the dialogue's lines
        std::string input, said;
    } cases[] = {
        {kCommandLine, {"-y", "song.mid", "song.mid"}, "song.mid", "The output file is the input file: song.mid.\n"},
        {kCommandLine, {"-y", "tune.xm"}, "tune.xm", "The output file is the input file: tune.xm.\n"},
        {kCommandLine, {"-y", "song", "./link.xm"}, "song.mid", "The output file is the input file: ./link.xm.\n"},
        {kDialogue, {"song.mid", "song.mid"}, "song.mid",
         kBanner + "Enter XM output file name [song.xm]:\nThe output file is the input file: song.mid.\n"},
        {kDialogue, {"tune.xm", ""}, "tune.xm",
         kBanner + "Enter XM output file name [tune.xm]:\nThe output file is the input file: tune.xm.\n"},
    };
    // Every case must leave this directory listing unchanged: no output and no temporary file.
    const std::set<std::string> before = entries(work.dir);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(modename(k.mode)) + " " + k.args[0] + " " + k.args[1]);
        const Bytes input = file(k.input);
        // The dialogue gets the input, the output, Y, the rows and the transpose. The expected
        // text ends right after the refusal, so the run must stop there.
        RunResult r = k.mode == kCommandLine ? cli(k.args) : dialogue(k.args[0] + "\n" + k.args[1] + "\nY\n8\n0\n");
        EXPECT_EQ(r.status, 1);
        // The command line reports on standard error and the dialogue on standard output.
        EXPECT_EQ(k.mode == kCommandLine ? r.err : r.out, k.said);
        EXPECT_EQ(file(k.input), input);
        EXPECT_EQ(entries(work.dir), before);
    }
}

TEST_F(Safety, EveryFailureLeavesAnExistingOutputAsItWas) {
    // The note lasts 2049 quarter notes at division 96. At 8 rows per quarter note that is 16392
    // rows, more than 256 patterns of 64 rows.
    const TrackBuilder longsong = TrackBuilder().on(0, 0, 60).off(96 * 2049, 0, 60).end();
    struct Case {
        const char* what;
        Bytes midi;
        int rows;
        std::vector<std::string> removed;  // bank files taken away
        long filesizelimit;
        int status;
    } cases[] = {
        {"too many voices", chord(33), 8, {}, -1, 1},
        {"too long", smf(0, 96, {longsong}), 8, {}, -1, 1},
        {"no speed fits the tempo", quarter(), 1, {}, -1, 1},
        {"format 2", smf(2, 96, {TrackBuilder().end()}), 8, {}, -1, 1},
        {"samples.dat missing", quarter(), 8, {"samples.dat"}, -1, 2},
        {"no instrument file at all", quarter(), 8, {"SAMPLES/I005.XI", "SAMPLES/00.XI"}, -1, 1},
        {"a write that fails", steady(64), 8, {}, 2000, 1},
    };
    for (const Case& k : cases) {
        for (Mode mode : {kDialogue, kCommandLine}) {
            SCOPED_TRACE(std::string(k.what) + ", " + modename(mode));
            // A fresh directory for each case and mode keeps the bank files removed in one case
            // from affecting the next.
            Scratch dir("failure");
            writebank(dir.dir, defaultbank());
            for (const std::string& f : k.removed) ASSERT_TRUE(fs::remove(dir.path(f))) << f;
            ASSERT_TRUE(writefile(dir.path("in.mid"), k.midi));
            ASSERT_TRUE(writefile(dir.path("out.xm"), kOld));
            const std::set<std::string> before = entries(dir.dir);
            RunOptions o;
            o.filesizelimit = k.filesizelimit;
            // The command line takes the rows through -r; the dialogue gets them among its
            // answers.
            if (mode == kCommandLine) o.args = {"-q", "-y", "-r", std::to_string(k.rows), "in.mid", "out.xm"};
            const std::string answers = "in.mid\nout.xm\nY\n" + std::to_string(k.rows) + "\n0\n";
            RunResult r = runprogram(PELOMAR_EXE, dir.dir, mode == kDialogue ? answers : "", o, 20);
            // Most failures end with status 1; only the missing samples.dat case expects 2.
            EXPECT_EQ(r.status, k.status) << r.out << r.err;
            EXPECT_EQ(readfile(dir.path("out.xm")), kOld);
            // The same listing proves that the temporary file was removed and nothing new was
            // created.
            EXPECT_EQ(entries(dir.dir), before);
        }
    }
}

TEST_F(Safety, SignalsLeaveAnExistingOutputAsItWas) {
    // The dialogue waits for the rows with the temporary file already made.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_TRUE(writefile(work.path("out.xm"), kOld));
        const std::set<std::string> before = entries(work.dir);
        Started p(PELOMAR_EXE, work.dir, RunOptions{});
        ASSERT_TRUE(p.ok());
        // The rows answer is never sent, so the run stays waiting with its temporary file already
        // made.
        p.write("song\nout.xm\nY");
        // Polls every 5 ms, up to 2000 times (about 10 seconds), until the temporary file appears
        // or the process ends.
        for (int i = 0; i < 2000 && tempfile(work.dir).empty() && p.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(tempfile(work.dir), "") << "the run never made its temporary file";
        p.signal(sig);
        // The expected status is 128 plus the signal number; for example, SIGINT (2) gives 130.
        EXPECT_EQ(p.wait(), 128 + sig);
        EXPECT_EQ(file("out.xm"), kOld);
        EXPECT_EQ(entries(work.dir), before);
    }
}

TEST_F(Safety, SigtermWhileTheModuleIsBeingWrittenLeavesTheOutputAsItWas) {
    // Long enough that pass 2 takes a while: 1.9 million ticks at division 960 fill 248
    // patterns, with two events at every tick.
    const Bytes note = hex("01 90 3C 64  00 80 3C 00");
    Bytes track = hex("00 C0 05");
    // Reserves the whole track in advance: 1900000 repetitions of 8 bytes is about 15.2 million
    // bytes.
    track.reserve(track.size() + 1900000 * note.size() + 4);
    for (int i = 0; i < 1900000; ++i) track.insert(track.end(), note.begin(), note.end());
    const Bytes end = hex("00 FF 2F 00");
    track.insert(track.end(), end.begin(), end.end());
    Bytes big = chunk("MThd", hex("00 00  00 01  03 C0")), body = chunk("MTrk", track);
    big.insert(big.end(), body.begin(), body.end());
    ASSERT_TRUE(writefile(work.path("big.mid"), big));
    ASSERT_TRUE(writefile(work.path("out.xm"), kOld));
    const std::set<std::string> before = entries(work.dir);
    RunOptions o;
    o.args = {"-q", "-y", "big.mid", "out.xm"};
    Started p(PELOMAR_EXE, work.dir, o);
    ASSERT_TRUE(p.ok());
    // Signalled once the header is out: patterns are being written.
    bool writing = false;
    // Polls every 200 µs, up to 200000 times. A temporary file larger than the 336-byte XM header
    // means pattern data is being written. The error_code form of file_size keeps the loop from
    // throwing if the file disappears between the listing and the size check.
    for (int i = 0; i < 200000 && !writing && p.running(); ++i) {
        const std::string temp = tempfile(work.dir);
        std::error_code ec;
        writing = !temp.empty() && fs::file_size(temp, ec) > 336 && !ec;
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(writing) << "the run ended before it could be signalled";
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 128 + SIGTERM);
    EXPECT_EQ(file("out.xm"), kOld);
    EXPECT_EQ(entries(work.dir), before);
}

TEST_F(Safety, TwoRunsToOneOutputLeaveOneOfTheirModules) {
    // The two inputs give different modules, which the ASSERT_NE below confirms. Without that, a
    // mixture of the two could not be told apart.
    ASSERT_TRUE(writefile(work.path("a.mid"), steady(200, 500000)));
    ASSERT_TRUE(writefile(work.path("b.mid"), chord(12)));
    Bytes expected[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cli({"-q", "-y", i ? "b.mid" : "a.mid", "out.xm"}).status, 0);
        expected[i] = file("out.xm");
    }
    ASSERT_NE(expected[0], expected[1]);
    // This listing already includes out.xm from the reference runs; each round must leave exactly
    // these entries.
    const std::set<std::string> after = entries(work.dir);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        RunResult r[2];
        // Both runs write out.xm at the same time. The result must be one whole module, byte for
        // byte, never a mixture.
        std::thread other([&] { r[1] = cli({"-q", "-y", "b.mid", "out.xm"}); });
        r[0] = cli({"-q", "-y", "a.mid", "out.xm"});
        other.join();
        EXPECT_EQ(r[0].status, 0) << r[0].err;
        EXPECT_EQ(r[1].status, 0) << r[1].err;
        const Bytes got = file("out.xm");
        EXPECT_TRUE(got == expected[0] || got == expected[1]) << "a mixture of " << got.size() << " bytes";
        expectplayable(got, "round " + std::to_string(round));
        EXPECT_EQ(entries(work.dir), after);
    }
}

TEST_F(Safety, SymbolicLinksCountAsFilesAndAreReplacedNotWrittenThrough) {
    struct Case {
        const char* what;
        Mode mode;
        bool dangling, yes;
        int status;
        std::string said;  // on the console stream of the mode
    } cases[] = {
        {"dangling, no --yes", kCommandLine, true, false, 1, "File out.xm already exists. Use --yes to overwrite it.\n"},
        {"to a file, no --yes", kCommandLine, false, false, 1, "File out.xm already exists. Use --yes to overwrite it.\n"},
        {"dangling, --yes", kCommandLine, true, true, 0, ""},
        {"to a file, --yes", kCommandLine, false, true, 0, ""},
        {"dangling, answered N", kDialogue, true, false, 1, "File out.xm already exists. Overwrite? (Y/N) NProgram aborted.\n"},
        {"to a file, answered Y", kDialogue, false, true, 0, "File out.xm already exists. Overwrite? (Y/N) Y\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The link and its target are reset for each case. The link is relative, and it is
        // dangling whenever target.xm is not recreated.
        fs::remove(work.path("out.xm"));
        fs::remove(work.path("target.xm"));
        if (!k.dangling) {
            ASSERT_TRUE(writefile(work.path("target.xm"), kOld));
        }
        fs::create_symlink("target.xm", work.path("out.xm"));
        RunResult r;
        if (k.mode == kCommandLine) {
            std::vector<std::string> args = {"-q", "song", "out.xm"};
            if (k.yes) args.insert(args.begin(), "-y");
            r = cli(args);
            EXPECT_EQ(r.err, k.said);
        } else {
            r = dialogue(std::string("song\nout.xm\n") + (k.yes ? "Y" : "N") + "\n8\n0\n");
            EXPECT_NE(r.out.find(k.said), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.status, k.status);
        // A successful run replaces the link with a regular file; a refused run leaves the link in
        // place.
        EXPECT_EQ(fs::is_symlink(work.path("out.xm")), k.status != 0);
        if (k.status == 0) expectplayable(file("out.xm"), k.what);
        // What the link led to is as it was: still missing, or still the old bytes.
        EXPECT_EQ(fs::exists(work.path("target.xm")), !k.dangling);
        if (!k.dangling) {
            EXPECT_EQ(file("target.xm"), kOld);
        }
    }
}

TEST_F(Safety, BankFilesAreNeverOutput) {
    Scratch other("otherbank");
    writebank(other.dir, defaultbank());
    // alias.xm leads to a bank file through a link, and samples.lnk leads to the other bank's
    // SAMPLES directory, so both outputs reach bank files only through links.
    fs::create_symlink("smpalias.dat", work.path("alias.xm"));
    fs::create_symlink(other.path("SAMPLES"), work.path("samples.lnk"));
    struct Case {
        Mode mode;
        std::string bank;    // -b, or the current directory's bank
        std::string output;  // as given
        std::string file;    // the bank file it would have replaced
    } cases[] = {
        {kCommandLine, "", "SAMPLES/I005.XI", "SAMPLES/I005.XI"},
        {kCommandLine, "", "SAMPLES/new.xm", ""},
        {kCommandLine, "", "samples.dat", "samples.dat"},
        {kCommandLine, "", "smpkits.dat", ""},
        {kCommandLine, "", "./smpname.dat", "smpname.dat"},
        {kCommandLine, "", "alias.xm", "smpalias.dat"},
        {kCommandLine, other.dir, other.path("SAMPLES/00.XI"), ""},
        {kCommandLine, other.dir, "samples.lnk/00.XI", ""},
        {kDialogue, "", "SAMPLES/00.XI", "SAMPLES/00.XI"},
        {kDialogue, "", "smpalias.dat", "smpalias.dat"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(modename(k.mode)) + " " + k.output);
        // An empty k.file marks outputs that would have been new files, or that lie in the other
        // bank, so there are no bytes to compare.
        const Bytes before = k.file.empty() ? Bytes{} : file(k.file);
        const std::set<std::string> samples = entries(work.path("SAMPLES"));
        const std::string said = "The output file belongs to the sample bank: " + k.output + ".\n";
        RunResult r;
        if (k.mode == kCommandLine) {
            std::vector<std::string> args = {"-q", "-y", "song", k.output};
            // -b selects the other bank directory for the cases that write into it.
            if (!k.bank.empty()) args.insert(args.begin(), {"-b", k.bank});
            r = cli(args);
            EXPECT_EQ(r.err, said);
        } else {
            r = dialogue("song\n" + k.output + "\nY\n8\n0\n");
            EXPECT_EQ(r.out, kBanner + "Enter XM output file name [song.xm]:\n" + said);
        }
        EXPECT_EQ(r.status, 1);
        if (!k.file.empty()) {
            EXPECT_EQ(file(k.file), before);
        }
        EXPECT_EQ(entries(work.path("SAMPLES")), samples);
        // Both banks were written from defaultbank, so equal SAMPLES listings show that nothing
        // was added to either one.
        EXPECT_EQ(entries(other.path("SAMPLES")), entries(work.path("SAMPLES")));
    }
}

TEST_F(Safety, InstrumentFilesAreReadOnlyFromInsideTheBanksSamples) {
    Scratch outside("outside");
    ASSERT_TRUE(writefile(outside.path("secret.xi"), makexi("Outside", 1)));
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;  // makes SAMPLES/I005.XI
        std::string instrument;                        // the module's first instrument name
    } cases[] = {
        {"a link out of the bank", [&](const std::string& p) { fs::create_symlink(outside.path("secret.xi"), p); },
         "Default"},
        {"a relative link out of the bank",
         [&](const std::string& p) { fs::create_symlink("../../" + fs::path(outside.dir).filename().string() + "/secret.xi", p); },
         "Default"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "Default"},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, "Default"},
        {"a link inside SAMPLES", [](const std::string& p) { fs::create_symlink("I006.XI", p); }, "Instrument I006"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Scratch dir("xilinks");
        writebank(dir.dir, defaultbank());
        fs::remove(dir.path("SAMPLES/I005.XI"));
        // I005.XI is replaced because quarter() uses program 5.
        k.make(dir.path("SAMPLES/I005.XI"));
        ASSERT_TRUE(writefile(dir.path("song.mid"), quarter()));
        RunOptions o;
        o.args = {"-q", "song"};
        // The FIFO case would block forever if the program opened it, so the run has a timeout and
        // timedout is checked.
        RunResult r = runprogram(PELOMAR_EXE, dir.dir, "", o, 10);
        ASSERT_FALSE(r.timedout);
        EXPECT_EQ(r.status, 0) << r.err;
        const bool fallback = k.instrument == "Default";
        EXPECT_EQ(r.err, fallback ? "Saving instrument #1 (Entry 5)... Not found, using default.\n" : "");
        XmModule m;
        ASSERT_EQ(parsexm(readfile(dir.path("song.xm")), m), "");
        ASSERT_FALSE(m.instrs.empty());
        // Instrument names fill a 22-byte field in XM, padded here with spaces.
        EXPECT_EQ(m.instrs[0].name, k.instrument + std::string(22 - k.instrument.size(), ' '));
    }
}

TEST_F(Safety, ControlCharactersInBankNamesReachTheConsoleAsQuestionMarks) {
    BankPlan plan = defaultbank();
    plan.names.resize(128);
    for (int e = 0; e < 128; ++e) plan.names[e] = "Entry " + std::to_string(e);
    // Entry 5 holds escape sequences, a BEL and a DEL. Each control character must reach the
    // console as '?'.
    plan.names[5] = "Bell\x1b]0;owned\x07\x1b[2J\x7f";
    plan.crlf = false;
    writebank(work.dir, plan);
    RunResult r = dialogue("song\n\n8\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Saving instrument #1 (Bell?]0;owned??[2J?)...\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(Safety, NamesAreCompletedInTheirFileNamePart) {
    fs::create_directory(work.path("sub.dir"));
    ASSERT_TRUE(writefile(work.path("sub.dir/song.mid"), quarter()));
    ASSERT_TRUE(writefile(work.path("a.b.mid"), quarter()));
    struct Case {
        std::vector<std::string> args;
        std::string written;
    } cases[] = {
        {{"sub.dir/song"}, "sub.dir/song.xm"},
        {{"sub.dir/song", "sub.dir/out"}, "sub.dir/out.xm"},
        {{"./song.mid"}, "song.xm"},
        {{"./song", "./out"}, "out.xm"},
        {{"a.b.mid"}, "a.xm"},
    };
    // No -y is given, so the written module is removed after each case to keep later runs from
    // finding an existing output.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        const std::set<std::string> before = entries(work.dir), inside = entries(work.path("sub.dir"));
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        // Completion works on the file name part only. "a.b.mid" becomes "a.xm", but the dot in
        // "sub.dir" is left as it is.
        RunResult r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        XmModule m;
        EXPECT_EQ(parsexm(file(k.written), m), "");
        fs::remove(work.path(k.written));
        // Nothing else was written: no ".xm" or "sub.xm" beside.
        EXPECT_EQ(entries(work.dir), before);
        EXPECT_EQ(entries(work.path("sub.dir")), inside);
    }
}

TEST_F(Safety, InputMustBeAFileADeviceOrAFifo) {
    fs::create_directory(work.path("d.mid"));
    RunResult r = cli({"-q", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read file d.mid: Is a directory.\n");
    r = dialogue("d\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Can't read file d.mid: Is a directory.\n");

    // A FIFO is read as the file it carries.
    ASSERT_EQ(cli({"-q", "song.mid", "p1.xm"}).status, 0);
    ASSERT_EQ(mkfifo(work.path("fifo.mid").c_str(), 0644), 0);
    // writefile blocks on the FIFO until the program opens it for reading, so the feeder runs in
    // its own thread.
    std::thread feeder([&] { writefile(work.path("fifo.mid"), quarter()); });
    r = cli({"-q", "fifo.mid", "p2.xm"});
    feeder.join();
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes a = file("p1.xm"), b = file("p2.xm");
    ASSERT_GT(b.size(), 37u);
    // An XM module name starts at offset 17, after the 17-byte ID text, so offset 18 holds the
    // digit of "p2". The size check above ensures the 20-byte name field is present.
    b[18] = '1';  // the module name is the output name
    EXPECT_EQ(a, b);
}

TEST_F(Safety, UnreadableInputIsReportedWithTheSystemsReason) {
    // The whole tree is made reachable so the unprivileged user is refused only for song.mid,
    // whose mode is 0.
    ASSERT_EQ(chmod(work.dir.c_str(), 0755), 0);
    for (const auto& e : fs::recursive_directory_iterator(work.dir)) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    ASSERT_EQ(chmod(work.path("song.mid").c_str(), 0), 0);
    // As root only an unprivileged user is refused; the build tree may be out of its reach.
    fs::copy_file(PELOMAR_EXE, work.path("pelomar"));
    ASSERT_EQ(chmod(work.path("pelomar").c_str(), 0755), 0);
    RunOptions o;
    o.asnobody = true;
    o.args = {"-q", "song"};
    RunResult r = runprogram(work.path("pelomar"), work.dir, "", o, 10);
    // Status 126 or 127 means the program could not be started at all, not that it refused the
    // input.
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the temporary directory is out of the unprivileged user's reach";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read file song.mid: Permission denied.\n");
}

TEST_F(Safety, DevicesAsOutputAreWrittenDirectly) {
    // Makes a character device with numbers 1,3, the null device on Linux. It must stay a device
    // and be written with no temporary file.
    if (mknod(work.path("null.xm").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "creating devices needs root";
    RunResult r = cli({"-q", "-y", "song", "null.xm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isdevice(work.path("null.xm")));
    EXPECT_EQ(tempfile(work.dir), "");
}

TEST_F(Safety, OrderTableHoldsOnlyStoredPatternsSoPlayersAgreeOnTheLength) {
    struct Case {
        const char* what;
        Bytes midi;
        int rows;
        int patterns;  // stored
    } cases[] = {
        {"one pattern", steady(4), 8, 1},
        {"64 rows from pass 2", steady(8), 8, 1},
        {"three patterns", steady(20), 8, 3},
        {"with a tempo", steady(20, 400000), 8, 3},
        {"4 rows per quarter note", steady(40, 600000), 4, 3},
        {"everything at tick 0", smf(0, 96, {TrackBuilder().on(0, 0, 60).off(0, 0, 60).end()}), 8, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(writefile(work.path("in.mid"), k.midi));
        RunResult r = cli({"-q", "-y", "-r", std::to_string(k.rows), "in.mid", "out.xm"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes xm = file("out.xm");
        XmModule m;
        ASSERT_EQ(parsexm(xm, m), "");
        EXPECT_EQ(m.patterns, k.patterns);
        // The song length is at least 1, even when no pattern is stored.
        EXPECT_EQ(m.songlength, std::max(1, k.patterns));
        if (k.patterns == 0) continue;  // one order entry, and no pattern to play
        for (int i = 0; i < m.songlength; ++i) EXPECT_LT(m.order[i], m.patterns) << i;
        // The longest row of the song: at the header's pace, or at a tempo row's.
        double row = 2.5 * m.speed / m.bpm;
        for (const auto* cells : m.songrows()) {
            int speed = 0, bpm = 0;
            for (const XmCell& c : *cells)
                if (c.effect == 0x0F) (c.param < 32 ? speed : bpm) = c.param;
            if (speed && bpm) row = std::max(row, 2.5 * speed / bpm);
        }
        const double xmp = xmpseconds(xm), mpt = openmptseconds(xm);
        EXPECT_NEAR(xmp, mpt, row) << "libxmp " << xmp << " s, libopenmpt " << mpt << " s";
    }
}

TEST(Install, APrefixGivenOnlyAtInstallTimeFindsItsBankFromAnywhere) {
    Scratch prefix("prefix"), elsewhere("elsewhere");
    const std::string cmd = std::string("'") + PELOMAR_CMAKE + "' --install '" + PELOMAR_BUILD_DIR + "' --prefix '" +
                            prefix.path("usr") + "' > '" + elsewhere.path("install.log") + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << text(readfile(elsewhere.path("install.log")));
    // Names that only the installed bank has show which bank was read.
    std::string names = "Sample Name File\r\n";
    // The names file gets a header line and 128 lines ending in CRLF. Seeing "Installed" in the
    // output proves the installed bank was read.
    for (int e = 0; e < 128; ++e) names += "Installed " + std::to_string(e) + "\r\n";
    ASSERT_TRUE(writefile(prefix.path("usr/share/pelomar/smpname.dat"), Bytes(names.begin(), names.end())));
    fs::copy_file(std::string(PELOMAR_SOURCE_DIR) + "/examples/example.mid", elsewhere.path("example.mid"));
    for (const char* place : {"usr", "moved"}) {
        SCOPED_TRACE(place);
        // The second run uses the same tree after it has been renamed, so the bank must be found
        // without the install prefix.
        if (std::string(place) == "moved") fs::rename(prefix.path("usr"), prefix.path("moved"));
        RunOptions o;
        o.args = {"-y", "example.mid", "example.xm"};
        RunResult r = runprogram(prefix.path(std::string(place) + "/bin/pelomar"), elsewhere.dir, "", o, 30);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Saving instrument #1 (Installed "), std::string::npos) << r.out;
        expectplayable(readfile(elsewhere.path("example.xm")), place);
    }
}
