// The conversion driver: the dialogue, the files, and the run from loading to the instruments.
#include "app/driver.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "bank/instrlist.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/textscan.h"
#include "app/files.h"
#include "classic/scheduler.h"
#include "midi/file.h"
#include "classic/rows.h"
#include "xm/writer.h"

namespace {

struct StdinSource {
    int get() { return std::getc(stdin); }
    void unget(int c) {
        if (c != EOF) std::ungetc(c, stdin);
    }
};

// One whitespace-delimited word; the delimiter stays unread.
std::string readword() {
    int c;
    do c = std::getc(stdin);
    while (c != EOF && std::isspace(c));
    std::string w;
    while (c != EOF && !std::isspace(c)) {
        if (w.size() == kMaxName) nametoolong();
        w += static_cast<char>(c);
        c = std::getc(stdin);
    }
    if (c != EOF) std::ungetc(c, stdin);
    return w;
}

void skipline() {
    int c;
    do c = std::getc(stdin);
    while (c != EOF && c != '\n');
}

std::string readline() {
    std::string s;
    int c;
    while ((c = std::getc(stdin)) != EOF && c != '\n') {
        if (s.size() == kMaxName) nametoolong();
        s += static_cast<char>(c);
    }
    return s;
}

// One keystroke without Enter from a terminal, else the next byte; echoed.
int readkey() {
    int c;
    struct termios saved;
    // One byte without Enter: canonical mode and echo are off only for this read, then restored.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        c = std::getc(stdin);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    } else {
        c = std::getc(stdin);
    }
    if (c != EOF) std::putchar(c);
    return c;
}

int readnumber() {
    StdinSource src;
    int v = 0;
    if (!common::scanint(src, v)) return 0;  // an entry that is not a number leaves the setting at 0
    return v;
}

// Ends the run with status 1 under the heading "Invalid MIDI file format.".
[[noreturn]] void invalid(const std::string& why) { common::fail(1, "Invalid MIDI file format.\n" + why + "\n"); }

}  // namespace

void clearscreen() {
    // Clears the screen and homes the cursor with ANSI escapes; redirected output gets none.
    if (isatty(STDOUT_FILENO)) std::fputs("\033[2J\033[H", stdout);
}

void setrows(ConvState& conv, int rows) {
    // Out of range falls back with a notice: 0, which a non-number entry also gives, becomes 8,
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
    // Clamped without a notice of its own; the announcement shows the clamped value, so 7 reads
    // "Transposing 4 octave(s) up." and -2 "Transposing 2 octave(s) down.".
    int tr = octaves < -4 ? -4 : octaves > 4 ? 4 : octaves;
    conv.transpose = static_cast<int16_t>(tr);
    if (tr == 0)
        common::say("No transposition will be made.\n");
    else if (tr > 0)
        common::say("Transposing %d octave(s) up.\n", tr);
    else
        common::say("Transposing %d octave(s) down.\n", -tr);
}

int rundialogue(ConvState& conv, InstrList& bank) {
    const std::string error = bank.loaddefault();
    // The bank is loaded before any prompt, so a missing bank ends the run first.
    if (!error.empty()) common::abnormal(error);
    if (isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IONBF, 0);

    clearscreen();
    std::printf("Pelomar %s\nConverts MIDI files to FastTracker XM files\n\nEnter MIDI input file name:\n", kVersionText);
    std::string input = readword();
    // Only the first word of the line is kept; the rest, newline included, is discarded.
    skipline();
    input = runname(input, ".mid");
    FILE* in = openinput(input);

    const std::string def = defaultoutput(input);
    std::printf("Enter XM output file name [%s]:\n", def.c_str());
    std::string name = readline();
    if (name.empty()) name = def;
    name = runname(name, ".xm");
    claimoutput(in, name, bank.dir(), "Program aborted.\n", [&] {
        std::printf("File %s already exists. Overwrite? (Y/N) ", name.c_str());
        int key = readkey();
        // Anything but y or Y, or end of input, refuses.
        return key != EOF && std::toupper(key) == 'Y';
    });
    std::printf("\n");
    ModuleFile module;
    FILE* out = module.create(name);

    std::printf("Enter number of rows per quarter note (8 recommended): ");
    setrows(conv, readnumber());
    std::printf("Enter number of octaves to transpose (e.g. -1 for 1 octave down): ");
    settranspose(conv, readnumber());

    int status = convertfile(in, out, name, Console{}, conv, bank);
    module.commit();
    return status;
}

// The order matters: the file is known to be MIDI before header fields are read, and a division
// with the top bit set (an SMPTE time code in the standard) is refused before it is compared with
// the rows. Example: 96 ticks allow 32 rows; 16 ticks with 32 rows are refused.
void refusemidi(midi::midiFile& file, int rowsperquarter) {
    midi::midiHeader* hdr = file.header();
    if (file.notmidi()) invalid("The file does not begin with a MIDI header.");
    if (file.toolarge()) common::fail(1, "The MIDI file is too large: Pelomar reads at most 256 MiB of MIDI data.\n");
    if (hdr->missing) invalid("The MIDI file is cut short: it ends before all of its chunks.");
    int format = hdr->format();
    if (format != 0 && format != 1) invalid("Pelomar does not support time-asynchronus MIDI tracks.");
    uint16_t division = hdr->division();
    if (division & 0x8000) invalid("Pelomar does not support absolute timeframe MIDI files.");
    if (file.truncated()) invalid("The MIDI file is cut short: it ends before all of its chunks.");
    if (division < rowsperquarter)
        invalid("Its time division of " + std::to_string(division) + " ticks is too small for " +
                std::to_string(rowsperquarter) + " rows per quarter note.");
}

int convertfile(FILE* in, FILE* out, const std::string& outname, const Console& console, ConvState& conv,
                InstrList& bank) {
    // conv's channel state is reset before each pass, here and again before pass 2.
    conv.initchannels();
    midi::midiFile file;
    file.read(in);
    // The input is closed right after reading, before any check; pass 2 replays the data already
    // read.
    std::fclose(in);
    if (console.clearscreen) clearscreen();

    refusemidi(file, conv.rowsperquarter);
    const uint16_t division = file.header()->division();

    common::say("Processing MIDI file - Pass 1...\n");
    uint32_t rowtime = 0;
    // Pass 1 writes nothing (null module) and leaves in rowtime the time it reached; when it
    // returns false the file is treated as too long, since patterns becomes kMaxPatterns + 1.
    bool reached = runpass(1, file, nullptr, rowtime, conv, bank);

    // The channel count is made even: 5 becomes 6.
    if (conv.nchannels & 1) conv.nchannels++;
    // Tempo rows need channels 0 and 1.
    if (conv.nchannels == 0) conv.nchannels = 2;
    common::say("Using %d channels in XM file.\n", conv.nchannels);

    const uint32_t step = rowstep(division, conv.rowsperquarter);
    long patterns = reached ? patternsfor(rowtime / step) : xm::kMaxPatterns + 1L;
    if (patterns > xm::kMaxPatterns)
        common::fail(1, "The MIDI file is too long for an XM module at " + std::to_string(conv.rowsperquarter) +
                    " rows per quarter note: it needs more than 256 patterns.\n"
                    "Try using fewer rows per quarter note.\n");

    const XmOut module{out, outname};
    // Written before pass 2 and patched by patchheader once all rows are written.
    writeheader(module, conv);

    conv.initchannels();
    common::say("Processing MIDI file - Pass 2...\n");
    // Pass 2 replays the tracks from their start with rowtime back at 0.
    file.reset();
    rowtime = 0;
    runpass(2, file, &module, rowtime, conv, bank);

    // At least one row is written, then more while conv.patrow is nonzero, so the module ends
    // where write_row brings its pattern row count back to 0.
    do write_row(module, conv, bank);
    while (conv.patrow != 0);

    patchheader(module, conv, bank);
    common::say("%d patterns written.                   \n", conv.npatterns);
    // Instruments follow the patterns and the patched header.
    writeinstruments(module, bank);

    // Freed and nulled, so no pointer to freed memory stays in conv.
    std::free(conv.patbuf);
    conv.patbuf = nullptr;
    // Buffered data can fail to reach the file only at close, so this failure is reported too.
    if (std::fclose(out) != 0) writefailed(outname);
    return 0;
}
