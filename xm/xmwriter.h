// The XM module writer: header and closing patch, packed pattern rows, tempo rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class midiFile;

namespace xm {
constexpr size_t kHeaderSize = 336;        // module header up to the end of the order table
constexpr uint32_t kHeaderSizeField = 276; // the size stored at offset 60, counted from there
constexpr size_t kPatternHeader = 9;       // pattern header: length, packing, rows, data size
constexpr int kRows = 64;                  // every pattern has 64 rows
constexpr size_t kMaxCell = 6;             // a delayed note, or a note in a tempo row
constexpr int kMaxPatterns = 256;          // the order table's size
constexpr uint8_t kKeyOff = 97;
// Packing byte: bit 7 marks a packed cell; the low bits say which fields follow.
constexpr uint8_t kPacked = 0x80, kNote = 0x01, kInstr = 0x02, kVol = 0x04, kFx = 0x08, kParam = 0x10;
constexpr uint8_t kFxExtended = 0x0E, kFxSpeed = 0x0F, kNoteDelay = 0xD0;
}  // namespace xm

// The output name that write failures report.
void setxmname(const char* name);
// Writes n bytes to the XM file; a short write ends the run with the write-failure message.
void xmwrite(FILE* out, const void* p, size_t n);
[[noreturn]] void writefailed();
// Pattern progress lines are shown (the dialogue always shows them).
extern bool xmprogress;

// Speed and BPM of a tempo row for tempo microseconds per quarter note at rpq rows
// per quarter note; ends the run with the time frame messages when they do not fit.
void tempovalues(uint32_t tempo, int rpq, uint8_t& speed, uint8_t& bpm);

// The XM note byte of a MIDI note after transposition, folded by octaves into 1..96.
uint8_t xmnote(uint8_t midinote, int transpose);

// General MIDI mode: what the rows write besides the classic cells.
struct GmCells {
    int melodicbase = 0;       // drum instruments come first, melodic numbers after them
    uint8_t drum[32][3] = {};  // a drum hit waiting for its row: instrument (0 = none), note, volume byte
};

// The module header up to the order table, counts and order left at zero.
void headerbytes(uint8_t* h, const char* name, uint16_t channels, uint16_t speed, uint16_t bpm);
void writeheader(FILE* out, midiFile& file, const char* name);
void newpattern(FILE* out);
// gm is null in the classic conversion.
void write_row(FILE* out, GmCells* gm = nullptr);
void write_new_tempo(GmCells* gm = nullptr);
// Writes the counts and the order table of the stored patterns into the header of
// out, and leaves out positioned at its end. extra: instruments besides the bank
// entries and the banner.
void patchheader(FILE* out, int extra = 0);
// How many patterns a song begins whose pass 2 emits rows rows.
long patternsfor(unsigned long rows);
