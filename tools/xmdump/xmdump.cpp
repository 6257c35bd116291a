// Prints an XM module as text (header, every pattern row, instruments and samples), as
// the golden file of the example is kept.
#include <cstdio>

#include "support/midibuilder.h"
#include "support/xmdump.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: xmdump MODULE.xm\n");
        return 64;
    }
    testsupport::XmModule m;
    const std::string why = testsupport::parsexm(testsupport::readfile(argv[1]), m);
    if (!why.empty()) {
        std::fprintf(stderr, "xmdump: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    std::fputs(testsupport::dumpxm(m).c_str(), stdout);
    return 0;
}
