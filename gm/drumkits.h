// The drum kits of the loaded bank, read for a General MIDI run.
#pragma once

#include "bank/instrlist.h"
#include "gm/drums.h"

namespace gm {

// The drums of a run with the loaded bank's kits: channel 10 plays them when the bank
// has any. Ends the program when the kit file is damaged; warns when the bank has no kits.
Drums loaddrums(const bank::InstrList& bank);

}  // namespace gm
