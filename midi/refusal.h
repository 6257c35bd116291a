// What neither conversion takes: a file cut short, format 2, a time-code division, a
// division too small for the rows.
#pragma once

#include "midi/file.h"

namespace midi {

// Ends the run with the classic messages for a file that cannot be converted: cut
// short, format 2, a time-code division, or a division below the rows per quarter note.
void refusemidi(midiFile& file, int rowsperquarter);

}  // namespace midi
