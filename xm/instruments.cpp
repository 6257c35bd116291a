// The instrument section: the used bank entries copied from their .XI files, then the banner.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "bank/instrlist.h"
#include "common/bytes.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/version.h"
#include "xm/writer.h"

namespace {
constexpr size_t kCopyBuffer = 10000;

const char* const banner[kBannerInstruments] = {
    "----------------------", "Converted from MIDI by", "Pelomar Orvane Convert", ("Version " PELOMAR_VERSION),
    "Standard MIDI File to",  "FastTracker XM module",  "converter.",             "",
    "Instruments come from",  "the sample bank.",       "",                       "----------------------",
};

// Reads up to n bytes; what the file lacks reads as zeros.
void readzeros(FILE* f, uint8_t* p, size_t n) {
    size_t got = std::fread(p, 1, n, f);
    std::memset(p + got, 0, n - got);
}
// The rest of the instrument: .XI 278.. completes the module's header, then come the
// sample headers and data. A damaged file would leave the module misaligned for every
// instrument after it, so what it lacks is written as zeros and its sample lengths are
// held to the data it holds; a well-formed file is copied exactly, but for the panning
// pan (0..255) that every sample gets when it is not -1.
void copysamples(FILE* xi, const XmOut& out, size_t samples, int pan, uint8_t* copy) {
    std::vector<uint8_t> headers(xi::kHeaderTailLength + xm::kSampleHeader * samples);
    readzeros(xi, headers.data(), headers.size());
    struct stat st;
    uint64_t left = 0;
    const uint64_t datastart = xi::kHeaderTail + headers.size();
    if (fstat(fileno(xi), &st) == 0 && static_cast<uint64_t>(st.st_size) > datastart)
        left = static_cast<uint64_t>(st.st_size) - datastart;
    uint64_t total = 0;
    for (size_t s = 0; s < samples; ++s) {
        uint8_t* h = headers.data() + xi::kHeaderTailLength + xm::kSampleHeader * s;
        uint32_t length = bytes::Reader(h + xm::kSmpLength, 4).u32le();
        if (length > left) {
            length = static_cast<uint32_t>(left);
            if (h[xm::kSmpType] & xm::kSixteenBit) length &= ~1u;  // 16-bit data comes in whole pairs
            uint32_t loopstart = bytes::Reader(h + xm::kSmpLoopStart, 4).u32le();
            uint32_t looplength = bytes::Reader(h + xm::kSmpLoopLength, 4).u32le();
            if (loopstart > length) loopstart = length;
            if (looplength > length - loopstart) looplength = length - loopstart;
            bytes::put32le(h + xm::kSmpLength, length);
            bytes::put32le(h + xm::kSmpLoopStart, loopstart);
            bytes::put32le(h + xm::kSmpLoopLength, looplength);
        }
        left -= length;
        total += length;
        if (pan >= 0) h[xm::kSmpPan] = static_cast<uint8_t>(pan);
    }
    xmwrite(out, headers.data(), headers.size());
    while (total > 0) {
        size_t want = total < kCopyBuffer ? static_cast<size_t>(total) : kCopyBuffer;
        readzeros(xi, copy, want);
        xmwrite(out, copy, want);
        total -= want;
    }
}
}  // namespace

void writeinstruments(const XmOut& file, const InstrList& bank, int first) {
    std::vector<InstrCopy> list(static_cast<size_t>(bank.ninstr()));
    for (size_t i = 0; i < list.size(); ++i) list[i].index = static_cast<uint8_t>(i);
    writeinstruments(file, bank, first, list);
}

void writeinstruments(const XmOut& file, const InstrList& bank, int first, const std::vector<InstrCopy>& list) {
    // Owned, so that a failure part-way (reported through the failure hook) leaks nothing.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[kCopyBuffer]);
    if (!copy) common::abnormal("Not enough memory.\n");
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        uint8_t entry = bank.getold(list[i].index);
        const std::string name = common::printable(entry < 128 ? bank.name(entry) : "");
        // The dialogue begins the progress line before the file is looked for; the command
        // line, whose warnings go to another stream, writes each line whole.
        const bool begun = !common::errorstostderr;
        if (begun) common::say("Saving instrument #%d (%s)...", first + i + 1, name.c_str());
        char path[20];
        getfilename(bank.dir(), path, entry);
        std::unique_ptr<FILE, int (*)(FILE*)> xi(openbankxi(bank.dir(), path), std::fclose);
        if (xi) {
            if (!begun) common::say("Saving instrument #%d (%s)...", first + i + 1, name.c_str());
            common::say("\n");
        } else {
            // A warning: a quiet run still shows the whole line.
            const bool whole = !begun || common::consolequiet;
            if (whole) common::warn("Saving instrument #%d (%s)...", first + i + 1, name.c_str());
            common::warn(" Not found, using default.");
            xi.reset(openbankxi(bank.dir(), "SAMPLES\\00.XI"));
            if (!xi) common::fail(1, "\nCannot find default sample file SAMPLES\\00.XI!\n");
            if (whole)
                common::warn("\n");
            else
                common::say("\n");
        }
        std::fflush(stdout);

        uint8_t fixed[xi::kHeaderTail];
        readzeros(xi.get(), fixed, sizeof fixed);
        uint8_t head[xm::kInsHead] = {};
        std::memcpy(head + xm::kInsName, fixed + xi::kName, xm::kInsNameLength);
        // The sample count comes from the keymap; bytes 0x80 and up never raise it.
        int m = 0;
        for (int k = 0; k < xi::kKeys; ++k) {
            int v = static_cast<int8_t>(fixed[xi::kKeymap + k]);
            if (v > m) m = v;
        }
        head[xm::kInsSamples] = static_cast<uint8_t>(m + 1);
        bytes::put32le(head + xm::kInsSampleHeaderSize, xm::kSampleHeader);
        bytes::put32le(head + xm::kInsSize, xm::kInsFullHeader);
        xmwrite(file, head, sizeof head);
        // Keymap, envelopes, and the 18 bytes of counts, types, vibrato and fadeout;
        // the two bytes after them are dropped so that .XI 278.. completes the header.
        xmwrite(file, fixed + xi::kKeymap, xi::kVolPoints - xi::kKeymap + xi::kEnvelopeCounts);
        copysamples(xi.get(), file, static_cast<size_t>(m + 1), list[i].pan, copy.get());
    }
    uint8_t head[xm::kInsHead] = {};
    bytes::put32le(head + xm::kInsSize, xm::kInsHead);
    // Readers ignore this field in an instrument without samples; these are its bytes.
    const uint8_t shsize[4] = {0x1E, 0x00, 0x00, 0x36};
    std::memcpy(head + xm::kInsSampleHeaderSize, shsize, 4);
    for (const char* line : banner) {
        bytes::puttext(head + xm::kInsName, xm::kInsNameLength, line, ' ');
        xmwrite(file, head, sizeof head);
    }
    common::say("\n");
}
