// Voice allocation for the General MIDI pass: a channel for every note, the oldest stolen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gm/notes.h"
#include "midi/score.h"
#include "xm/module.h"

namespace gm {

// Where a note went.
struct Placed {
    size_t note = 0;    // index into the notes
    int channel = -1;   // -1: no channel was free
    xm::Pos on, rel;    // rel: where the release is written, or for a one-shot where it may end
    bool relwritten = false;
};

// Places every note on a channel, at most limit channels, in note-on order; placed[i]
// is notes[i]. Counts the notes cut short for a newer one (stolen) and those that found
// no channel (dropped). Returns the channels used.
int allocate(const std::vector<Note>& notes, const std::vector<xm::RowTime>& rowtimes, const midi::TempoMap& map,
             int rpq, int limit, std::vector<Placed>& placed, uint32_t& stolen, uint32_t& dropped);

}  // namespace gm
