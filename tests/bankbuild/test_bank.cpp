// Writing a bank over an old one: only the bank's own files touched, and only ended
// runs' staging directories removed.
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

// A small bank: programs 0-63 play the first entry, 64-127 the second.
bankbuild::Bank tinybank(const std::string& first, const std::string& second, uint8_t fill) {
    // Programs 0..63 alias entry 0 and 64..127 entry 1. The fill byte marks every file of this
    // bank, so two banks' files can be told apart.
    bankbuild::Bank b;
    b.entries[0] = {first, "First", Bytes(300, fill)};
    b.entries[1] = {second, "Second", Bytes(310, fill)};
    for (int p = 0; p < 128; ++p) b.alias[p] = p < 64 ? 0 : 1;
    b.fallback = Bytes(7, fill);
    return b;
}

// open, putall and commit run in order, each only when the one before gave no error. The notes are
// taken even after a failure.
std::string writewith(const bankbuild::Bank& b, const std::string& dir, bool force, std::vector<std::string>& notes) {
    bankbuild::Writer w(dir, force);
    std::string err = w.open();
    if (err.empty()) err = bankbuild::putall(w, b);
    if (err.empty()) err = w.commit(b);
    notes = w.notes();
    return err;
}

// A path holding the staging prefix is a run's leftover directory or one of its files.
bool staging(const std::map<std::string, Bytes>& t) {
    for (const auto& e : t)
        if (e.first.find(".pelomar-bank-") != std::string::npos) return true;
    return false;
}

// The bank's own files are replaced or removed; everything else stays as it was,
// and a directory that holds something else and no bank is not written at all.
TEST(BankWriter, TouchesOnlyTheBanksOwnFiles) {
    // Both banks name NEWA, so that file is rewritten rather than removed, while OLDA and the old
    // kit sound belong to the old bank only.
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
    // The files the fresh bank writes: only these may change or appear.
    const std::vector<std::string> own = {"samples.dat",   "smpname.dat",     "smpalias.dat",   "smpkits.dat",
                                          "SAMPLES/00.XI", "SAMPLES/NEWA.XI", "SAMPLES/NEWB.XI"};
    // For each case the whole tree is taken before and after. A refusal must change nothing.
    // Otherwise every earlier path under bank/ is either in gone and absent, or still there, byte
    // for byte unless it is one of own.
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
            // "bank/" is 5 characters, and the directory itself is skipped.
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
            // New paths may only be the bank directory, SAMPLES/ or one of own.
            if (!before.count(e.first)) {
                EXPECT_TRUE(e.first == "bank/" || rel == "SAMPLES/" || ours(rel)) << c.what << ": made " << e.first;
            }
        }
        // Only the first note is compared. It lists what SAMPLES keeps that the bank does not use,
        // such as USER.XI and sub/.
        const std::string said = notes.empty() ? "" : notes[0];
        if (*c.note)
            EXPECT_NE(said.find(c.note), std::string::npos) << c.what << ": " << said;
        else
            EXPECT_EQ(said, "") << c.what;
    }
}

// A process that has ended.
pid_t deadpid() {
    // The child exits at once, and waitpid reaps it, so the pid returned belongs to a process that
    // has ended.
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
    // getppid is the test's parent, which still runs while the test does.
    const std::string dead = std::to_string(deadpid()), live = std::to_string(getppid());
    struct Case {
        std::string name;
        bool dir, stale;
    };
    // Only the ended pid with a six-character tail, and the older form with no pid, are stale. A
    // live pid, a directory newer than the run, the "notes" and seven-character tails, a plain
    // file and a link all stay.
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
        // The link points at elsewhere/, whose keep file must survive, so removal does not follow
        // links.
        if (c.name.find("link") != std::string::npos) {
            ASSERT_EQ(symlink(root.path("elsewhere").c_str(), p.c_str()), 0);
        } else if (c.dir) {
            ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
            ASSERT_TRUE(writefile(p + "/GM000.XI", {'x'}));
        } else {
            ASSERT_TRUE(writefile(p, {'x'}));
        }
    }
    // An hour ahead makes this directory newer than the run, so it stays although its pid has
    // ended.
    fs::last_write_time(dir + "/.pelomar-bank-" + dead + "-future",
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(bankbuild::write(tinybank("A", "B", 2), dir), "");
    // symlink_status sees the link itself, not its target.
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
