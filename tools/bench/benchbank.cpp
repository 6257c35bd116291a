// pelomar-benchbank: writes the tiny synthesised sample bank that the timing script converts with.
#include <cstdio>

#include "support/testbank.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: pelomar-benchbank DIR\n");
        return 64;
    }
    testsupport::writebank(argv[1], testsupport::defaultbank());
    std::FILE* probe = std::fopen((std::string(argv[1]) + "/SAMPLES/00.XI").c_str(), "rb");
    if (!probe) {
        std::fprintf(stderr, "pelomar-benchbank: cannot write the bank into %s\n", argv[1]);
        return 1;
    }
    std::fclose(probe);
    return 0;
}
