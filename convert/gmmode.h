// The General MIDI mode (-g): its state, handed by hand to the stages that use it.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "bank/instrlist.h"
#include "convert/gmdrums.h"
#include "xm/xmwriter.h"

struct GmMode {
    explicit GmMode(GmDrums d) : drums(std::move(d)), drumson(drums.haskits()) {}

    GmDrums drums;
    bool drumson;               // the bank has kits: channel 10 plays them. Fixed at start
    std::bitset<128> melodic;   // bank entries that melodic notes play. Pass 1
    GmCells cells;              // drum cells waiting for their row, melodic numbering. Scheduler, rows
    uint32_t ringend[32] = {};  // tick at which a channel's drum sound ends; 0 = none. Scheduler
    uint32_t started[32] = {};  // when the channel's drum began, in hits counted; the oldest is cut first
    uint32_t hits = 0;          // drum hits so far in the pass

    // Before each pass.
    void resetchannels() {
        cells = GmCells{cells.melodicbase};
        for (int c = 0; c < 32; ++c) ringend[c] = started[c] = 0;
        hits = 0;
    }
};

// The state for a run in the General MIDI mode with the loaded bank's kits. Ends
// the program when the kit file is damaged; warns when the bank has no kits.
GmMode makegmmode(const InstrList& bank);
