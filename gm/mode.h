// The General MIDI mode (-g): its state, handed by hand to the stages that use it.
#pragma once

#include <string>

#include "bank/instrlist.h"
#include "gm/drums.h"

struct GmMode {
    explicit GmMode(GmDrums d) : drums(std::move(d)), drumson(drums.haskits()) {}

    GmDrums drums;
    bool drumson;  // the bank has kits: channel 10 plays them. Fixed at start
};

// The state for a run in the General MIDI mode with the loaded bank's kits. Ends
// the program when the kit file is damaged; warns when the bank has no kits.
GmMode makegmmode(const bank::InstrList& bank);
