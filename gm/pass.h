// The General MIDI pass: every note kept at its own time, rows at exact tick positions,
// tempo without drift, voices beyond the channels stolen, songs up to 65,536 rows.
#pragma once

#include <string>
#include <vector>

#include "gm/notes.h"
#include "midi/score.h"
#include "xm/module.h"

namespace gm {

class Bends;
class Controls;
struct Settings;

// Builds the module of the notes of score at settings (rows chosen, not 0); controls and
// bends are score's. Returns "" or why the song cannot be converted at these settings.
std::string pass(const midi::Score& score, const Controls& controls, const Bends& bends, const std::vector<Note>& notes,
                 const Settings& settings, xm::Module& out);

}  // namespace gm
