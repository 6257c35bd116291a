// The conversion report: the MIDI file's notes, with the tempo map applied, against
// the notes a player hears in the written module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/score.h"
#include "report/walk.h"
#include "xm/module.h"

namespace report {

struct ErrorStats {
    size_t count = 0;
    double median = 0, p95 = 0, max = 0;  // of the absolute errors
};

// What a MIDI note should sound as in the module.
struct ExpectedNote {
    static constexpr uint32_t kAtNoteOff = 0xFFFFFFFFu;
    uint8_t note = 0;      // XM note byte; 0: left out on purpose (a drum key without a sound)
    bool oneshot = false;  // no release is written for it
    // The tick the module should release it at when not its note-off's: held by the
    // sustain pedal, released by all-notes-off, cut by all-sound-off.
    uint32_t off = kAtNoteOff;
};

struct Report {
    size_t midinotes = 0;   // note-ons in the MIDI file
    size_t leftout = 0;     // of them, left out on purpose
    size_t sounding = 0;    // of them, heard in the module
    size_t lost = 0;        // of them, not heard
    size_t extra = 0;       // module notes that match no MIDI note
    uint32_t stolen = 0;    // cut short for want of channels, as the converter counted them
    double offsetms = 0;    // the constant offset: the median of module time minus MIDI time
    ErrorStats onsetms, onsetticks;    // after the offset; ticks of the row the note is in
    double driftmsperminute = 0;       // slope of the onset error over the MIDI time
    ErrorStats releasems, releaseticks;
    size_t endedbynote = 0;  // released MIDI notes that the module ends by a later note instead
    double midiseconds = 0, moduleseconds = 0;
    uint32_t rows = 0;
    uint16_t channels = 0;
    bool gm = false;  // a General MIDI conversion: the mix below was written
    xm::MixCounts mix;  // as the converter counted it
};

// expected[i] is how score.notes[i] should sound.
Report comparenotes(const midi::Score& score, const std::vector<ExpectedNote>& expected, const Walk& walk,
                    uint32_t stolen);
// Every note as its key transposed, none one-shot: the classic conversion.
std::vector<ExpectedNote> classicexpected(const midi::Score& score, int transpose);

std::string text(const Report& r);
std::string json(const Report& r);

}  // namespace report
