// The classic conversion of one MIDI file: its settings as the dialogue takes them, both
// passes and the instrument section.
#pragma once

#include <cstdio>
#include <string>

#include "bank/instrlist.h"
#include "classic/state.h"

namespace classic {

// Console behaviour of a run.
struct Console {
    bool clearscreen = true;  // the dialogue wipes the screen, when it is a terminal
};

// Loads the opened MIDI file in, refuses what cannot be converted, runs both passes
// into out (created empty for outname) and appends the instruments, then closes out.
// Ends the process on every failure; returns 0 after a complete conversion. conv holds
// the settings and a fresh state; bank is loaded and numbers its entries as they play.
int convertfile(FILE* in, FILE* out, const std::string& outname, const Console& console, ConvState& conv,
                bank::InstrList& bank);

// The settings as the dialogue takes them: rows per quarter note fall back to 8 or
// 32 with a notice, the transposition is clamped to -4..4 and announced.
void setrows(ConvState& conv, int rows);
void settranspose(ConvState& conv, int octaves);

}  // namespace classic
