// The classic conversion's rows: the header it opens with, packed 64-row patterns,
// tempo rows and the closing patch of counts and order table.
#pragma once

#include <cstdint>

#include "bank/instrlist.h"
#include "classic/state.h"
#include "xm/writer.h"

namespace classic {

// Speed and BPM of a tempo row for tempo microseconds per quarter note at rpq rows
// per quarter note; ends the run with the time frame messages when they do not fit.
void tempovalues(uint32_t tempo, int rpq, uint8_t& speed, uint8_t& bpm);

void writeheader(const xm::Output& out, ConvState& conv);
void newpattern(const xm::Output& out, ConvState& conv);
// One row of the open pattern; numbers a bank entry on its first note.
void write_row(const xm::Output& out, ConvState& conv, bank::InstrList& bank);
void write_new_tempo(ConvState& conv, bank::InstrList& bank);
// Writes the counts and the order table of the stored patterns into the header of
// out, and leaves out positioned at its end.
void patchheader(const xm::Output& out, const ConvState& conv, const bank::InstrList& bank);
// How many patterns a song begins whose pass 2 emits rows rows.
long patternsfor(unsigned long rows);

}  // namespace classic
