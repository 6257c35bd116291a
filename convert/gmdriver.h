// The General MIDI mode's run and the conversion report, called from the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct GmOptions {
    int rows = 0;  // rows per quarter note; 0 = chosen from the file
    int transpose = 0;
    bool warnonstderr = false;  // standard output carries a JSON report
};

// Converts the opened MIDI file into out (created empty under outname) in the General
// MIDI mode and appends the instruments. Ends the process on every failure; returns 0
// and, in stolen, the notes cut short for want of channels.
int convertgm(FILE* in, FILE* out, const std::string& outname, const GmOptions& options, uint32_t& stolen);

// Reads input and the written output back and prints the report (text or JSON) on
// standard output. Returns 0, or 1 with a message when either cannot be read.
int printreport(const std::string& input, const std::string& output, int transpose, uint32_t stolen, bool json);
