// The General MIDI mode's run, called from the command line.
#pragma once

#include <cstdio>
#include <string>

#include "report/print.h"

namespace bank {
class InstrList;
}
namespace gm {

class Drums;
struct Settings;

// The module name (20 bytes in the header) for a MIDI file's title: ASCII as it is,
// each control byte and each other character (one UTF-8 sequence or one byte of
// another 8-bit code) as '?'. "" when the title holds nothing but blanks and control
// bytes.
std::string title(const std::string& text);

// Reads the opened MIDI file in, refuses what cannot be converted, and converts it into
// out (created empty under outname) at settings: channel 10 plays drums' kits when the
// bank has them. Appends the instruments of bank, which numbers its entries as notes
// play them, and closes out. Ends the process on every failure; returns 0.
int convertfile(FILE* in, FILE* out, const std::string& outname, const Settings& settings, Drums& drums,
            bank::InstrList& bank, report::Outcome& outcome);

}  // namespace gm
