// The pass loop: row clock, channel allocation, note delays, program and tempo changes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bank/instrlist.h"
#include "midi/file.h"
#include "classic/state.h"
#include "xm/writer.h"

namespace classic {

// Returns the XM channel a note-on takes; pass 1 opens new channels, up to 32.
int findfreechan(ConvState& conv, int pass);

// MIDI ticks per pattern row at rowsperquarter rows per quarter note.
uint32_t rowstep(uint16_t division, int rowsperquarter);

// Walks the merged timeline once. Pass 2 writes a row to out at every row step;
// pass 1 takes no out.
// rowtime is the row clock, 0 at the start. Returns false when events remain that
// lie 2^31 ticks or more into the song and were never reached. bank numbers its
// entries as notes first play them.
bool runpass(int pass, midi::midiFile& file, const xm::Output* out, uint32_t& rowtime, ConvState& conv,
             bank::InstrList& bank);

}  // namespace classic
