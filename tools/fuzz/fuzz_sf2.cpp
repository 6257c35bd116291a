// Fuzzes the SoundFont reader of the bank builder: parsing, and each preset's
// conversion into an instrument. Rule: an instrument without reported problems
// encodes into an .XI file with its sample count and headers.
#include <cstdio>

#include "harness.h"
#include "bankbuild/sf2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    std::vector<uint8_t> file(data, data + size);
    bankbuild::sf2::SoundFont sf;
    if (!bankbuild::sf2::parse(file, sf).empty()) return 0;
    for (size_t p = 0; p + 1 < sf.presets.size(); ++p) {  // the last record only ends the list
        bank::XiInstrument ins;
        if (!bankbuild::sf2::convert(sf, p, ins).empty()) continue;
        if (!bank::xiproblems(ins).empty()) continue;  // the bank builder refuses such a SoundFont
        const std::vector<uint8_t> x = bank::encodexi(ins);
        fuzz::require(x.size() >= 298 + 40 * ins.samples.size(), "headers encoded");
        fuzz::require(x[296] == ins.samples.size() && x[297] == 0, "sample count");
    }
    return 0;
}
