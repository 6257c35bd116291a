// The report after a conversion: both files read back, the notes compared, the result printed.
#include "report/print.h"

#include <cstdio>
#include <sys/stat.h>

#include "common/console.h"
#include "common/fail.h"
#include "midi/file.h"
#include "midi/score.h"
#include "report/walk.h"

namespace report {

// Reads the MIDI input into a Score before anything else. It then loads the written module whole
// into memory and walks it, so a module that cannot be read or walked ends the process only after
// the input has been parsed.
int print(const std::string& input, const std::string& output, int transpose, const Outcome& outcome,
          bool asjson) {
    FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) common::fail(1, "The report cannot read " + input + ".\n");
    midi::midiFile file;
    file.read(in);
    std::fclose(in);
    const midi::Score score = midi::readscore(file);
    // A module written to a FIFO or a device cannot be read back.
    struct stat st;
    // A failed stat or anything but a regular file only warns and returns 0. The report is skipped
    // without ending the process.
    if (stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        common::warn("No report: %s is not a regular file to read the module back from.\n", output.c_str());
        return 0;
    }
    FILE* xm = std::fopen(output.c_str(), "rb");
    if (!xm) common::fail(1, "The report cannot read " + output + ".\n");
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, xm)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(xm);
    Walk played;
    std::string error = walk(bytes.data(), bytes.size(), played);
    if (!error.empty()) common::fail(1, "The report cannot walk " + output + ": " + error + ".\n");
    // The converter's list is used only when it has exactly one entry per score note. Otherwise
    // the classic mapping at transpose is rebuilt from the score, so comparenotes can index
    // expected by note.
    const std::vector<ExpectedNote> expected =
        outcome.expected.size() == score.notes.size() ? outcome.expected : classicexpected(score, transpose);
    Report r = comparenotes(score, expected, played, outcome.stolen);
    r.gm = outcome.gm;
    r.mix = outcome.mix;
    // The result is printed as text or JSON per asjson, then flushed so it is out before the
    // caller goes on.
    std::fputs((asjson ? json(r) : text(r)).c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace report
