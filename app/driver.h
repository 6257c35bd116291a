// The conversion driver: the dialogue, the files, and the run from loading to the instruments.
#pragma once

#include <cstdio>
#include <string>

#include "bank/instrlist.h"
#include "common/version.h"
#include "classic/state.h"

namespace midi {
class midiFile;
}

constexpr const char* kVersionText = PELOMAR_VERSION;

// Console behaviour of a run.
struct Console {
    bool clearscreen = true;  // the dialogue wipes the screen, when it is a terminal
};

// The whole interactive program: the bank loaded into bank, dialogue, conversion into
// conv, exit status.
int rundialogue(ConvState& conv, InstrList& bank);


// Loads the opened MIDI file in, refuses what cannot be converted, runs both passes
// into out (created empty for outname) and appends the instruments, then closes out.
// Ends the process on every failure; returns 0 after a complete conversion. conv holds
// the settings and a fresh state; bank is loaded and numbers its entries as they play.
// gm: the General MIDI mode's state, null for the classic conversion.
int convertfile(FILE* in, FILE* out, const std::string& outname, const Console& console, ConvState& conv,
                InstrList& bank);

// Ends the run with the classic messages for a file that cannot be converted: cut
// short, format 2, a time-code division, or a division below the rows per quarter note.
void refusemidi(midi::midiFile& file, int rowsperquarter);

// Text shown when the screen is cleared, when standard output is a terminal.
void clearscreen();

// The settings as the dialogue takes them: rows per quarter note fall back to 8 or
// 32 with a notice, the transposition is clamped to -4..4 and announced.
void setrows(ConvState& conv, int rows);
void settranspose(ConvState& conv, int octaves);
