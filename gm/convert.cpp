// The General MIDI mode's run: the notes, the pass, and the module written.
#include "gm/convert.h"

#include <algorithm>
#include <vector>

#include "bank/instrlist.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/xmlayout.h"
#include "gm/autorows.h"
#include "gm/bend.h"
#include "gm/controls.h"
#include "gm/drums.h"
#include "gm/notes.h"
#include "gm/pass.h"
#include "gm/settings.h"
#include "midi/file.h"
#include "midi/refusal.h"
#include "midi/score.h"
#include "xm/module.h"
#include "xm/modulebytes.h"
#include "xm/writer.h"

namespace gm {

// The bytes are walked once. A byte after a high byte that lies in 0x80..0xBF is dropped, and high
// stays set through it, so a multi-byte sequence yields one '?'. Two lead-range bytes in a row
// (0xC0 or above) yield two.
std::string title(const std::string& text) {
    std::string out;
    bool shown = false, high = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A UTF-8 continuation byte belongs to the character already shown.
        const bool continuation = high && c >= 0x80 && c < 0xC0;
        high = c >= 0x80;
        if (continuation) continue;
        const bool ascii = c >= 0x20 && c < 0x7F;
        out += ascii ? ch : '?';
        // Spaces and control bytes never set shown, so a title of only blanks returns "" and the
        // caller falls back to outname.
        shown = shown || (c > 0x20 && c != 0x7F);  // a letter, a sign or another script's character
    }
    return shown ? out : "";
}

int convertfile(FILE* in, FILE* out, const std::string& outname, const Settings& given, Drums& drums,
                bank::InstrList& bank, report::Outcome& outcome) {
    midi::midiFile file;
    file.read(in);
    // The input is closed as soon as it is read; the caller must not close it again.
    std::fclose(in);
    // Rows of 0 mean "choose automatically", so the refusal check uses at least 1.
    midi::refusemidi(file, std::max(1, given.rows));
    common::say("Processing MIDI file (General MIDI mode)...\n");
    const midi::Score score = midi::readscore(file);

    Settings settings = given;
    if (!settings.rows) {
        std::string why;
        settings.rows = autorows(score, why);
        if (!settings.rows)
            common::fail(1,
                         "The MIDI file is too long, too fast or too slow for every rows setting from 4 to 32 rows per "
                         "quarter note.\n");
        common::say("Rows: %s.\n", why.c_str());
    }
    const Controls controls(score);
    const Bends bends(score);
    // The notes are built before the instrument limit is set, because the drum instruments they
    // count reduce the slots left for melodic ones.
    Notes notes = buildnotes(score, settings, controls, bends, drums, bank);
    outcome.expected = std::move(notes.expected);
    settings.instruments = xm::kMaxInstruments - xm::kBannerInstruments - notes.druminstruments;
    xm::Module module;
    const std::string error = pass(score, controls, bends, notes.notes, settings, module);
    if (!error.empty()) common::fail(1, error);
    common::say("Using %d channels in XM file.\n", module.channels);
    if (module.stolen || module.dropped)
        common::warn("Warning: more notes sound at once than 32 channels hold: %u cut short, %u left out.\n",
                     module.stolen, module.dropped);
    outcome.stolen = module.stolen + module.dropped;
    outcome.gm = true;
    outcome.mix = module.mix;

    // The melodic instruments as the pass numbered them, or the bank's numbering.
    const int druminstruments = notes.druminstruments;
    std::vector<xm::InstrCopy> melodic;
    for (const xm::Instrument& i : module.instruments)
        melodic.push_back(xm::InstrCopy{static_cast<uint8_t>(i.source - druminstruments - 1), i.pan});
    // When the pass kept no instruments, every bank entry is listed with pan -1.
    if (module.instruments.empty())
        for (int i = 0; i < bank.ninstr(); ++i) melodic.push_back(xm::InstrCopy{static_cast<uint8_t>(i), -1});
    const int instruments = druminstruments + static_cast<int>(melodic.size()) + xm::kBannerInstruments;
    const std::string name = title(score.title);
    const std::vector<uint8_t> bytes = xm::modulebytes(module, name.empty() ? outname.c_str() : name.c_str(),
                                                       static_cast<uint16_t>(instruments));
    const xm::Output xmout{out, outname};
    xm::write(xmout, bytes.data(), bytes.size());
    // The pattern count rounds up: 150 rows in patterns of 64 rows gives 3.
    common::say("%u patterns of up to %u rows written (%u rows).\n",
                (module.rows + module.patternrows - 1) / module.patternrows, module.patternrows, module.rows);
    // The drum kits follow the module and precede the melodic instruments, the same order as the
    // instrument count in the header.
    drums.write(xmout);
    xm::writeinstruments(xmout, bank, druminstruments, melodic);
    // A failed close is reported, because buffered bytes may not have reached the file.
    if (std::fclose(out) != 0) xm::writefailed(outname);
    return 0;
}

}  // namespace gm
