// The notes of a General MIDI conversion as the pass takes them, melodic and drum alike.
#pragma once

#include <cstdint>
#include <vector>

#include "midi/score.h"
#include "report/report.h"

namespace bank {
class InstrList;
}

namespace gm {

class Bends;
class Controls;
class Drums;
struct Settings;

// A note as the pass takes it: its cell bytes come with it, so that melodic notes and
// drum notes travel the same way.
struct Note {
    uint32_t on = 0, off = 0;  // MIDI ticks; a one-shot note's off only says how long it may ring
    float level = 1;           // amplitude 0..1 before the channel's volume and expression
    int16_t bendnote = 0;      // units of the bend at note-on (64 a semitone) that xmnote carries
    uint8_t midichannel = 0;
    uint8_t xmnote = 49, instrument = 1;
    uint8_t pan = 128;         // XM panning that CC10 at its centre (64) leaves as it is
    bool samplepan = false;    // pan is what the note's sample plays at anyway: it needs no write
    int8_t carried = -1;       // with samplepan: the CC10 its sample's panning is already moved by
    bool oneshot = false;      // its release writes nothing; only a later note on its channel cuts it
    bool cut = false;          // silenced at once at off (all sound off) instead of released
    bool bends = false;        // follows its channel's pitch bend
};

struct Notes {
    std::vector<Note> notes;                     // the notes that play, in the score's order
    std::vector<report::ExpectedNote> expected;  // per score note, how it should sound
    int druminstruments = 0;                     // kit instruments, numbered first in the module
};

// Every note of score with its cell bytes at settings.rows and settings.transpose.
// Channel 10 plays drums' kits when it has any: their keys are counted and packed into
// instruments first, as they come first in the module. A melodic note's bank entry is
// numbered in bank on first use, after the kit instruments; it follows its channel's
// bend, and ends as sustain and the channel mode messages decide.
Notes buildnotes(const midi::Score& score, const Settings& settings, const Controls& controls, const Bends& bends,
                 Drums& drums, bank::InstrList& bank);

}  // namespace gm
