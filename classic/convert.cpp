// The classic conversion of one MIDI file: pass 1 gives every note a channel, pass 2
// writes the rows, then the header's counts and the instruments.
#include "classic/convert.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "classic/rows.h"
#include "classic/scheduler.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/xmlayout.h"
#include "midi/file.h"
#include "midi/refusal.h"
#include "xm/writer.h"

namespace classic {

void setrows(ConvState& conv, int rows) {
    // An out-of-range count is replaced with a printed notice rather than refused: 0 becomes 8,
    // and 40 becomes 32.
    if (rows < 1) {
        std::printf("Illegal value entered - default value of 8 will be used.\n");
        rows = 8;
    } else if (rows > 32) {
        std::printf("Illegal value entered - maximum value of 32 will be used.\n");
        rows = 32;
    }
    conv.rowsperquarter = static_cast<int16_t>(rows);
}

void settranspose(ConvState& conv, int octaves) {
    // Clamped silently before being announced: 7 becomes 4.
    int tr = octaves < -4 ? -4 : octaves > 4 ? 4 : octaves;
    conv.transpose = static_cast<int16_t>(tr);
    if (tr == 0)
        common::say("No transposition will be made.\n");
    else if (tr > 0)
        common::say("Transposing %d octave(s) up.\n", tr);
    else
        common::say("Transposing %d octave(s) down.\n", -tr);
}

int convertfile(FILE* in, FILE* out, const std::string& outname, const Console& console, ConvState& conv,
                bank::InstrList& bank) {
    // Both passes start from freshly set channels, so pass 2 reassigns exactly as pass 1 did.
    conv.initchannels();
    midi::midiFile file;
    file.read(in);
    std::fclose(in);
    if (console.clearscreen) common::clearscreen();

    midi::refusemidi(file, conv.rowsperquarter);
    const uint16_t division = file.header()->division();

    common::say("Processing MIDI file - Pass 1...\n");
    uint32_t rowtime = 0;
    bool reached = runpass(1, file, nullptr, rowtime, conv, bank);

    // An odd channel count is rounded up: 5 becomes 6.
    if (conv.nchannels & 1) conv.nchannels++;
    // Tempo rows need channels 0 and 1.
    if (conv.nchannels == 0) conv.nchannels = 2;
    common::say("Using %d channels in XM file.\n", conv.nchannels);

    const uint32_t step = rowstep(division, conv.rowsperquarter);
    // When pass 1 did not reach the end, the count is forced past the limit so that the failure
    // below fires. Otherwise, 640 rows give 640/64 + 1 = 11 patterns.
    long patterns = reached ? patternsfor(rowtime / step) : xm::kMaxPatterns + 1L;
    if (patterns > xm::kMaxPatterns)
        common::fail(1, "The MIDI file is too long for an XM module at " + std::to_string(conv.rowsperquarter) +
                    " rows per quarter note: it needs more than 256 patterns.\n"
                    "Try using fewer rows per quarter note.\n");

    const xm::Output module{out, outname};
    // The header is written before pass 2 with provisional counts; patchheader rewrites them once
    // they are known.
    writeheader(module, conv);

    conv.initchannels();
    common::say("Processing MIDI file - Pass 2...\n");
    // The loaded file is rewound so that pass 2 reads the same events again.
    file.reset();
    rowtime = 0;
    runpass(2, file, &module, rowtime, conv, bank);

    // Rows are written until the current pattern fills and newpattern resets patrow to 0, which
    // flushes the last pattern.
    do write_row(module, conv, bank);
    while (conv.patrow != 0);

    patchheader(module, conv, bank);
    common::say("%d patterns written.                   \n", conv.npatterns);
    xm::writeinstruments(module, bank);

    // The pattern buffer is freed and cleared only after patchheader and the instruments have been
    // written.
    std::free(conv.patbuf);
    conv.patbuf = nullptr;
    if (std::fclose(out) != 0) xm::writefailed(outname);
    return 0;
}

}  // namespace classic
