// Fuzzes the .XI copy of the instrument section. Rules: the sample count comes from
// the keymap, the instrument is exactly as long as its headers declare, and nothing
// but the file's own bytes or zeros reaches the module.
#include <algorithm>
#include <cstring>

#include "bank/instrlist.h"
#include "harness.h"
#include "xm/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const std::string dir = fuzz::scratch() + "xibank/";
    bank::InstrList& bank = fuzz::scratchbank("xibank");
    fuzz::writebytes(dir + "SAMPLES/I000.XI", data, size);
    bank.resetnumbering();
    bank.getnew(0);
    const std::string out = fuzz::scratch() + "xi.xm";
    FILE* f = std::fopen(out.c_str(), "wb");
    int status = fuzz::guarded([&] { xm::writeinstruments(xm::Output{f, out}, bank); });
    std::fclose(f);
    fuzz::require(status == -1, "a bank with its files writes its instruments");

    std::string m = fuzz::readbytes(out);
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    auto u32 = [&](size_t i) -> uint32_t {
        return uint32_t(uint8_t(m[i])) | uint32_t(uint8_t(m[i + 1])) << 8 | uint32_t(uint8_t(m[i + 2])) << 16 |
               uint32_t(uint8_t(m[i + 3])) << 24;
    };
    int top = 0;
    for (int k = 0; k < 96; ++k) top = std::max(top, static_cast<int>(static_cast<int8_t>(at(66 + k))));
    const size_t samples = static_cast<size_t>(top) + 1;
    fuzz::require(m.size() >= 263 + 40 * samples + 12 * 33, "instrument header and sample headers");
    fuzz::require(static_cast<uint8_t>(m[27]) == samples && m[28] == 0, "sample count from the keymap");
    for (size_t i = 33; i < 263; ++i)
        fuzz::require(static_cast<uint8_t>(m[i]) == at(i < 243 ? i + 33 : i + 35), "header copied or zero");
    // The module stays aligned: the data is exactly what the sample headers declare,
    // loops lie inside their samples, and the data is the file's own.
    uint64_t total = 0;
    for (size_t s = 0; s < samples; ++s) {
        size_t h = 263 + 40 * s;
        uint32_t length = u32(h), loopstart = u32(h + 4), looplength = u32(h + 8);
        const size_t x = 298 + 40 * s;
        uint32_t declared = at(x) | at(x + 1) << 8 | at(x + 2) << 16 | uint32_t(at(x + 3)) << 24;
        fuzz::require(length <= declared, "lengths only ever shrink");
        if (length != declared)
            fuzz::require(uint64_t(loopstart) + looplength <= length, "a cut sample keeps its loop inside");
        else
            for (size_t i = 4; i < 12; ++i) fuzz::require(uint8_t(m[h + i]) == at(x + i), "loop copied");
        for (size_t i = 12; i < 40; ++i) fuzz::require(uint8_t(m[h + i]) == at(298 + 40 * s + i), "header bytes copied");
        total += length;
    }
    const size_t datastart = 263 + 40 * samples;
    fuzz::require(m.size() == datastart + total + 12 * 33, "data as declared");
    fuzz::require(total == 0 || (size >= 298 + 40 * samples + total &&
                                 std::memcmp(m.data() + datastart, data + 298 + 40 * samples, total) == 0),
                  "data copied from the file");
    return 0;
}
