// The pass loop: row clock, channel allocation, note delays, program and tempo changes.
#pragma once

#include <cstdint>
#include <cstdio>

class midiFile;
struct GmMode;

// Returns the XM channel a note-on takes; pass 1 opens new channels, up to 32.
int findfreechan(int pass);

// Walks the merged timeline once. Pass 2 writes a row to out at every row step.
// rowtime is the row clock, 0 at the start. Returns false when events remain that
// lie 2^31 ticks or more into the song and were never reached. gm is null in the
// classic conversion.
bool runpass(int pass, midiFile& file, FILE* out, uint32_t& rowtime, GmMode* gm = nullptr);
