// The example converted with the default bank, as text, against the committed golden
// file: a change to what Pelomar writes shows in that file's diff.
#include <gtest/gtest.h>

#include <sstream>

#include "support/midibuilder.h"
#include "support/run.h"
#include "support/xmdump.h"

using namespace testsupport;

namespace {

// Splits on newlines; a final newline adds no empty last line, so a golden file with or without
// one compares alike.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(Golden, ExampleModuleMatchesTheCommittedDump) {
    Scratch dir("golden");
    const std::string source = PELOMAR_SOURCE_DIR;
    // The scratch directory is the working directory, so "example.xm" lands there and is read back
    // through dir.path.
    RunResult r = runprogram(PELOMAR_EXE, dir.dir, "",
                             RunOptions{{"-y", "-q", source + "/examples/example.mid", "example.xm"}});
    ASSERT_EQ(r.status, 0) << r.err;
    XmModule m;
    ASSERT_EQ(parsexm(readfile(dir.path("example.xm")), m), "");
    const Bytes golden = readfile(source + "/tests/golden/example.txt");
    const std::vector<std::string> want = lines(std::string(golden.begin(), golden.end())), got = lines(dumpxm(m));
    const char* regenerate = "; if the change is meant, run: cmake --build build --target golden";
    // Walks only the common prefix, so the failure names the first differing line (1-based) and
    // ASSERT stops at it.
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "first difference at line " << i + 1 << regenerate;
    // Checked after the loop, so a dump that is a prefix of the other still fails.
    EXPECT_EQ(got.size(), want.size()) << "the dump's length differs" << regenerate;
}
