// The General MIDI mode's run and the conversion report, called from the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/report.h"

struct GmMode;
namespace bank {
class InstrList;
}

struct GmOptions {
    int rows = 0;  // rows per quarter note; 0 = chosen from the file
    int transpose = 0;
};

// What the report needs to know of a conversion besides the two files.
struct GmOutcome {
    uint32_t stolen = 0;                // notes cut short or left out for want of channels
    std::vector<ExpectedNote> expected;  // per MIDI note-on, in the score's order
    bool gm = false;                     // filled by convertgm
    GmMixCounts mix;
};

// The module name (20 bytes in the header) for a MIDI file's title: ASCII as it is,
// each control byte and each other character (one UTF-8 sequence or one byte of
// another 8-bit code) as '?'. "" when the title holds nothing but blanks and control
// bytes.
std::string gmtitle(const std::string& title);

// Converts the opened MIDI file into out (created empty under outname) in the General
// MIDI mode: channel 10 plays mode's drum kits when the bank has them. Appends the
// instruments of bank, which numbers its entries as notes play them. Ends the process on every failure; returns 0.
int convertgm(FILE* in, FILE* out, const std::string& outname, const GmOptions& options, GmMode& mode,
              bank::InstrList& bank, GmOutcome& outcome);

// Reads input and the written output back and prints the report (text or JSON) on
// standard output. expected: as convertgm tells, or empty for the classic conversion
// at transpose. Returns 0; ends the process when either file cannot be read.
int printreport(const std::string& input, const std::string& output, int transpose, const GmOutcome& outcome,
                bool json);
