// The controller mixer of the General MIDI pass: each note's volume, pitch and panning in its cells.
#pragma once

#include <cstdint>
#include <vector>

#include "gm/notes.h"
#include "gm/voices.h"
#include "xm/module.h"

namespace gm {

class Bends;
class Controls;
class PanVariants;

// The tick a note's onset row stands for in the mix: the row's middle, or the note-on
// when later.
double reftick(const Note& n, uint32_t row, uint16_t division, int rpq);
// The volume-column byte of a note of level under its channel's loudness.
uint8_t xmvolume(double level, double loudness);

// Fills what the notes, their releases and the tempo left free in m's cells with each
// placed note's volume, pitch and panning changes, and counts them in m.mix. Volume
// first in the volume column; in the effect column pitch before panning, as a wrong
// pitch is heard at once and panning has the volume column to go to.
void mix(const Controls& controls, const Bends& bends, const std::vector<Note>& notes, const PanVariants& variants,
         const std::vector<Placed>& placed, uint16_t division, int rpq, xm::Module& m);

}  // namespace gm
