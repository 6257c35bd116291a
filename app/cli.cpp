// The command-line mode: the same conversion as the dialogue, for scripts and batch work.
#include "app/cli.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "bank/instrlist.h"
#include "common/console.h"
#include "common/fail.h"
#include "app/dialogue.h"
#include "classic/convert.h"
#include "app/files.h"
#include "gm/convert.h"
#include "gm/drumkits.h"
#include "gm/settings.h"
#include "report/print.h"
#include "xm/writer.h"

namespace app {

namespace {

// Printed to standard output by --help and appended after the message of every usage error.
const char kUsage[] =
    "Usage: pelomar [options] INPUT [OUTPUT]\n"
    "       pelomar            (asks for everything in a dialogue)\n"
    "Converts the Standard MIDI File INPUT into the XM module OUTPUT\n"
    "(default: INPUT's file name cut at its first '.', then \".xm\").\n"
    "\n"
    "  -r, --rows N        pattern rows per quarter note, 1 to 32 (default 8);\n"
    "                      with --gm also \"auto\" (the default there)\n"
    "  -t, --transpose N   octaves to transpose, -4 to 4 (default 0)\n"
    "  -g, --gm            General MIDI mode: every note kept at its own time,\n"
    "                      channel 10 plays the bank's drum kits\n"
    "      --report[=json] after converting, compare the module with the MIDI file\n"
    "  -y, --yes           overwrite OUTPUT if it exists\n"
    "  -b, --bank DIR      use the sample bank in DIR\n"
    "  -q, --quiet         show only warnings and errors\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n";

// Ends the process with kUsageStatus (64): the message prefixed with the program name, then the
// whole usage text.
[[noreturn]] void usageerror(const std::string& what) {
    common::fail(kUsageStatus, "pelomar: " + what + "\n" + kUsage);
}

// Accepts only a base-10 int within lowest..highest. Empty text, trailing characters ("3x" stops
// at 'x') or an overflow counts as not a whole number; "-t 5" gives "must be -4 to 4, not 5".
int number(const std::string& option, const char* text, int lowest, int highest) {
    // strtol sets errno only on overflow and never clears it, so a stale ERANGE would read as an
    // overflow.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        usageerror("option " + option + " needs a whole number, not '" + text + "'");
    if (v < lowest || v > highest)
        usageerror("option " + option + " must be " + std::to_string(lowest) + " to " + std::to_string(highest) +
                   ", not " + text);
    return static_cast<int>(v);
}

}  // namespace

// Parses every argument first, then loads the bank, opens both files, converts and reports; --help
// and --version return 0 before any of that.
int runcommandline(int argc, char** argv, classic::ConvState& conv, bank::InstrList& bank) {
    common::errorstostderr = true;
    int rows = 8, transpose = 0;
    // rowsgiven tells an explicit -r from the default 8, which only the General MIDI settings look
    // at.
    bool yes = false, quiet = false, otherbank = false, gm = false, rowsauto = false, rowsgiven = false;
    enum { NoReport, TextReport, JsonReport } report = NoReport;
    std::string bankdir;
    std::string names[2];
    int nnames = 0;
    bool optionsdone = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-", an empty argument and every argument after "--" are file names, not options.
        if (optionsdone || arg.size() < 2 || arg[0] != '-') {
            if (nnames == 2) usageerror("unexpected argument '" + arg + "'");
            names[nnames++] = arg;
            continue;
        }
        if (arg == "--") {
            optionsdone = true;
            continue;
        }
        // "--name=value", "--name value", "-x value" and "-xvalue" are all accepted.
        std::string name = arg, value;
        bool inlinevalue = false;
        // A long option splits only at '='; a short one takes all after its two characters, so
        // "-r16" is -r with 16, and "-yq" is -y with "q", which novalue refuses.
        if (arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlinevalue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            inlinevalue = true;
        }
        // Without an inline value the next argument is consumed whatever it starts with, so "-t
        // -1" works; ++i keeps the loop from seeing it again.
        auto takevalue = [&]() -> std::string {
            if (inlinevalue) return value;
            if (i + 1 >= argc) usageerror("option " + name + " needs a value");
            return argv[++i];
        };
        auto novalue = [&] {
            if (inlinevalue) usageerror("option " + name + " takes no value");
        };
        if (name == "-r" || name == "--rows") {
            std::string v = takevalue();
            rowsgiven = true;
            // Whether auto is allowed is checked after the loop, since --gm may come later.
            rowsauto = v == "auto";
            if (!rowsauto) rows = number(name, v.c_str(), 1, 32);
        } else if (name == "-g" || name == "--gm") {
            novalue();
            gm = true;
        } else if (name == "--report") {
            // --report takes its value only after '=': in "--report json" the word json becomes a
            // file name.
            if (!inlinevalue || value == "text")
                report = TextReport;
            else if (value == "json")
                report = JsonReport;
            else
                usageerror("option --report takes \"text\" or \"json\", not '" + value + "'");
        } else if (name == "-t" || name == "--transpose") {
            transpose = number(name, takevalue().c_str(), -4, 4);
        } else if (name == "-b" || name == "--bank") {
            bankdir = takevalue();
            otherbank = true;
        } else if (name == "-y" || name == "--yes") {
            novalue();
            yes = true;
        } else if (name == "-q" || name == "--quiet") {
            novalue();
            quiet = true;
        } else if (name == "-h" || name == "--help") {
            novalue();
            std::fputs(kUsage, stdout);
            return 0;
        } else if (name == "-V" || name == "--version") {
            novalue();
            std::printf("Pelomar %s\n", kVersionText);
            return 0;
        } else {
            usageerror("unknown option '" + arg + "'");
        }
    }
    if (nnames == 0) usageerror("no input file given");
    if (rowsauto && !gm) usageerror("-r auto needs --gm");
    // Tools read the JSON report from standard output, so nothing else goes there.
    if (report == JsonReport) quiet = true;

    // The bank is loaded only once the whole command line is accepted; an empty string means
    // success, anything else is the message.
    const std::string error = otherbank ? bank.load(bankdir) : bank.loaddefault();
    if (!error.empty()) common::abnormal(error);
    common::consolequiet = quiet;
    // Progress is shown only on a terminal, and not under --quiet or a JSON report.
    conv.progress = isatty(STDOUT_FILENO) && !quiet;
    std::unique_ptr<gm::Drums> drums;
    // drums stays null outside General MIDI mode and is dereferenced only in that branch.
    if (gm) drums = std::make_unique<gm::Drums>(gm::loaddrums(bank));

    const std::string input = runname(names[0], ".mid");
    // The default comes from the completed input name: "song" becomes "song.mid", whose default
    // output is "song.xm".
    const std::string output = runname(nnames == 2 ? names[1] : defaultoutput(input), ".xm");

    FILE* in = openinput(input);
    // Never asks: an existing OUTPUT is replaced only under --yes, else the run ends with this
    // message.
    claimoutput(in, output, bank.dir(), "File " + output + " already exists. Use --yes to overwrite it.\n",
                [&] { return yes; });
    ModuleFile module;
    FILE* out = module.create(output);

    report::Outcome outcome;
    int status;
    classic::settranspose(conv, transpose);
    if (gm) {
        gm::Settings settings;
        // 0 asks for automatic rows: "--gm" alone or with "-r auto" gives 0, while "--gm -r 8"
        // passes 8.
        settings.rows = rowsgiven && !rowsauto ? rows : 0;
        settings.transpose = transpose;
        status = gm::convertfile(in, out, output, settings, *drums, bank, outcome);
    } else {
        classic::setrows(conv, rows);
        classic::Console console;
        console.clearscreen = false;
        status = classic::convertfile(in, out, output, console, conv, bank);
    }
    // The module is put under its final name before the report, which is given that name.
    module.commit();
    // The report runs only after a successful conversion, and its status becomes the exit status.
    if (status == 0 && report != NoReport)
        status = report::print(input, output, transpose, outcome, report == JsonReport);
    return status;
}

}  // namespace app
