// Inputs that once broke the conversion, each kept as the smallest file that showed it.
#include <gtest/gtest.h>

#include "classic/scheduler.h"
#include "midi/file.h"
#include "support/ending.h"
#include "support/midibuilder.h"

using namespace testsupport;

TEST(Regressions, TrackTimesPast32BitsNeverRunBackwards) {
    // Once the absolute time wrapped around and handed the scheduler an event from the
    // past: "Error in delay calculation!" and an abnormal end.
    Conversion t(13);
    midi::midiFile file;
    FILE* in = memfile(smf(1, 96,
                           {TrackBuilder().tempo(0, 500000).end(),
                            TrackBuilder().on(0, 0, 40).on(5000, 0, 41).on(0xFFFFFFF0u, 0, 42).end()}));
    file.read(in);
    std::fclose(in);
    uint32_t rowtime = 0;
    bool reached = true;
    Ending e = run([&] { reached = classic::runpass(1, file, nullptr, rowtime, t.conv, t.bank); });
    EXPECT_FALSE(e.ended) << e.message;
    EXPECT_FALSE(reached) << "the third note lies beyond the ticks a song can reach";
    EXPECT_EQ(file.track(1)->time(), 0xFFFFFFFFu);
}
