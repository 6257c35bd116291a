// Fuzzes the kit file and kit samples. Rules: a kit file that reads writes back as
// itself; keys rise within 12..107; a kit sample's data is exactly its length.
#include <string>
#include <vector>

#include "bank/kits.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    bank::kits::KitSet set;
    if (bank::kits::parse(std::string(data, data + size), set).empty()) {
        for (const bank::kits::Kit& k : set.kits)
            for (size_t i = 0; i < k.keys.size(); ++i) {
                fuzz::require(k.keys[i].key >= bank::kits::kLowestKey && k.keys[i].key <= bank::kits::kHighestKey,
                              "key range");
                fuzz::require(i == 0 || k.keys[i - 1].key < k.keys[i].key, "keys rise");
                fuzz::require(k.keys[i].volume <= 64, "volume range");
            }
        bank::kits::KitSet again;
        fuzz::require(bank::kits::parse(bank::kits::format(set), again).empty(), "written kit file reads back");
        fuzz::require(bank::kits::format(again) == bank::kits::format(set), "written kit file reads back the same");
    }
    const std::vector<uint8_t> xi(data, data + size);
    for (int note : {1, 25, 70, 96}) {
        bank::kits::Sample s;
        if (bank::kits::xisample(xi, note, s).empty()) fuzz::require(s.data.size() == s.length(), "data is its length");
    }
    return 0;
}
