// The General MIDI mode's run and the conversion report.
#include "convert/gmdriver.h"

#include <algorithm>

#include "bank/instrlist.h"
#include "common/console.h"
#include "common/fail.h"
#include "convert/driver.h"
#include "convert/gmpass.h"
#include "convert/report.h"
#include "convert/score.h"
#include "midi/midifile.h"
#include "xm/gmwriter.h"
#include "xm/xmwalk.h"
#include "xm/xmwriter.h"

// Reads and closes the input, refuses what cannot be converted, then picks the rows setting, runs
// the passes and writes the module bytes followed by the instruments.
int convertgm(FILE* in, FILE* out, const std::string& outname, const GmOptions& options, uint32_t& stolen) {
    setxmname(outname.c_str());
    midiFile file;
    file.read(in);
    std::fclose(in);
    // Rows of 0 mean automatic, so the refusal check gets at least 1 row per quarter note and only
    // refuses divisions below that.
    refusemidi(file, std::max(1, options.rows));
    say("Processing MIDI file (General MIDI mode)...\n");
    const Score score = readscore(file);

    GmSettings settings;
    settings.transpose = options.transpose;
    settings.rows = options.rows;
    // With automatic rows, gmautorows picks a setting and explains it in why; a 0 result means no
    // setting from 4 to 32 fits.
    if (!settings.rows) {
        std::string why;
        settings.rows = gmautorows(score, why);
        if (!settings.rows)
            fail(1, "The MIDI file is too long or too fast for every rows setting from 4 to 32 rows per quarter note.\n");
        say("Rows: %s.\n", why.c_str());
    }
    const std::vector<GmNote> notes = gmmelodic(score, settings.transpose, instrlist);
    GmModule module;
    std::string error = gmpass(score, notes, settings, module);
    if (!error.empty()) fail(1, error);
    say("Using %d channels in XM file.\n", module.channels);
    // With a JSON report on standard output, this warning goes to standard error instead.
    if (module.stolen || module.dropped)
        std::fprintf(options.warnonstderr ? stderr : stdout, "Warning: more notes sound at once than 32 channels hold: %u cut short, %u left out.\n",
                    module.stolen, module.dropped);
    // Both notes cut short and notes left out count toward the reported figure.
    stolen = module.stolen + module.dropped;

    const std::vector<uint8_t> bytes =
        gmmodulebytes(module, outname.c_str(), static_cast<uint16_t>(instrlist.ninstr() + 12));
    xmwrite(out, bytes.data(), bytes.size());
    // Pattern count rounds up: 130 rows at 64 per pattern gives (130 + 63) / 64 = 3.
    say("%u patterns of up to %u rows written (%u rows).\n", (module.rows + module.patternrows - 1) / module.patternrows,
        module.patternrows, module.rows);
    instrlist.write(out);
    // Buffered writes can fail only at close, so the close is checked.
    if (std::fclose(out) != 0) writefailed();
    return 0;
}

// Reparses the MIDI input and reads the whole written module back for comparison.
int printreport(const std::string& input, const std::string& output, int transpose, uint32_t stolen, bool json) {
    FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) fail(1, "The report cannot read " + input + ".\n");
    midiFile file;
    file.read(in);
    std::fclose(in);
    const Score score = readscore(file);
    FILE* xm = std::fopen(output.c_str(), "rb");
    if (!xm) fail(1, "The report cannot read " + output + ".\n");
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, xm)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(xm);
    xmwalk::Walk walk;
    std::string error = xmwalk::walk(bytes.data(), bytes.size(), walk);
    if (!error.empty()) fail(1, "The report cannot walk " + output + ": " + error + ".\n");
    std::vector<uint8_t> expected;
    expected.reserve(score.notes.size());
    // One expected XM note for each score note, in score order, with the same transposition as the
    // conversion.
    for (const ScoreNote& note : score.notes) expected.push_back(xmnote(note.key, transpose));
    const Report report = comparenotes(score, expected, walk, stolen);
    std::fputs((json ? reportjson(report) : reporttext(report)).c_str(), stdout);
    std::fflush(stdout);
    return 0;
}
