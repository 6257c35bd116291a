// The instrument section: the used bank entries copied from their .XI files, then the banner.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "bank/instrlist.h"
#include "bank/xi.h"
#include "common/bytes.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/version.h"
#include "xm/writer.h"

namespace xm {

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
void copysamples(FILE* xi, bank::XiImage& image, const Output& out, int pan, uint8_t* copy) {
    const uint64_t total = image.fittodata();
    if (pan >= 0)
        for (size_t s = 0; s < image.samples(); ++s) image.header(s)[xm::kSmpPan] = static_cast<uint8_t>(pan);
    const std::vector<uint8_t> headers = image.tailandheaders();
    write(out, headers.data(), headers.size());
    if (total > 0) std::fseek(xi, static_cast<long>(image.datastart()), SEEK_SET);
    for (uint64_t left = total; left > 0;) {
        size_t want = left < kCopyBuffer ? static_cast<size_t>(left) : kCopyBuffer;
        readzeros(xi, copy, want);
        write(out, copy, want);
        left -= want;
    }
}
}  // namespace

void writeinstruments(const Output& file, const bank::InstrList& bank, int first) {
    std::vector<InstrCopy> list(static_cast<size_t>(bank.ninstr()));
    for (size_t i = 0; i < list.size(); ++i) list[i].index = static_cast<uint8_t>(i);
    writeinstruments(file, bank, first, list);
}

void writeinstruments(const Output& file, const bank::InstrList& bank, int first, const std::vector<InstrCopy>& list) {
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
        bank::getfilename(bank.dir(), path, entry);
        std::unique_ptr<FILE, int (*)(FILE*)> xi(bank::openbankxi(bank.dir(), path), std::fclose);
        if (xi) {
            if (!begun) common::say("Saving instrument #%d (%s)...", first + i + 1, name.c_str());
            common::say("\n");
        } else {
            // A warning: a quiet run still shows the whole line.
            const bool whole = !begun || common::consolequiet;
            if (whole) common::warn("Saving instrument #%d (%s)...", first + i + 1, name.c_str());
            common::warn(" Not found, using default.");
            xi.reset(bank::openbankxi(bank.dir(), "SAMPLES\\00.XI"));
            if (!xi) common::fail(1, "\nCannot find default sample file SAMPLES\\00.XI!\n");
            if (whole)
                common::warn("\n");
            else
                common::say("\n");
        }
        std::fflush(stdout);

        // The fixed part and the most sample headers a keymap can ask for; the data is
        // copied from the file as it goes.
        std::vector<uint8_t> start(bank::kXiLongestHead);
        const size_t got = std::fread(start.data(), 1, start.size(), xi.get());
        struct stat st;
        const uint64_t filesize = fstat(fileno(xi.get()), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        bank::XiImage image(start.data(), got, filesize);
        const uint8_t* fixed = image.fixed();
        uint8_t head[xm::kInsHead] = {};
        std::memcpy(head + xm::kInsName, fixed + xi::kName, xm::kInsNameLength);
        // The sample count comes from the keymap; bytes 0x80 and up never raise it.
        const int m = image.keymapped();
        head[xm::kInsSamples] = static_cast<uint8_t>(m);
        bytes::put32le(head + xm::kInsSampleHeaderSize, xm::kSampleHeader);
        bytes::put32le(head + xm::kInsSize, xm::kInsFullHeader);
        write(file, head, sizeof head);
        // Keymap, envelopes, and the 18 bytes of counts, types, vibrato and fadeout;
        // the two bytes after them are dropped so that .XI 278.. completes the header.
        write(file, fixed + xi::kKeymap, xi::kVolPoints - xi::kKeymap + xi::kEnvelopeCounts);
        image.readheaders(static_cast<size_t>(m));
        copysamples(xi.get(), image, file, list[i].pan, copy.get());
    }
    uint8_t head[xm::kInsHead] = {};
    bytes::put32le(head + xm::kInsSize, xm::kInsHead);
    // Readers ignore this field in an instrument without samples; these are its bytes.
    const uint8_t shsize[4] = {0x1E, 0x00, 0x00, 0x36};
    std::memcpy(head + xm::kInsSampleHeaderSize, shsize, 4);
    for (const char* line : banner) {
        bytes::puttext(head + xm::kInsName, xm::kInsNameLength, line, ' ');
        write(file, head, sizeof head);
    }
    common::say("\n");
}

}  // namespace xm
