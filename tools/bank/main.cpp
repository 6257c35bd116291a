// pelomar-bank: builds the sample bank the converter takes its instruments from.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/bank/bank.h"
#include "tools/bank/sf2.h"
#include "tools/bank/synth.h"

namespace {

constexpr int kUsage = 64;  // EX_USAGE
constexpr int kFailed = 1;

int usage() {
    std::fputs("usage: pelomar-bank --synth OUTDIR | --sf2 FILE OUTDIR\n", stderr);
    return kUsage;
}

int failed(const std::string& msg) {
    std::fprintf(stderr, "pelomar-bank: %s\n", msg.c_str());
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool synth = argc == 3 && std::strcmp(argv[1], "--synth") == 0;
    const bool font = argc == 4 && std::strcmp(argv[1], "--sf2") == 0;
    // The last argument is the output directory. An empty one, or any argument count other than 3
    // with --synth or 4 with --sf2, is a usage error.
    if (!(synth || font) || !*argv[argc - 1]) return usage();
    const std::string out = argv[argc - 1];
    bank::Bank b;
    if (synth) {
        b = synth::makebank();
    } else {
        // sf2::makebank fills b in place and returns "" or the failure; on failure nothing is
        // written.
        std::string err = sf2::makebank(argv[2], b);
        if (!err.empty()) return failed(err);
    }
    // Runs only after the bank was built.
    std::string err = bank::write(b, out);
    if (!err.empty()) return failed(err);
    return 0;
}
