// The rows per quarter note the General MIDI mode picks when the command line leaves them open.
#pragma once

#include <string>

#include "midi/score.h"

namespace gm {

// The rows per quarter note that put the most note-ons exactly on a row while the song
// fits, from 4, 6, 8, 12, 16, 24, 32; why in reason. 0 when none fits.
int autorows(const midi::Score& score, std::string& reason);

}  // namespace gm
