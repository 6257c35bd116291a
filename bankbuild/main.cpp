// pelomar-bank: builds the sample bank the converter takes its instruments from.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "bankbuild/bank.h"
#include "bankbuild/sf2.h"
#include "bankbuild/synth.h"

namespace {

constexpr int kUsage = 64;  // EX_USAGE
constexpr int kFailed = 1;

constexpr char kUsageLine[] = "usage: pelomar-bank [--force] --synth OUTDIR | [--force] --sf2 FILE OUTDIR\n";

int usage() {
    std::fputs(kUsageLine, stderr);
    return kUsage;
}

int help() {
    std::fputs(kUsageLine, stdout);
    std::fputs("\n"
               "  --synth OUTDIR     write the built-in synthesised bank into OUTDIR\n"
               "  --sf2 FILE OUTDIR  write a bank made from the General MIDI SoundFont 2 FILE\n"
               "  --force            write into a directory that holds other files and no bank\n"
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
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
        if (std::strcmp(argv[i], "--force") == 0)
            force = true;
        else
            rest.push_back(argv[i]);
    }
    const bool synth = rest.size() == 2 && rest[0] == "--synth";
    const bool font = rest.size() == 3 && rest[0] == "--sf2";
    if (!(synth || font) || rest.back().empty()) return usage();

    bankbuild::Writer w(rest.back(), force);
    bankbuild::Bank b;
    std::string err;
    if (synth) {
        b = bankbuild::synth::makebank();
        err = w.open();
        if (err.empty()) err = bankbuild::putall(w, b);
    } else {
        err = bankbuild::sf2::makebank(rest[1], w, b);
    }
    if (err.empty()) err = w.commit(b);
    if (!err.empty()) return bankbuild::caughtsignal() ? kFailed : failed(err);
    for (const std::string& n : w.notes()) std::fprintf(stderr, "pelomar-bank: note: %s\n", n.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        status = failed("out of memory");
    } catch (const std::exception& e) {
        status = failed(e.what());
    }
    // The staging directory is gone with the writer: now the signal may end the process.
    if (const int sig = bankbuild::caughtsignal()) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}
