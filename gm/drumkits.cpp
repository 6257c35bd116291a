// The drum kits of the loaded bank, read for a General MIDI run.
#include "gm/drumkits.h"

#include <cstdio>

#include "bank/instrlist.h"
#include "bank/xi.h"
#include "common/console.h"
#include "common/fail.h"

namespace gm {

Drums loaddrums(const bank::InstrList& bank) {
    bank::kits::KitSet set;
    std::string why;
    const bool present = bank::kits::load(bank.dir(), set, why);
    // A damaged kit file ends the run before anything else. An empty kit set only warns, and the
    // warning tells a missing file apart from a file with no kits.
    if (!why.empty()) common::abnormal("Error in sample kit file SMPKITS.DAT, " + why + "\n");
    if (set.kits.empty())
        common::warn("Warning: the sample bank has %s; channel 10 plays its programs as on any channel.\n",
                    present ? "no drum kits in smpkits.dat" : "no drum kit file (smpkits.dat)");
    const std::string dir = bank.dir();
    // The directory is captured by value, so that Drums can load each kit record's XI data later
    // without holding the bank.
    return Drums(std::move(set), [dir](const std::string& record, std::vector<uint8_t>& xi) {
        return bank::loadxi(dir, record, xi);
    });
}

}  // namespace gm
