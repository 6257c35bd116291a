// The conversion driver: the dialogue, the files, and the run from loading to the instruments.
#pragma once

#include <cstdio>
#include <string>

#include "common/version.h"

class midiFile;

constexpr const char* kVersionText = PELOMAR_VERSION;
// File names longer than this are refused.
constexpr size_t kMaxName = 4095;

// Console behaviour of a run.
struct Console {
    bool clearscreen = true;  // the dialogue wipes the screen, when it is a terminal
};

// The whole interactive program: dialogue, conversion, exit status.
int rundialogue();

struct GmMode;

// Loads the opened MIDI file in, refuses what cannot be converted, runs both passes
// into out (created empty for outname) and appends the instruments, then closes out.
// Ends the process on every failure; returns 0 after a complete conversion. gm: the
// General MIDI mode's state, null for the classic conversion.
int convertfile(FILE* in, FILE* out, const std::string& outname, const Console& console, GmMode* gm = nullptr);

// Ends the run with the classic messages for a file that cannot be converted: cut
// short, format 2, a time-code division, or a division below the rows per quarter note.
void refusemidi(midiFile& file, int rowsperquarter);

// Text shown when the screen is cleared, when standard output is a terminal.
void clearscreen();

// The settings as the dialogue takes them: rows per quarter note fall back to 8 or
// 32 with a notice, the transposition is clamped to -4..4 and announced.
void setrows(int rows);
void settranspose(int octaves);
