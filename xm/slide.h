// Pitch slides in XM linear units (64 a semitone) for the General MIDI mode's bends.
#pragma once

#include <cstdint>

namespace xm {

// One cell's effect and parameter; effect 0 with parameter 0 writes nothing.
struct Slide {
    uint8_t effect = 0, param = 0;
    int reached = 0;  // the channel's pitch after the row, in the units of from and to
};

// The one effect that takes a channel's pitch from `from` units (relative to its note)
// as near `to` as one row of `speed` ticks allows, counted from the row's first tick:
// extra-fine (X1x/X2x), fine (E1x/E2x) or per-tick portamento (1xx/2xx). Never writes a
// parameter of 0, which players read as "reuse the last one" in different ways.
Slide slide(int from, int to, int speed);

}  // namespace xm
