// Fuzzes the bank files. Rules: the tables stay in range, names stay within 78
// characters, numbering and paths stay consistent.
#include <cstring>

#include "bank/instrlist.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    if (size < 4) return 0;
    // Two lengths split the rest into smpalias.dat, smpname.dat and samples.dat.
    size_t a = (data[0] | (data[1] << 8)) % (size - 3);
    size_t b = (data[2] | (data[3] << 8)) % (size - 3 - a + 1);
    const uint8_t* p = data + 4;
    size_t rest = size - 4;
    if (a > rest) a = rest;
    if (b > rest - a) b = rest - a;
    const std::string dir = fuzz::scratch() + "fbank/";
    static const bool made = [&] { return std::system(("mkdir -p " + dir + "SAMPLES").c_str()) == 0; }();
    fuzz::require(made, "scratch directory");
    fuzz::writebytes(dir + "smpalias.dat", p, a);
    fuzz::writebytes(dir + "smpname.dat", p + a, b);
    fuzz::writebytes(dir + "samples.dat", p + a + b, rest - a - b);

    bank::InstrList bank;
    if (!bank.load(dir).empty()) return 0;
    for (int e = 0; e < 128; ++e) fuzz::require(std::memchr(bank.name(e), 0, 79) != nullptr, "name ends within 79");
    for (int prog = 0; prog < 256; ++prog) {
        uint8_t index = bank.getnew(static_cast<uint8_t>(prog));
        fuzz::require(index < bank.ninstr() && bank.ninstr() <= 128, "index handed out");
        uint8_t entry = bank.getold(index);
        // getold finds the entry numbered index, so one below 128 is getnew's entry.
        fuzz::require(entry < 128 && bank.getnew(static_cast<uint8_t>(prog)) == index, "getold inverts getnew");
        char path[20];
        fuzz::guarded([&] { bank::getfilename(bank.dir(), path, entry); });
        fuzz::require(std::strlen(path) <= 19 && std::strncmp(path, "SAMPLES\\", 8) == 0, "path shape");
        std::string where = bank::bankfile(bank.dir(), path);
        fuzz::require(where.empty() || where.compare(0, dir.size() + 8, dir + "SAMPLES/") == 0, "path stays in SAMPLES");
    }
    return 0;
}
