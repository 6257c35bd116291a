// Fuzzes the whole conversion: any MIDI image, any settings. Rules: no abnormal end
// (internal checks never fire), and every module written walks cleanly.
#include <cstdio>
#include <cstring>

#include "bank/instrlist.h"
#include "classic/convert.h"
#include "harness.h"
#include "xmcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    bank::InstrList& bank = fuzz::scratchbank();
    if (size < 2) return 0;

    // Two bytes of settings, including values the dialogue falls back from.
    int rows = static_cast<int>(data[0] % 40) - 3;
    int transpose = static_cast<int8_t>(data[1]) % 6;
    bool pipe = data[1] & 0x40;  // a stream that cannot tell its size
    data += 2;
    size -= 2;

    classic::ConvState conv;
    conv.progress = false;
    bank.resetnumbering();
    const std::string in = fuzz::scratch() + "in.mid", out = fuzz::scratch() + "out.xm";
    FILE* fin;
    if (pipe && size > 0) {
        fin = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    } else {
        fuzz::writebytes(in, data, size);
        fin = std::fopen(in.c_str(), "rb");
    }
    FILE* fout = std::fopen(out.c_str(), "wb");
    if (!fin || !fout) std::abort();

    classic::Console console;
    console.clearscreen = false;
    int status = fuzz::guarded([&] {
        classic::setrows(conv, rows);
        classic::settranspose(conv, transpose);
        classic::convertfile(fin, fout, out, console, conv, bank);
    });
    fuzz::require(status != 3, "no abnormal end");
    std::string written = fuzz::readbytes(out);
    if (status == -1) {
        std::string why = fuzz::checkxm(written);
        if (!why.empty()) std::fprintf(stderr, "module: %s\n", why.c_str());
        fuzz::require(why.empty(), "a written module walks cleanly");
    } else {
        // Every refusal comes before the closing patch, with the output still open.
        fuzz::require(written.size() < 66 || (written[64] == 0 && written[65] == 0), "failures end before the patch");
        std::fclose(fout);
    }
    return 0;
}
