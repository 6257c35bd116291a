// pelomar-bank: builds the sample bank the converter takes its instruments from.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "bankbuild/bank.h"
#include "bankbuild/sources.h"

namespace {

constexpr int kUsage = 64;  // EX_USAGE
constexpr int kFailed = 1;

// How a source's option is written: --sf2 FILE OUTDIR.
std::string synopsis(const bankbuild::Source& s) {
    // A source whose input is the empty string takes no input word, giving "--name OUTDIR".
    return std::string("--") + s.name + (*s.input ? std::string(" ") + s.input : "") + " OUTDIR";
}

std::string usageline() {
    std::string line = "usage: pelomar-bank";
    for (const bankbuild::Source* s : bankbuild::sources())
        line += std::string(s == bankbuild::sources().front() ? " " : " | ") + "[--force] " + synopsis(*s);
    return line + "\n";
}

int usage() {
    std::fputs(usageline().c_str(), stderr);
    return kUsage;
}

int help() {
    std::fputs(usageline().c_str(), stdout);
    std::fputs("\n", stdout);
    for (const bankbuild::Source* s : bankbuild::sources())
        std::fprintf(stdout, "  %-17s  %s\n", synopsis(*s).c_str(), s->help);
    std::fputs("  --force            write into a directory that holds other files and no bank\n"
               "  -h, --help         show this text\n"
               "\n"
               "OUTDIR must not exist, be empty, or hold a bank; only the bank's own files in it\n"
               "are replaced.\n",
               stdout);
    return 0;
}

int failed(const std::string& msg) {
    std::fprintf(stderr, "pelomar-bank: %s\n", msg.c_str());
    return kFailed;
}

int run(int argc, char** argv) {
    bool force = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        // --help or -h anywhere wins over everything else; --force may stand anywhere and is taken
        // out of the rest.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
        if (std::strcmp(argv[i], "--force") == 0)
            force = true;
        else
            rest.push_back(argv[i]);
    }
    // The option names the source, and OUTDIR follows the input it takes.
    const bankbuild::Source* source =
        !rest.empty() && rest[0].compare(0, 2, "--") == 0 ? bankbuild::sourcenamed(rest[0].substr(2)) : nullptr;
    // The rest must be exactly the option, its input if the source takes one, and a non-empty
    // OUTDIR. For example, "--sf2 a.sf2 out" has 3 words.
    if (!source || rest.size() != (*source->input ? 3u : 2u) || rest.back().empty()) return usage();

    bankbuild::Writer w(rest.back(), force);
    bankbuild::Bank b;
    // A source with no input gets the empty string.
    std::string err = source->build(rest.size() == 3 ? rest[1] : "", w, b);
    if (err.empty()) err = w.commit(b);
    // After a caught signal no message is printed; main re-raises that signal instead.
    if (!err.empty()) return bankbuild::caughtsignal() ? kFailed : failed(err);
    // Notes are printed only when the build and commit both succeed.
    for (const std::string& n : w.notes()) std::fprintf(stderr, "pelomar-bank: note: %s\n", n.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        // The writer is local to run, so it is destroyed before the signal check below.
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        status = failed("out of memory");
    } catch (const std::exception& e) {
        status = failed(e.what());
    }
    // The staging directory is gone with the writer: now the signal may end the process.
    if (const int sig = bankbuild::caughtsignal()) {
        // The default action is restored so that raise ends the process by the signal itself.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}
