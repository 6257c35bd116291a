// SoundFont 2 percussion presets (bank 128) as the bank's drum kits.
#include "bankbuild/sf2.h"

namespace bankbuild::sf2 {

namespace {

constexpr uint16_t kPercussionBank = 128;

// Printable, trimmed, short enough for the kit file.
std::string kitname(const Preset& p) {
    // Each byte outside printable ASCII becomes a space. Spaces are trimmed from both ends, the
    // name is cut to kMaxKitName, and it is trimmed again because the cut may end on a space. A
    // name left empty becomes Kit plus the program, e.g. Kit 16.
    std::string n;
    for (char c : p.name) n += (c >= 0x20 && c < 0x7F) ? c : ' ';
    while (!n.empty() && n.back() == ' ') n.pop_back();
    while (!n.empty() && n.front() == ' ') n.erase(n.begin());
    n = n.substr(0, bank::kits::kMaxKitName);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n.empty() ? "Kit " + std::to_string(p.program) : n;
}

}  // namespace

std::string makekits(const SoundFont& sf, bankbuild::Bank& out, bankbuild::KitFiles& files) {
    for (size_t i = 0; i + 1 < sf.presets.size(); ++i) {
        const Preset& p = sf.presets[i];
        // Only presets in bank 128 are taken, and only if their program fits the byte kit.program.
        // A program that out.kits.find already reports is skipped, so the first preset of each
        // program wins.
        if (p.bank != kPercussionBank || p.program > 127 || out.kits.find(p.program)) continue;
        bank::kits::Kit kit;
        kit.program = static_cast<uint8_t>(p.program);
        kit.name = kitname(p);
        for (int key = bank::kits::kLowestKey; key <= bank::kits::kHighestKey; ++key) {
            DrumKey d;
            std::string err = drumkey(sf, i, key, d);
            if (!err.empty()) return err;
            if (!d.plays) continue;
            // Only the key's own note is ever played.
            const int relnote = d.ins.samples[0].relnote, note = key - 11 + relnote;
            // note is the XM note the key plays once the sample's relnote is applied: key 36 with
            // relnote 10 gives 35 and passes, while key 127 with relnote 10 gives 126 and fails.
            if (note < 1 || note > 119 || relnote < -48 || relnote > 71)
                return "kit '" + kit.name + "' key " + std::to_string(key) + " is tuned past what XM can play";
            const std::string record = files.add(bank::encodexi(d.ins), err);
            if (!err.empty()) return err;
            kit.keys.push_back(bank::kits::Key{static_cast<uint8_t>(key), record, d.volume, d.ins.samples[0].pan});
        }
        // A kit none of whose keys play is left out.
        if (!kit.keys.empty()) out.kits.kits.push_back(std::move(kit));
    }
    return "";
}

}  // namespace bankbuild::sf2
