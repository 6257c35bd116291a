// Cross-checks the MIDI reader against an independent one: ABC tunes are rendered to
// MIDI by abc2midi, decoded by midicsv, and the merged timeline built from midicsv's
// listing must equal, line for line, what mididump prints from our reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/testbank.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Runs argv with its standard output in outpath; answers the exit status, -1 when it
// did not exit normally.
int run(const std::vector<std::string>& argv, const std::string& outpath) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Lines readlines(const std::string& path) {
    std::ifstream in(path);
    Lines out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool writelines(const std::string& path, const Lines& lines) {
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << '\n';
    return static_cast<bool>(out);
}

Lines offsAsZeroVelocityOns(Lines csv) {
    for (std::string& line : csv) {
        size_t at = line.find(", Note_off_c, ");
        if (at != std::string::npos && line.size() > 3 && line.compare(line.size() - 3, 3, ", 0") == 0)
            line.replace(at, 14, ", Note_on_c, ");
    }
    return csv;
}

// midicsv lists each track whole, one after another ("track, tick, Record, values");
// the reader merges them by tick, the lower track first at equal ticks and file order
// within a track, which a stable sort on (tick, track) reproduces.
Lines timeline(const Lines& csv) {
    struct Item {
        long tick;
        long track;
        std::string text;
    };
    std::vector<Item> items;
    std::string header;
    for (const std::string& line : csv) {
        std::stringstream s(line);
        std::string field;
        std::vector<std::string> f;
        while (std::getline(s, field, ',')) {
            size_t a = field.find_first_not_of(' ');
            f.push_back(a == std::string::npos ? "" : field.substr(a));
        }
        if (f.size() < 3) continue;
        const std::string& kind = f[2];
        long track = std::stol(f[0]) - 1;  // record 0 is the file header
        long tick = std::stol(f[1]);
        std::string what;
        if (kind == "Header" && f.size() >= 6) {
            header = "header " + f[3] + " " + f[4] + " " + f[5];
            continue;
        } else if (kind == "Note_on_c" && f.size() >= 6) {
            what = (f[5] == "0" ? "off " : "on ") + f[3] + " " + f[4] + " " + f[5];
        } else if (kind == "Note_off_c" && f.size() >= 6) {
            what = "off " + f[3] + " " + f[4] + " " + f[5];
        } else if (kind == "Program_c" && f.size() >= 5) {
            what = "program " + f[3] + " " + f[4];
        } else if (kind == "Tempo" && f.size() >= 4) {
            what = "tempo " + f[3];
        } else {
            continue;
        }
        items.push_back({tick, track, std::to_string(track) + " " + std::to_string(tick) + " " + what});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    Lines out{header};
    for (const Item& i : items) out.push_back(i.text);
    return out;
}

// Points at the first difference rather than printing both listings whole.
::testing::AssertionResult sameLines(const Lines& ours, const Lines& theirs) {
    size_t n = std::min(ours.size(), theirs.size());
    for (size_t i = 0; i < n; ++i)
        if (ours[i] != theirs[i])
            return ::testing::AssertionFailure()
                   << "line " << i + 1 << ": mididump \"" << ours[i] << "\", midicsv \"" << theirs[i] << "\"";
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << "mididump has " << ours.size() << " lines, midicsv "
                                             << theirs.size() << "; first extra: \""
                                             << (ours.size() > n ? ours[n] : theirs[n]) << "\"";
    return ::testing::AssertionSuccess();
}

// The tunes are written to exercise the merge; make sure abc2midi kept them that way.
void expectCoverage(const Lines& events) {
    std::set<std::string> tempos, programTracks, noteTracks;
    std::map<std::string, std::set<std::string>> tracksAt;  // tick -> tracks with events there
    for (size_t i = 1; i < events.size(); ++i) {
        std::stringstream s(events[i]);
        std::string track, tick, kind, value;
        s >> track >> tick >> kind >> value;
        if (kind == "tempo") tempos.insert(value);
        if (kind == "program") programTracks.insert(track);
        if (kind == "on") noteTracks.insert(track);
        tracksAt[tick].insert(track);
    }
    bool crossTrackTie = std::any_of(tracksAt.begin(), tracksAt.end(), [](const auto& t) { return t.second.size() > 1; });
    EXPECT_GE(tempos.size(), 2u) << "a tempo change";
    EXPECT_GE(programTracks.size(), 2u) << "instruments in several tracks";
    EXPECT_GE(noteTracks.size(), 2u) << "notes in several tracks";
    EXPECT_TRUE(crossTrackTie) << "events of different tracks at one tick";
}

class MidicsvCrossCheck : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (const char* tool : {"abc2midi", "midicsv", "csvmidi"})
            if (!testsupport::onpath(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages abcmidi, midicsv)";
        mididump = (fs::path(PELOMAR_EXE).parent_path() / "tools" / "mididump" / "mididump").string();
        ASSERT_EQ(access(mididump.c_str(), X_OK), 0) << "mididump not built at " << mididump;
        dir = testsupport::tempdir("midicsv");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    std::string mididump;
    std::string dir;
};

TEST_P(MidicsvCrossCheck, MergedTimelineMatches) {
    const std::string name = GetParam();
    const std::string abc = std::string(PELOMAR_SOURCE_DIR) + "/tests/fixtures/abc/" + name + ".abc";
    const std::string mid = dir + "/" + name + ".mid";
    const std::string csv = dir + "/" + name + ".csv";
    ASSERT_EQ(run({"abc2midi", abc, "-o", mid}, dir + "/abc2midi.log"), 0);
    ASSERT_EQ(run({"midicsv", mid}, csv), 0);
    Lines theirs = timeline(readlines(csv));
    expectCoverage(theirs);

    ASSERT_EQ(run({mididump, "--header", mid}, dir + "/dump.txt"), 0);
    EXPECT_TRUE(sameLines(readlines(dir + "/dump.txt"), theirs)) << "abc2midi output";

    // The same events as many sequencers write them: note-offs as note-ons of velocity 0,
    // which csvmidi then packs with running status across ons and offs alike.
    const std::string recoded = dir + "/" + name + "-running.csv";
    ASSERT_TRUE(writelines(recoded, offsAsZeroVelocityOns(readlines(csv))));
    const std::string packed = dir + "/" + name + "-running.mid";
    ASSERT_EQ(run({"csvmidi", recoded, packed}, dir + "/csvmidi.log"), 0);
    ASSERT_LT(fs::file_size(packed), fs::file_size(mid)) << "no running status was used";
    ASSERT_EQ(run({mididump, "--header", packed}, dir + "/dump-running.txt"), 0);
    EXPECT_TRUE(sameLines(readlines(dir + "/dump-running.txt"), theirs)) << "running status";
}

INSTANTIATE_TEST_SUITE_P(Tunes, MidicsvCrossCheck, ::testing::Values("voices", "accompaniment", "drums"));

}  // namespace
