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

// Format 1, division 96: regular two-voice patterns on every MIDI channel (32 voices,
// a note a row each, the low voice on the row and the high one half a row later, so
// that many tracks share each tick). Note k of voice v lies in track (v + 32 k) mod
// tracks: the same music whatever the track count. The default fills 250 patterns at
// 8 rows per quarter note.
std::vector<uint8_t> patterns(int tracks = 16, long noteevents = 1024000);

// Files whose cost lies in the track count.
enum class Shape {
    Programs,  // 65,535 tracks x 3 program changes at tick 0
    Events,    // 32,767 tracks x 56 program changes
    Notes,     // 20,000 tracks x 20 note events, every track on the same ticks
};
std::vector<uint8_t> hostile(Shape shape);

}  // namespace genmidi
