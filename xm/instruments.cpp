// The instrument section: the used bank entries copied from their .XI files, then the banner.
#include <cstdlib>
#include <cstring>

#include "bank/instrlist.h"
#include "common/bytes.h"
#include "common/console.h"
#include "common/fail.h"
#include "xm/xmwriter.h"

namespace {
constexpr size_t kHead = 33;          // instrument size, name, type, sample count, sample header size
constexpr uint32_t kFullHeader = 263; // the instrument header of an instrument with samples
constexpr size_t kXiFixed = 278;      // .XI bytes before the part copied as it stands
constexpr size_t kCopyBuffer = 10000;

const char* const banner[12] = {
    "----------------------", "Converted from MIDI by", "Pelomar Orvane Convert", "Version 1.10",
    "Standard MIDI File to",  "FastTracker XM module",  "converter.",             "",
    "Instruments come from",  "the sample bank.",       "",                       "----------------------",
};

// Reads up to n bytes; what the file lacks reads as zeros.
void readzeros(FILE* f, uint8_t* p, size_t n) {
    size_t got = std::fread(p, 1, n, f);
    std::memset(p + got, 0, n - got);
}
}  // namespace

void InstrList::write(FILE* file) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(kCopyBuffer));
    if (!copy) abnormal("Not enough memory.\n");
    for (int i = 0; i < count; ++i) {
        uint8_t entry = getold(static_cast<uint8_t>(i));
        say("Saving instrument #%d (%s)...", i + 1, entry < 128 ? names[entry] : "");
        char path[20];
        getfilename(path, entry);
        std::string where = bankfile(path);
        FILE* xi = where.empty() ? nullptr : std::fopen(where.c_str(), "rb");
        if (!xi) {
            // A warning: a quiet run still shows the whole line.
            if (consolequiet) std::printf("Saving instrument #%d (%s)...", i + 1, entry < 128 ? names[entry] : "");
            std::printf(" Not found, using default.");
            where = bankfile("SAMPLES\\00.XI");
            xi = where.empty() ? nullptr : std::fopen(where.c_str(), "rb");
            if (!xi) {
                std::free(copy);
                fail(1, "\nCannot find default sample file SAMPLES\\00.XI!\n");
            }
            if (consolequiet) std::printf("\n");
        }
        say("\n");
        std::fflush(stdout);

        uint8_t fixed[kXiFixed];
        readzeros(xi, fixed, sizeof fixed);
        uint8_t head[kHead] = {};
        std::memcpy(head + 4, fixed + 21, 22);
        // The sample count comes from the keymap; bytes 0x80 and up never raise it.
        int m = 0;
        for (int k = 0; k < 96; ++k) {
            int v = static_cast<int8_t>(fixed[66 + k]);
            if (v > m) m = v;
        }
        head[27] = static_cast<uint8_t>(m + 1);
        bytes::put32le(head + 29, 40);
        bytes::put32le(head, kFullHeader);
        xmwrite(file, head, sizeof head);
        // Keymap, envelopes, and the 18 bytes of counts, types, vibrato and fadeout;
        // the two bytes after them are dropped so that .XI 278.. completes the header.
        xmwrite(file, fixed + 66, 96);
        xmwrite(file, fixed + 162, 96);
        xmwrite(file, fixed + 258, 18);
        for (;;) {
            size_t n = std::fread(copy, 1, kCopyBuffer, xi);
            xmwrite(file, copy, n);
            if (n < kCopyBuffer) break;
        }
        std::fclose(xi);
    }
    uint8_t head[kHead] = {};
    bytes::put32le(head, kHead);
    // Readers ignore this field in an instrument without samples; these are its bytes.
    const uint8_t shsize[4] = {0x1E, 0x00, 0x00, 0x36};
    std::memcpy(head + 29, shsize, 4);
    for (const char* line : banner) {
        bytes::puttext(head + 4, 22, line, ' ');
        xmwrite(file, head, sizeof head);
    }
    say("\n");
    std::free(copy);
}
