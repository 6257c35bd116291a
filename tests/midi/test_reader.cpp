/*
 * Holds one trivial test, so the suite compiles against the MIDI file header.
 */
#include <gtest/gtest.h>
#include "midi/midifile.h"
TEST(Placeholder, Builds) { EXPECT_EQ(1, 1); }
