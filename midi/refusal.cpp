// What neither conversion takes, with the messages the classic converter gave.
#include "midi/refusal.h"

#include <string>

#include "common/fail.h"

namespace midi {

namespace {
// Every refusal made through invalid ends the run with status 1, with the common format line first
// and the reason on a line of its own.
[[noreturn]] void invalid(const std::string& why) { common::fail(1, "Invalid MIDI file format.\n" + why + "\n"); }

}  // namespace

// The checks run in a fixed order and the first that applies ends the run. Header, format and
// division are read only after the header is known to be present.
void refusemidi(midiFile& file, int rowsperquarter) {
    midiHeader* hdr = file.header();
    if (file.notmidi()) invalid("The file does not begin with a MIDI header.");
    if (file.toolarge()) common::fail(1, "The MIDI file is too large: Pelomar reads at most 256 MiB of MIDI data.\n");
    if (hdr->missing) invalid("The MIDI file is cut short: it ends before all of its chunks.");
    int format = hdr->format();
    if (format != 0 && format != 1) invalid("Pelomar does not support time-asynchronus MIDI tracks.");
    uint16_t division = hdr->division();
    // A set top bit marks a time-code division, whose bytes do not count ticks per quarter note.
    if (division & 0x8000) invalid("Pelomar does not support absolute timeframe MIDI files.");
    if (file.truncated()) invalid("The MIDI file is cut short: it ends before all of its chunks.");
    // With a division of 96, 192 rows per quarter note are refused, while 96 rows pass.
    if (division < rowsperquarter)
        invalid("Its time division of " + std::to_string(division) + " ticks is too small for " +
                std::to_string(rowsperquarter) + " rows per quarter note.");
}

}  // namespace midi
