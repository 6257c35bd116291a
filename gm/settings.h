// The settings of a General MIDI conversion: one record from the command line to the pass.
#pragma once

#include "common/xmlayout.h"

namespace gm {

struct Settings {
    int rows = 0;       // rows per quarter note; 0: chosen from the file (autorows)
    int transpose = 0;  // octaves
    int maxchannels = xm::kMaxChannels;
    // How many melodic instruments the module may hold; the conversion sets it to what
    // the drum kits leave. Above the number of bank entries the notes play, a melodic
    // note gets an instrument whose samples carry its channel's panning at its onset,
    // the most played pannings first; 0 keeps the notes' numbers and writes every panned
    // note's panning.
    int instruments = 0;
};

}  // namespace gm
