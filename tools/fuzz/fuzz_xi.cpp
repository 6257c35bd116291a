// Fuzzes the .XI copy of the instrument section. Rules: the instrument has the
// size the copy promises, its sample count comes from the keymap, and nothing
// but the file's own bytes or zeros reaches the module.
#include <cstring>

#include "bank/instrlist.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const std::string dir = fuzz::scratch() + "xibank/";
    static const bool bankready = [] {
        fuzz::writebank(dir);
        return instrlist.load(dir).empty();
    }();
    fuzz::require(bankready, "scratch bank loads");
    fuzz::writebytes(dir + "SAMPLES/I000.XI", data, size);
    instrlist.resetnumbering();
    instrlist.getnew(0);
    const std::string out = fuzz::scratch() + "xi.xm";
    FILE* f = std::fopen(out.c_str(), "wb");
    int status = fuzz::guarded([&] { instrlist.write(f); });
    std::fclose(f);
    fuzz::require(status == -1, "a bank with its files writes its instruments");

    std::string m = fuzz::readbytes(out);
    size_t rest = size > 278 ? size - 278 : 0;
    fuzz::require(m.size() == 243 + rest + 12 * 33, "section size");
    auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    int top = 0;
    for (int k = 0; k < 96; ++k) top = std::max(top, static_cast<int>(static_cast<int8_t>(at(66 + k))));
    fuzz::require(static_cast<uint8_t>(m[27]) == top + 1 && m[28] == 0, "sample count from the keymap");
    for (size_t i = 33; i < 243; ++i) fuzz::require(static_cast<uint8_t>(m[i]) == at(i + 33), "fixed part copied");
    fuzz::require(std::memcmp(m.data() + 243, data + 278, rest) == 0, "remainder copied");
    return 0;
}
