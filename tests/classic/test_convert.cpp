// Whole conversions in one process: everything a run keeps lives in the values it is given.
#include <gtest/gtest.h>

#include "bank/instrlist.h"
#include "classic/convert.h"
#include "support/ending.h"
#include "support/midibuilder.h"
#include "support/testbank.h"

using namespace testsupport;

namespace {

// Converts smfbytes with a fresh state and a freshly loaded bank; the module's bytes.
Bytes convert(const Bytes& smfbytes, const std::string& dir, int rows, int transpose) {
    classic::ConvState conv;
    conv.progress = false;
    bank::InstrList bank;
    EXPECT_EQ(bank.load(dir + "/bank"), "");
    const std::string path = dir + "/out.xm";
    FILE* out = std::fopen(path.c_str(), "wb");
    Ending e = run([&] {
        classic::setrows(conv, rows);
        classic::settranspose(conv, transpose);
        classic::Console console;
        console.clearscreen = false;
        classic::convertfile(memfile(smfbytes), out, path, console, conv, bank);
    });
    EXPECT_FALSE(e.ended) << e.message;
    return readfile(path);
}

}  // namespace

TEST(Driver, AConversionLeavesNothingBehindForTheNext) {
    const std::string dir = tempdir("driver");
    writebank(dir + "/bank", defaultbank());
    const Bytes first = smf(0, 96,
                            {TrackBuilder()
                                 .tempo(0, 500000)
                                 .program(0, 0, 7)
                                 .on(0, 0, 60)
                                 .on(10, 0, 64)
                                 .off(40, 0, 60)
                                 .off(0, 0, 64)
                                 .end(50)});
    // Another song between them: other programs, a tempo, more channels, another setting.
    TrackBuilder other;
    other.tempo(0, 300000).program(0, 1, 40).program(0, 2, 3);
    for (int n = 0; n < 9; ++n) other.on(5, n % 2 ? 1 : 2, 50 + n);
    const Bytes second = smf(0, 120, {other.end(400)});

    const Bytes alone = convert(first, dir, 8, 0);
    ASSERT_GT(alone.size(), 336u);
    const Bytes between = convert(second, dir, 16, 1);
    EXPECT_NE(between, alone);
    EXPECT_EQ(convert(first, dir, 8, 0), alone);
}
