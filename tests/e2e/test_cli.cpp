// The command-line mode: options, usage errors, and the same module as the dialogue.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Format 1 at division 96: a tempo track that changes tempo at tick 200, a program-3 track of
// overlapping notes on channel 0, and a channel-9 track whose notes carry explicit velocities.
Bytes song() {
    return smf(1, 96,
               {TrackBuilder().tempo(0, 500000).tempo(200, 400000).end(),
                TrackBuilder().program(0, 0, 3).on(0, 0, 60).on(30, 0, 64).off(66, 0, 60).on(5, 0, 67).off(90, 0, 64).off(0, 0, 67).end(),
                TrackBuilder().program(0, 9, 1).on(48, 9, 36, 127).off(12, 9, 36).on(100, 9, 38, 90).off(20, 9, 38).end()});
}

// Format 0 at division 120 with no tempo event, so the program must fall back on its default pace;
// the last note is high (108) and quiet (velocity 3).
Bytes notempo() {
    return smf(0, 120, {TrackBuilder().program(0, 2, 40).on(0, 2, 50).off(240, 2, 50).on(7, 2, 108, 3).off(60, 2, 108).end()});
}

// Each test gets its own scratch directory holding the default bank and song.mid, and the program
// always runs with that directory as its working directory.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        writebank(work.dir, defaultbank());
        ASSERT_TRUE(writefile(work.path("song.mid"), song()));
    }
    // Input defaults to empty, so a run that unexpectedly falls back to the dialogue hits end of
    // input instead of waiting.
    RunResult cli(const std::vector<std::string>& args, const std::string& input = "") {
        RunOptions o;
        o.args = args;
        return runprogram(PELOMAR_EXE, work.dir, input, o);
    }
    Scratch work{"cli"};
};

// Usage errors must print this somewhere on standard error, and help must print it first on
// standard output.
const std::string kUsageLine = "Usage: pelomar [options] INPUT [OUTPUT]";

}  // namespace

TEST_F(Cli, BadCommandLinesAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus", "song"}, "pelomar: unknown option '--bogus'"},
        {{"-x", "song"}, "pelomar: unknown option '-x'"},
        {{"song", "-r"}, "pelomar: option -r needs a value"},
        {{"--rows", "eight", "song"}, "pelomar: option --rows needs a whole number, not 'eight'"},
        {{"-t", "1.5", "song"}, "pelomar: option -t needs a whole number, not '1.5'"},
        {{"-r", "99999999999", "song"}, "pelomar: option -r needs a whole number, not '99999999999'"},
        {{"--yes=1", "song"}, "pelomar: option --yes takes no value"},
        // Settings out of range are refused, not clamped as the dialogue does.
        {{"-r", "0", "song"}, "pelomar: option -r must be 1 to 32, not 0"},
        {{"--rows", "-5", "song"}, "pelomar: option --rows must be 1 to 32, not -5"},
        {{"-r33", "song"}, "pelomar: option -r must be 1 to 32, not 33"},
        {{"--transpose=-5", "song"}, "pelomar: option --transpose must be -4 to 4, not -5"},
        {{"-t", "7", "song"}, "pelomar: option -t must be -4 to 4, not 7"},
        {{"song", "out", "extra"}, "pelomar: unexpected argument 'extra'"},
        {{"-q"}, "pelomar: no input file given"},
    };
    // Every bad command line must exit with 64, say nothing on standard output and write no
    // module, whatever the particular message is.
    for (const Case& k : cases) {
        RunResult r = cli(k.args);
        EXPECT_EQ(r.status, 64) << k.error;
        // Only the first line of standard error is compared; if there is no newline, find gives
        // npos and substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), k.error);
        EXPECT_NE(r.err.find(kUsageLine), std::string::npos) << k.error;
        EXPECT_EQ(r.out, "") << k.error;
        EXPECT_FALSE(fs::exists(work.path("song.xm"))) << k.error;
    }
}

TEST_F(Cli, HelpAndVersion) {
    for (const char* opt : {"-h", "--help"}) {
        RunResult r = cli({opt});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 only matches at the start, so this checks that the help text
        // begins with the usage line.
        EXPECT_EQ(r.out.rfind(kUsageLine, 0), 0u);
        EXPECT_EQ(r.err, "");
    }
    for (const char* opt : {"-V", "--version"}) {
        RunResult r = cli({opt});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Pelomar 1.10\n");
    }
}

// Settings are taken at the ends of their ranges, and the same transposition notice as the
// dialogue's is printed first.
TEST_F(Cli, SettingsAtTheEndsOfTheirRangesAreTakenAndAnnounced) {
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"-r", "32"}, "No transposition will be made.\n"},
        {{"--rows=2", "-t", "4"}, "Transposing 4 octave(s) up.\n"},
        {{"--transpose=-4"}, "Transposing 4 octave(s) down.\n"},
        {{"-t", "-2"}, "Transposing 2 octave(s) down.\n"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        // -y is needed because each case overwrites the song.xm left by the one before.
        args.insert(args.end(), {"-y", "song"});
        RunResult r = cli(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(k.shown, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        // Standard output here is a pipe, so the carriage-return progress lines the dialogue shows
        // must not appear.
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no progress lines off a terminal";
        EXPECT_NE(r.out.find(" patterns written."), std::string::npos);
    }
}

// Without --yes an existing output is refused with status 1 and its bytes are left untouched.
TEST_F(Cli, ExistingOutputNeedsYes) {
    Bytes old{'o', 'l', 'd'};
    ASSERT_TRUE(writefile(work.path("song.xm"), old));
    RunResult r = cli({"song"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File song.xm already exists. Use --yes to overwrite it.\n");
    EXPECT_EQ(readfile(work.path("song.xm")), old);

    r = cli({"--yes", "song"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(readfile(work.path("song.xm")), old);
}

TEST_F(Cli, NamesQuietAndBank) {
    // The output name "music" gets .xm added, and -q leaves standard output empty on success.
    RunResult r = cli({"-q", "song", "music"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(work.path("music.xm")));

    r = cli({"-q", "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File not found - missing.mid\n");

    // A bank elsewhere, named on the command line; the one in the current directory is damaged.
    Scratch other{"clibank"};
    writebank(other.dir, defaultbank());
    // A one-line smpalias.dat in the working directory damages the bank found there, so only an
    // explicit -b can get past it.
    ASSERT_TRUE(writefile(work.path("smpalias.dat"), Bytes{'x', '\n'}));
    r = cli({"-q", "-y", "song"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Error in sample alias file SMPALIAS.DAT\nAbnormal program termination\r\n");
    r = cli({"-q", "-y", "-b", other.dir, "song"});
    EXPECT_EQ(r.status, 0) << r.out;
    // A --bank directory with no bank fails with status 3 and names the alias file it could not
    // use.
    r = cli({"-q", "-y", "--bank", work.path("nowhere"), "song"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("smpalias.dat"), std::string::npos);
}

TEST_F(Cli, QuietRunsStillWarn) {
    // The note-off on channel 9 has no matching note-on, which provokes the warning; removing
    // I000.XI forces the default-instrument fallback.
    ASSERT_TRUE(writefile(work.path("odd.mid"), smf(0, 96, {TrackBuilder().off(10, 9, 60).on(0, 0, 50).off(20, 0, 50).end()})));
    fs::remove(work.path("SAMPLES/I000.XI"));
    RunResult r = cli({"-q", "odd.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning on Note 60, Channel 9, Track 0, Time 12\nSaving instrument #1 (Entry 0)... Not found, using default.\n");
    // Without -q the warnings stay on standard error, each line whole, and the report on standard output.
    r = cli({"-y", "odd.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning on Note 60, Channel 9, Track 0, Time 12\nSaving instrument #1 (Entry 0)... Not found, using default.\n");
    EXPECT_EQ(r.out.find("Saving instrument"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" patterns written."), std::string::npos) << r.out;
}

TEST_F(Cli, WritesTheSameModuleAsTheDialogue) {
    ASSERT_TRUE(writefile(work.path("plain.mid"), notempo()));
    struct Case {
        std::string input, rows, transpose;
    } cases[] = {{"song.mid", "8", "0"}, {"song.mid", "5", "-1"}, {"song.mid", "32", "3"},
                 {"plain.mid", "4", "0"}, {"plain.mid", "16", "2"}, {"plain.mid", "8", "-4"}};
    for (const Case& k : cases) {
        fs::remove(work.path("a.xm"));
        fs::remove(work.path("b.xm"));
        // Dialogue input, one answer per line: MIDI name, output name, rows per quarter note, then
        // octaves to transpose.
        RunResult d = runprogram(PELOMAR_EXE, work.dir, k.input + "\na.xm\n" + k.rows + "\n" + k.transpose + "\n");
        ASSERT_EQ(d.status, 0) << d.out;
        RunResult c = cli({"-r", k.rows, "-t", k.transpose, k.input, "b.xm"});
        ASSERT_EQ(c.status, 0) << c.out;
        Bytes a = readfile(work.path("a.xm")), b = readfile(work.path("b.xm"));
        // The module name is the output name; both runs differ only there.
        ASSERT_GT(a.size(), 37u);
        EXPECT_EQ(a[17], 'a');
        // The names "a.xm" and "b.xm" differ only in their first character, so patching that one
        // byte should make the two files identical.
        b[17] = 'a';
        EXPECT_EQ(a, b) << k.input << " " << k.rows << " " << k.transpose;
    }
}

TEST(Manual, RendersWithoutWarnings) {
    // With -ww every groff warning is enabled and -z discards the formatted page, so any captured
    // text is a warning or an error.
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    for (const char* name : {"pelomar.1", "pelomar-bank.1"}) {
        const std::string page = std::string(PELOMAR_SOURCE_DIR) + "/man/" + name;
        Scratch s{"man"};
        std::string cmd = "groff -man -ww -z '" + page + "' > '" + s.path("out") + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
        EXPECT_EQ(readfile(s.path("out")), Bytes{}) << name;
    }
}
