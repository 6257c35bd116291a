/*
 * Sets up each fuzz process once: stdout goes to /dev/null, the program's failure hook throws
 * Ended so that guarded() returns the exit status, and a fresh scratch directory is made. Scratch
 * banks are written and loaded on first request and kept per name for the rest of the process.
 * require() aborts on a broken rule and prints the message the failure hook saw last.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/console.h"
#include "bank/instrlist.h"
#include "common/fail.h"
#include "support/testbank.h"

namespace fuzz {

namespace {
std::string dir;
std::string lastmessage;

// Keeps the message for require() to print, then unwinds to guarded() instead of ending the
// process.
void thrower(int status, const std::string& msg) {
    lastmessage = msg;
    throw Ended{status};
}

}  // namespace

void setup() {
    // Fuzz targets call setup() for every input, so the directory and hook are made only on the
    // first call.
    static bool done = false;
    if (done) return;
    done = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    common::consolequiet = true;
    common::setfailhook(thrower);
    struct stat st;
    std::string base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/pelomar-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, zero-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) std::abort();
    dir = std::string(buf.data()) + "/";
}

const std::string& scratch() { return dir; }

void writebytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string readbytes(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

void writebank(const std::string& d) {
    testsupport::BankPlan plan = testsupport::defaultbank();
    // Drum kits for the General MIDI mode: the standard kit on the entries' files, a
    // second kit, and a key whose file is missing.
    plan.kits = "Sample Kit File\r\nkit 0 Standard\r\n";
    for (int key = 35; key <= 81; ++key) {
        char line[32];
        // Key 35 gives "35 I000 64 128", and key 81 gives "81 I046 64 128".
        std::snprintf(line, sizeof line, "%d I%03d 64 128\r\n", key, key - 35);
        plan.kits += line;
    }
    plan.kits += "90 NOPE 64 128\r\nkit 25 Other\r\n36 I005 40 0\r\n38 I006 64 255\r\n";
    testsupport::writebank(d, plan);
}

bank::InstrList& scratchbank(const std::string& name) {
    static std::map<std::string, std::unique_ptr<bank::InstrList>> banks;
    // operator[] makes an empty pointer on a name's first use, which triggers the one write and
    // load.
    std::unique_ptr<bank::InstrList>& bank = banks[name];
    if (!bank) {
        bank = std::make_unique<bank::InstrList>();
        const std::string dir = scratch() + name + "/";
        writebank(dir);
        require(bank->load(dir).empty(), "scratch bank loads");
    }
    return *bank;
}

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "rule broken: %s\nlast message: %s\n", what, lastmessage.c_str());
    std::abort();
}

}  // namespace fuzz
