// The General MIDI mode run in process for the unit tests, on the program's own paths.
#include "gm/inprocess.h"

#include <cstdio>

#include "gm/bend.h"
#include "gm/controls.h"
#include "gm/convert.h"
#include "gm/drumkits.h"
#include "gm/drums.h"
#include "gm/pass.h"
#include "midi/file.h"
#include "support/ending.h"

namespace testsupport {

// Parses the image with the program's own midiFile reader through an in-memory stream, closes that
// stream, then builds the score from what was read.
midi::Score scoreof(const Bytes& midi) {
    midi::midiFile file;
    FILE* in = memfile(midi);
    file.read(in);
    std::fclose(in);
    return midi::readscore(file);
}

std::string passscore(const midi::Score& score, const gm::Settings& settings, bank::InstrList& bank, xm::Module& out) {
    const gm::Controls controls(score);
    const gm::Bends bends(score);
    // Drums made from two empty lists give buildnotes no kit to map any note through, and only the
    // notes member of its result reaches the pass.
    gm::Drums nokits({}, {});
    const gm::Notes notes = gm::buildnotes(score, settings, controls, bends, nokits, bank);
    return gm::pass(score, controls, bends, notes.notes, settings, out);
}

std::string passnotes(const midi::Score& score, const std::vector<gm::Note>& notes, const gm::Settings& settings,
                      xm::Module& out) {
    return gm::pass(score, gm::Controls(score), gm::Bends(score), notes, settings, out);
}

void convertmidi(const Bytes& midi, const gm::Settings& settings, bank::InstrList& bank, const std::string& path,
               report::Outcome& outcome) {
    // Unlike passscore, the kits come from the bank, and the output file is opened for binary
    // writing at path before convertfile takes both streams.
    gm::Drums drums = gm::loaddrums(bank);
    gm::convertfile(memfile(midi), std::fopen(path.c_str(), "wb"), path, settings, drums, bank, outcome);
}

}  // namespace testsupport
