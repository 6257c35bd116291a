// The drum kits of the loaded bank, read for a General MIDI run.
#include "gm/drumkits.h"

#include <cstdio>

#include "bank/instrlist.h"
#include "common/console.h"
#include "common/fail.h"

namespace gm {
namespace {

bool readkitxi(const std::string& bankdir, const std::string& record, std::vector<uint8_t>& xi) {
    FILE* f = openbankxi(bankdir, ("SAMPLES\\" + record + ".XI").c_str());
    if (!f) return false;
    xi.clear();
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) xi.insert(xi.end(), buf, buf + got);
    std::fclose(f);
    return true;
}

}  // namespace

Drums loaddrums(const InstrList& bank) {
    kits::KitSet set;
    std::string why;
    const bool present = kits::load(bank.dir(), set, why);
    if (!why.empty()) common::abnormal("Error in sample kit file SMPKITS.DAT, " + why + "\n");
    if (set.kits.empty())
        common::warn("Warning: the sample bank has %s; channel 10 plays its programs as on any channel.\n",
                    present ? "no drum kits in smpkits.dat" : "no drum kit file (smpkits.dat)");
    const std::string dir = bank.dir();
    return Drums(std::move(set), [dir](const std::string& record, std::vector<uint8_t>& xi) {
        return readkitxi(dir, record, xi);
    });
}

}  // namespace gm
