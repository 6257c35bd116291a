// The interactive program: the dialogue that asks for the files and settings, then converts.
#include "app/dialogue.h"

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
#include "classic/convert.h"

namespace app {

namespace {

// Lets common::scanint read standard input; unget drops EOF, which ungetc would refuse anyway.
struct StdinSource {
    int get() { return std::getc(stdin); }
    void unget(int c) {
        if (c != EOF) std::ungetc(c, stdin);
    }
};

// One whitespace-delimited word; the delimiter stays unread.
std::string readword() {
    // Leading whitespace is skipped; a word longer than kMaxName ends the run.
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

// Discards the rest of the line and its newline, so the next prompt reads a fresh line.
void skipline() {
    int c;
    do c = std::getc(stdin);
    while (c != EOF && c != '\n');
}

// Keeps spaces; an empty result means Enter alone or end of input.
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
    // Canonical mode and echo are off for this one read, so a key returns without Enter; VMIN 1
    // and VTIME 0 wait for exactly one byte, the saved settings are restored right after, and
    // putchar echoes the key instead.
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

}  // namespace

int rundialogue(classic::ConvState& conv, bank::InstrList& bank) {
    const std::string error = bank.loaddefault();
    if (!error.empty()) common::abnormal(error);
    // Unbuffered so that prompts without a newline appear before input is read.
    if (isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IONBF, 0);

    common::clearscreen();
    std::printf("Pelomar %s\nConverts MIDI files to FastTracker XM files\n\nEnter MIDI input file name:\n",
                kVersionText);
    std::string input = readword();
    // Only the first word of the line is the input name: "song extra" gives "song", then
    // "song.mid".
    skipline();
    input = runname(input, ".mid");
    FILE* in = openinput(input);

    const std::string def = defaultoutput(input);
    std::printf("Enter XM output file name [%s]:\n", def.c_str());
    std::string name = readline();
    // Enter alone takes the default shown in brackets.
    if (name.empty()) name = def;
    name = runname(name, ".xm");
    claimoutput(in, name, bank.dir(), "Program aborted.\n", [&] {
        std::printf("File %s already exists. Overwrite? (Y/N) ", name.c_str());
        int key = readkey();
        // Any key other than y or Y, or end of input, ends the run with "Program aborted.".
        return key != EOF && std::toupper(key) == 'Y';
    });
    std::printf("\n");
    // The output file is created before rows and transposition are asked.
    ModuleFile module;
    FILE* out = module.create(name);

    std::printf("Enter number of rows per quarter note (8 recommended): ");
    classic::setrows(conv, readnumber());
    std::printf("Enter number of octaves to transpose (e.g. -1 for 1 octave down): ");
    classic::settranspose(conv, readnumber());

    int status = classic::convertfile(in, out, name, classic::Console{}, conv, bank);
    module.commit();
    return status;
}

}  // namespace app
