// Runs the built program as a user would: the dialogue, its refusals, the console
// report and the exit status, and the files it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/testbank.h"
#include "support/xmdump.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kBanner = "Pelomar 1.10\nConverts MIDI files to FastTracker XM files\n\nEnter MIDI input file name:\n";
const std::string kOfferSong = "Enter XM output file name [song.xm]:\n";
const std::string kRowsPrompt = "Enter number of rows per quarter note (8 recommended): ";
const std::string kTransposePrompt = "Enter number of octaves to transpose (e.g. -1 for 1 octave down): ";
const std::string kNoTranspose = "No transposition will be made.\n";
const std::string kPatternsTail = " patterns written.                   \n";
const std::string kAbnormal = "Abnormal program termination\r\n";

// A quarter note of MIDI note `note`, program 5 on MIDI channel 0; no tempo event.
Bytes quarter(int note = 60, uint16_t division = 96) {
    return smf(0, division, {TrackBuilder().program(0, 0, 5).on(0, 0, note).off(division, 0, note).end()});
}

// `voices` notes sounding together for a quarter note.
Bytes chord(int voices) {
    TrackBuilder t;
    for (int v = 0; v < voices; ++v) t.on(0, v % 16, 40 + v);
    for (int v = 0; v < voices; ++v) t.off(v ? 0 : 96, v % 16, 40 + v);
    return smf(0, 96, {t.end()});
}

// A 22-character instrument name as the test bank's .XI files hold it.
std::string xiname(const std::string& s) { return s + std::string(22 - s.size(), ' '); }

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// line stands at the start of a line, or of a line that a carriage return began again.
bool showsline(const std::string& out, const std::string& line) {
    size_t at = out.find(line);
    return at != std::string::npos && (at == 0 || out[at - 1] == '\n' || out[at - 1] == '\r');
}

std::string after(const std::string& s, const std::string& mark) {
    size_t at = s.find(mark);
    return at == std::string::npos ? "<" + mark + " not shown>" : s.substr(at + mark.size());
}

class Dialogue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(work.dir.empty());
        writebank(work.dir, defaultbank());
        for (const auto& e : fs::directory_iterator(work.dir)) bankfiles.insert(e.path().filename().string());
    }
    void put(const std::string& name, const Bytes& b) { ASSERT_TRUE(writefile(work.path(name), b)) << name; }
    bool has(const std::string& name) const { return fs::exists(work.path(name)); }
    RunResult run(const std::string& input) { return runprogram(PELOMAR_EXE, work.dir, input); }
    // The files the test and the program added beside the bank.
    std::set<std::string> added() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work.dir))
            if (!bankfiles.count(e.path().filename().string())) names.insert(e.path().filename().string());
        return names;
    }
    XmModule module(const std::string& name) {
        XmModule m;
        EXPECT_EQ(parsexm(readfile(work.path(name)), m), "") << name;
        return m;
    }

    Scratch work{"e2e"};
    std::set<std::string> bankfiles;
};

TEST_F(Dialogue, CompleteRunShowsTheWholeTranscriptAndIgnoresTheRestOfTheNameLine) {
    put("song.mid", quarter());
    RunResult r = run("song extra.mid words\n\n8\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + kOfferSong + "\n" + kRowsPrompt + kTransposePrompt + kNoTranspose +
                         "Processing MIDI file - Pass 1...\n"
                         "Using 2 channels in XM file.\n"
                         "Writing pattern #0...\r"
                         "Processing MIDI file - Pass 2...\n"
                         "Writing pattern #1...\r"
                         "2" + kPatternsTail +
                         "Saving instrument #1 (Entry 5)...\n"
                         "\n");
    EXPECT_EQ(added(), (std::set<std::string>{"song.mid", "song.xm"}));
    XmModule m = module("song.xm");
    EXPECT_EQ(m.id, "Extended Module: ");
    EXPECT_EQ(m.name, std::string("song.xm") + std::string(13, '\0'));
    EXPECT_EQ(m.tracker, std::string("Pelomar 1.10") + std::string(8, '\0'));
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.songlength, 1);
    EXPECT_EQ(m.patterns, 1);
    ASSERT_EQ(m.instruments, 13);
    EXPECT_EQ(m.instrs[0].name, xiname("Instrument I005"));
    EXPECT_EQ(m.instrs[1].name, std::string(22, '-'));
    EXPECT_EQ(m.instrs[2].name, "Converted from MIDI by");
    EXPECT_EQ(m.instrs[12].name, std::string(22, '-'));
}

TEST_F(Dialogue, NamesAreCompletedAndDefaulted) {
    struct Case {
        const char* what;
        const char* midi;
        std::string input;
        std::string offered;
        std::string written;
    } cases[] = {
        {"a word gets .mid", "song.mid", "song\n\n8\n0\n", "song.xm", "song.xm"},
        {"the default cuts at the first dot", "a.b.mid", "a.b.mid\n\n8\n0\n", "a.xm", "a.xm"},
        {"the directory part is kept", "song.mid", "./song.mid\n\n8\n0\n", "./song.xm", "./song.xm"},
        {"a dot in the directory part", "sub.dir/song.mid", "sub.dir/song\n\n8\n0\n", "sub.dir/song.xm",
         "sub.dir/song.xm"},
        {"an output name in a dotted directory", "sub.dir/song.mid", "sub.dir/song.mid\nsub.dir/out\n8\n0\n",
         "sub.dir/song.xm", "sub.dir/out.xm"},
        {"an output name without a dot gets .xm", "song.mid", "song\nout\n8\n0\n", "song.xm", "out.xm"},
        {"any extension is kept", "song.mid", "song\nout.mod\n8\n0\n", "song.xm", "out.mod"},
        {"the output line is taken whole", "song.mid", "song\nmy song.xm\n8\n0\n", "song.xm", "my song.xm"},
        {"a long output name", "song.mid", "song\nan_output_name_of_33_characters\n8\n0\n", "song.xm",
         "an_output_name_of_33_characters.xm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir("names");
        writebank(dir.dir, defaultbank());
        fs::create_directories(fs::path(dir.path(c.midi)).parent_path());
        ASSERT_TRUE(writefile(dir.path(c.midi), quarter()));
        RunResult r = runprogram(PELOMAR_EXE, dir.dir, c.input);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Enter XM output file name [" + c.offered + "]:\n"), std::string::npos) << r.out;
        XmModule m;
        EXPECT_EQ(parsexm(readfile(dir.path(c.written)), m), "");
        std::string field = c.written.substr(0, 20);
        EXPECT_EQ(m.name, field + std::string(20 - field.size(), '\0'));
    }
}

TEST_F(Dialogue, MissingInputFileIsReported) {
    put("other.mid", quarter());
    for (std::string name : {"song", "song.mid", "tune.midi"}) {
        SCOPED_TRACE(name);
        RunResult r = run(name + "\n\n8\n0\n");
        EXPECT_EQ(r.status, 1);
        std::string full = name.find('.') == std::string::npos ? name + ".mid" : name;
        EXPECT_EQ(r.out, kBanner + "File not found - " + full + "\n");
        EXPECT_EQ(added(), std::set<std::string>{"other.mid"});
    }
}

TEST_F(Dialogue, OverwriteQuestionTakesOneKey) {
    const std::string question = "File song.xm already exists. Overwrite? (Y/N) ";
    struct Case {
        const char* what;
        std::string key;
        bool accepted;
    } cases[] = {
        {"Y", "Y", true},          {"y", "y", true},          {"N", "N", false},
        {"n", "n", false},         {"another key", "q", false}, {"Enter", "\n", false},
        {"end of input", "", false},
    };
    put("song.mid", quarter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("song.xm", {'k', 'e', 'e', 'p'});
        RunResult r = run("song\n\n" + c.key + (c.key.empty() ? "" : "\n8\n0\n"));
        if (c.accepted) {
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.out.find(question + c.key + "\n" + kRowsPrompt), std::string::npos) << r.out;
            module("song.xm");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kBanner + kOfferSong + question + c.key + "Program aborted.\n");
            EXPECT_EQ(text(readfile(work.path("song.xm"))), "keep");
        }
    }
}

TEST_F(Dialogue, SettingsAreClampedWithTheirNotices) {
    const std::string toolow = "Illegal value entered - default value of 8 will be used.\n";
    const std::string toohigh = "Illegal value entered - maximum value of 32 will be used.\n";
    // Header speed and BPM of a file without tempo events: 120 quarter notes a minute.
    const std::map<int, std::pair<int, int>> pace = {{4, {12, 240}}, {8, {3, 120}}, {16, {3, 240}}, {32, {1, 160}}};
    struct Case {
        std::string rows, transpose;
        std::string notices;  // what follows the rows prompt, up to pass 1
        int rowsused;
        int midinote, xmnote;
    } cases[] = {
        {"0", "0", toolow + kTransposePrompt + kNoTranspose, 8, 60, 49},
        {"-5", "1", toolow + kTransposePrompt + "Transposing 1 octave(s) up.\n", 8, 60, 61},
        {"33", "-2", toohigh + kTransposePrompt + "Transposing 2 octave(s) down.\n", 32, 60, 25},
        {"32", "7", kTransposePrompt + "Transposing 4 octave(s) up.\n", 32, 24, 61},
        {"4", "-9", kTransposePrompt + "Transposing 4 octave(s) down.\n", 4, 96, 37},
        // 60 + 48 - 11 = 97 would be a key-off: folded an octave down.
        {"16", "4", kTransposePrompt + "Transposing 4 octave(s) up.\n", 16, 60, 85},
        {"none", "", toolow + kTransposePrompt + kNoTranspose, 8, 60, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rows " + c.rows + ", transpose " + c.transpose);
        put("song.mid", quarter(c.midinote));
        std::remove(work.path("song.xm").c_str());
        RunResult r = run("song\n\n" + c.rows + "\n" + (c.transpose.empty() ? "" : c.transpose + "\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, r.out.find("Processing MIDI file - Pass 1")),
                  kBanner + kOfferSong + "\n" + kRowsPrompt + c.notices);
        XmModule m = module("song.xm");
        ASSERT_EQ(m.channels, 2);
        EXPECT_EQ(std::make_pair(int(m.speed), int(m.bpm)), pace.at(c.rowsused));
        auto rows = m.songrows();
        ASSERT_GT(rows.size(), static_cast<size_t>(c.rowsused));
        EXPECT_EQ(hexbytes((*rows[0])[0].packed), hexbytes({0x87, uint8_t(c.xmnote), 0x01, 0x42}));
        for (int row = 1; row < c.rowsused; ++row) EXPECT_EQ(hexbytes((*rows[row])[0].packed), "80") << row;
        // The note-off one quarter note on marks how many rows a quarter note got.
        EXPECT_EQ(hexbytes((*rows[c.rowsused])[0].packed), "81 61");
    }
}

TEST_F(Dialogue, RowsThatNoSpeedFitsAreRefusedBeforeTheHeader) {
    const std::string internal = "Internal time frame error. This error should not occur.\n";
    struct Case {
        int rows;
        std::string said;
    } cases[] = {
        {1, "Error in time frame. Try using more rows per quarter note.\n"},
        {3, internal},
        {17, internal},
    };
    put("song.mid", quarter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        std::remove(work.path("song.xm").c_str());
        RunResult r = run("song\n\n" + std::to_string(c.rows) + "\n0\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(after(r.out, "Using 2 channels in XM file.\n").substr(0, c.said.size()), c.said);
        EXPECT_EQ(r.out.find("Writing pattern"), std::string::npos);
        EXPECT_EQ(added(), std::set<std::string>{"song.mid"});
    }
}

TEST_F(Dialogue, UnsupportedMidiFilesAreRefused) {
    const std::string invalid = "Invalid MIDI file format.\n";
    const std::string async = invalid + "Pelomar does not support time-asynchronus MIDI tracks.\n";
    const TrackBuilder track = TrackBuilder().on(0, 0, 60).off(96, 0, 60).end();
    Bytes shortheader = chunk("MThd", hex("00 01"));
    Bytes onetrack = chunk("MTrk", track.data());
    shortheader.insert(shortheader.end(), onetrack.begin(), onetrack.end());
    Bytes fewertracks = smf(1, 96, {track});
    fewertracks[11] = 2;
    struct Case {
        const char* what;
        Bytes midi;
        std::string said;
        const char* detail;  // a word of the one line that follows `said`, if any
    } cases[] = {
        {"format 2", smf(2, 96, {track}), async, nullptr},
        {"format 7", smf(7, 96, {track}), async, nullptr},
        {"a header too short to read", shortheader, async, nullptr},
        {"an SMPTE division", smf(1, 0xE728, {track}), invalid + "Pelomar does not support absolute timeframe MIDI files.\n",
         nullptr},
        {"an empty file", {}, invalid, "cut short"},
        {"three bytes", hex("4D 54 68"), invalid, "cut short"},
        {"fewer tracks than announced", fewertracks, invalid, "cut short"},
        {"a division below the rows", smf(0, 7, {track}), invalid, "too small"},
        {"a division of 0", smf(0, 0, {track}), invalid, "too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("song.mid", c.midi);
        std::remove(work.path("song.xm").c_str());
        RunResult r = run("song\n\n8\n0\n");
        EXPECT_EQ(r.status, 1);
        std::string tail = after(r.out, kTransposePrompt + kNoTranspose);
        if (!c.detail) {
            EXPECT_EQ(tail, c.said);
        } else {
            ASSERT_EQ(tail.substr(0, c.said.size()), c.said);
            std::string line = tail.substr(c.said.size());
            EXPECT_TRUE(endswith(line, "\n") && line.find('\n') == line.size() - 1) << line;
            EXPECT_NE(line.find(c.detail), std::string::npos) << line;
        }
        EXPECT_EQ(added(), std::set<std::string>{"song.mid"});
    }
}

TEST_F(Dialogue, ConsoleReportMatchesTheModule) {
    // Division 96 at 8 rows per quarter note: 12 ticks a row.
    auto twoprograms = smf(1, 96,
                           {TrackBuilder().program(0, 0, 5).on(0, 0, 60).off(96, 0, 60).end(),
                            TrackBuilder().program(0, 1, 7).on(48, 1, 64).off(48, 1, 64).end()});
    struct Case {
        const char* what;
        Bytes midi;
        int channels, patterns, instruments;
    } cases[] = {
        {"no notes at all", smf(0, 96, {TrackBuilder().end()}), 2, 1, 12},
        {"three voices", chord(3), 4, 2, 13},
        {"32 voices", chord(32), 32, 2, 13},
        {"64 rows from pass 2", smf(0, 96, {TrackBuilder().on(0, 0, 60).off(64 * 12, 0, 60).end()}), 2, 2, 13},
        {"65 rows from pass 2", smf(0, 96, {TrackBuilder().on(0, 0, 60).off(65 * 12, 0, 60).end()}), 2, 3, 13},
        {"two programs", twoprograms, 2, 2, 14},
        {"a division equal to the rows", quarter(60, 8), 2, 2, 13},
        {"everything at tick 0", smf(0, 96, {TrackBuilder().on(0, 0, 60).off(0, 0, 60).end()}), 2, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("song.mid", c.midi);
        std::remove(work.path("song.xm").c_str());
        RunResult r = run("song\n\n8\n0\n");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\nUsing " + std::to_string(c.channels) + " channels in XM file.\n"), std::string::npos)
            << r.out;
        EXPECT_TRUE(showsline(r.out, std::to_string(c.patterns) + kPatternsTail)) << r.out;
        XmModule m = module("song.xm");
        EXPECT_EQ(m.channels, c.channels);
        // Only the stored patterns are played: one order entry at least.
        const int length = std::max(1, c.patterns - 1);
        EXPECT_EQ(m.songlength, length);
        EXPECT_EQ(m.patterns, c.patterns - 1);
        EXPECT_EQ(m.instruments, c.instruments);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(m.order[i], i < length ? i : 0) << "order " << i;
        for (const XmPattern& p : m.pats) EXPECT_EQ(p.rows, 64);
    }
}

TEST_F(Dialogue, TooManyVoicesAreRefused) {
    put("song.mid", chord(33));
    RunResult r = run("song\n\n8\n0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after(r.out, kNoTranspose),
              "Processing MIDI file - Pass 1...\n"
              "The MIDI file you are attempting to convert contains too many channels.\n");
    EXPECT_EQ(added(), std::set<std::string>{"song.mid"});
}

TEST_F(Dialogue, SongsBeyond256PatternsAreRefusedBeforeTheHeader) {
    // Division 32 at 32 rows per quarter note: one tick a row, 64 ticks a pattern.
    struct Case {
        uint32_t lastick;
        bool accepted;
    } cases[] = {{255 * 64, true}, {255 * 64 + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastick);
        put("song.mid", smf(0, 32, {TrackBuilder().on(0, 0, 60).off(c.lastick, 0, 60).end()}));
        std::remove(work.path("song.xm").c_str());
        RunResult r = run("song\n\n32\n0\n");
        if (c.accepted) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(showsline(r.out, "256" + kPatternsTail)) << r.out;
            XmModule m = module("song.xm");
            EXPECT_EQ(m.songlength, 255);
            EXPECT_EQ(m.patterns, 255);
            EXPECT_EQ(m.order[254], 254);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("256"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Writing pattern"), std::string::npos);
            EXPECT_EQ(added(), std::set<std::string>{"song.mid"});
        }
    }
}

TEST_F(Dialogue, NamesUpTo4095CharactersAreAccepted) {
    // Repeated slashes make names of any length that still lead to d/song.mid.
    auto name = [](size_t length, const std::string& end) { return "d" + std::string(length - 1 - end.size(), '/') + end; };
    fs::create_directory(work.path("d"));
    put("d/song.mid", quarter());
    struct Case {
        const char* what;
        std::string input;
        bool accepted;
        const char* written;
    } cases[] = {
        {"input of 4095", name(4095, "song.mid") + "\n\n8\n0\n", true, "d/song.xm"},
        {"input of 4096", name(4096, "song.mid") + "\n\n8\n0\n", false, nullptr},
        {"input of 4095 with .mid added", name(4091, "song") + "\n\n8\n0\n", true, "d/song.xm"},
        {"input of 4096 with .mid added", name(4092, "song") + "\n\n8\n0\n", false, nullptr},
        {"output of 4095", "d/song\n" + name(4095, "out.xm") + "\n8\n0\n", true, "d/out.xm"},
        {"output of 4096", "d/song\n" + name(4096, "out.xm") + "\n8\n0\n", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(work.path("d/song.xm").c_str());
        std::remove(work.path("d/out.xm").c_str());
        RunResult r = run(c.input);
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
            module(c.written);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.find("File not found"), std::string::npos);
            EXPECT_EQ(r.out.find(kRowsPrompt), std::string::npos);
            std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
            EXPECT_NE(last.find("too long"), std::string::npos) << last;
            EXPECT_FALSE(has("d/song.xm") || has("d/out.xm"));
        }
    }
}

TEST_F(Dialogue, FailedWritesAreReported) {
    struct Case {
        const char* what;
        std::string output;
        std::string shown;
        std::string ending;
    } cases[] = {
        // The device of /dev/full under a name that gets no ".xm" added.
        {"a full disk", "full.xm", "File full.xm already exists. Overwrite? (Y/N) Y\n",
         "Can't write file full.xm.\nCheck disk space and write permission.\n"},
        {"a missing directory", "nodir/out.xm", kOfferSong + "\n",
         "Can't open file nodir/out.xm.\nCheck disk space and write permission.\n"},
    };
    put("song.mid", quarter());
    const bool device = mknod(work.path("full.xm").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.output == "full.xm" && !device) continue;  // creating devices needs root
        RunResult r = run("song\n" + c.output + "\nY\n8\n0\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_TRUE(endswith(r.out, c.ending)) << r.out;
    }
}

TEST_F(Dialogue, MissingInstrumentFilesFallBackOrStop) {
    struct Case {
        const char* what;
        std::vector<std::string> removed;
        int status;
        std::string ending;
    } cases[] = {
        {"samples.dat", {"samples.dat"}, 2, "Saving instrument #1 (Entry 5)...Error! Can't open file SAMPLES.DAT!\n"},
        {"the entry's .XI", {"SAMPLES/I005.XI"}, 0, "Saving instrument #1 (Entry 5)... Not found, using default.\n\n"},
        {"the default .XI too", {"SAMPLES/I005.XI", "SAMPLES/00.XI"}, 1,
         "Saving instrument #1 (Entry 5)... Not found, using default.\n"
         "Cannot find default sample file SAMPLES\\00.XI!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir("instruments");
        writebank(dir.dir, defaultbank());
        for (const std::string& f : c.removed) ASSERT_TRUE(fs::remove(dir.path(f))) << f;
        ASSERT_TRUE(writefile(dir.path("song.mid"), quarter()));
        RunResult r = runprogram(PELOMAR_EXE, dir.dir, "song\n\n8\n0\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(endswith(r.out, c.ending)) << r.out;
        if (c.status == 0) {
            XmModule m;
            ASSERT_EQ(parsexm(readfile(dir.path("song.xm")), m), "");
            ASSERT_EQ(m.instrs.size(), 13u);
            EXPECT_EQ(m.instrs[0].name, xiname("Default"));
        }
    }
}

// Places a copy of the program in dir, beside whatever bank lies there.
std::string placeprogram(const std::string& dir) {
    const std::string exe = dir + "/pelomar";
    fs::copy_file(PELOMAR_EXE, exe);
    return exe;
}

BankPlan namedbank(const char* name5) {
    BankPlan b = defaultbank();
    b.names.at(5) = name5;
    return b;
}

TEST(BankLookup, CurrentDirectoryComesFirstThenTheProgramsOwn) {
    struct Case {
        const char* what;
        const char* here;
        const char* beside;
    } cases[] = {
        {"bank in the current directory only", "Here", nullptr},
        {"bank beside the program only", nullptr, "Beside"},
        {"both", "Here", "Beside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch cwd("cwd"), bin("bin");
        const std::string exe = placeprogram(bin.dir);
        if (c.here) writebank(cwd.dir, namedbank(c.here));
        if (c.beside) writebank(bin.dir, namedbank(c.beside));
        ASSERT_TRUE(writefile(cwd.path("song.mid"), quarter()));
        RunResult r = runprogram(exe, cwd.dir, "song\n\n8\n0\n");
        EXPECT_EQ(r.status, 0) << r.out;
        // No " Not found": the instrument files come from the same bank.
        EXPECT_NE(r.out.find("Saving instrument #1 (" + std::string(c.here ? c.here : c.beside) + ")...\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST(BankLookup, NoBankAnywhereStopsBeforeTheBanner) {
    for (const char* installed : {"/usr/local/share/pelomar/smpalias.dat", "/usr/share/pelomar/smpalias.dat"})
        if (fs::exists(installed)) GTEST_SKIP() << "an installed bank is on this machine: " << installed;
    Scratch cwd("cwd"), bin("bin");
    const std::string exe = placeprogram(bin.dir);
    ASSERT_TRUE(writefile(cwd.path("song.mid"), quarter()));
    RunResult r = runprogram(exe, cwd.dir, "song\n\n8\n0\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.find("Pelomar 1.10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("smpalias.dat"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, kAbnormal);
    EXPECT_FALSE(fs::exists(cwd.path("song.xm")));
}

TEST(BankLookup, DamagedBankFilesStopBeforeTheBanner) {
    struct Case {
        const char* file;
        std::string firstline;
        std::string said;
    } cases[] = {
        {"smpalias.dat", "Sample Alias File - Do not edit this file! \r\n", "Error in sample alias file SMPALIAS.DAT\n"},
        {"smpname.dat", "Sample Names File\r\n", "Error in sample name file SMPNAME.DAT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Scratch dir("damaged");
        writebank(dir.dir, defaultbank());
        std::string body = text(readfile(dir.path(c.file)));
        body = c.firstline + body.substr(body.find('\n') + 1);
        ASSERT_TRUE(writefile(dir.path(c.file), Bytes(body.begin(), body.end())));
        ASSERT_TRUE(writefile(dir.path("song.mid"), quarter()));
        RunResult r = runprogram(PELOMAR_EXE, dir.dir, "song\n\n8\n0\n");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(r.err, kAbnormal);
    }
}

}  // namespace
