// A deterministic, dense Standard MIDI File for measuring the reader and the converter.
#pragma once

#include <cstdint>
#include <vector>

namespace genmidi {

struct Options {
    int tracks = 16;
    long noteevents = 1000000;  // note-ons plus note-offs, over all tracks
    uint16_t division = 960;
    // Monophonic voices over all tracks, at least one a track: the most notes that
    // ever sound at once.
    int voices = 32;
    uint64_t seed = 0x5EED1DEAu;
};

// Format 1. Track t plays MIDI channel t % 16 with voices / tracks voices (at least
// one). Each voice alternates notes of 24..119 ticks with rests of 1..53 ticks, so at
// division 960 and 8 rows per quarter note (120 ticks a row) a row holds about a
// note-on and a note-off per voice, at scattered ticks. Every channel gets a program
// change at its start and three more later; track 0 carries four tempo changes.
// Even tracks end notes with note-off (0x80); odd ones with note-on velocity 0 under
// running status.
std::vector<uint8_t> generate(const Options& o);

}  // namespace genmidi
