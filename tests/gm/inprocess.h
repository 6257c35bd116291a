// The General MIDI mode run in process for the unit tests, on the program's own paths.
#pragma once

#include <string>
#include <vector>

#include "bank/instrlist.h"
#include "gm/notes.h"
#include "gm/settings.h"
#include "midi/score.h"
#include "report/print.h"
#include "support/midibuilder.h"
#include "xm/module.h"

namespace testsupport {

// The score of a MIDI file image.
midi::Score scoreof(const Bytes& midi);

// The module of score's notes as the conversion builds them with a bank without drum
// kits (bank numbers the entries); "" or why the pass refused.
std::string passscore(const midi::Score& score, const gm::Settings& settings, bank::InstrList& bank, xm::Module& out);
// The same for notes given as the pass takes them.
std::string passnotes(const midi::Score& score, const std::vector<gm::Note>& notes, const gm::Settings& settings,
                      xm::Module& out);

// Converts midi in the General MIDI mode with bank and its kits into a module at path,
// as the command line does once the file has passed its checks. May end the program.
void convertmidi(const Bytes& midi, const gm::Settings& settings, bank::InstrList& bank, const std::string& path,
               report::Outcome& outcome);

}  // namespace testsupport
