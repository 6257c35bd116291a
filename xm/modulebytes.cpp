// The General MIDI module's header and packed patterns, built in memory.
#include "xm/modulebytes.h"

#include <algorithm>

#include "common/bytes.h"
#include "xm/module.h"
#include "xm/writer.h"

namespace xm {

// Builds the module's bytes up to its instrument section. It writes the header through headerbytes
// with the first row's speed and BPM, or 6 and 125 when timing is empty. It then sets the song
// length, pattern and instrument counts and an order table that plays each pattern once in
// sequence. Last comes one packed pattern for every patternrows rows, each cell a packing byte
// followed by only its nonzero fields.
std::vector<uint8_t> modulebytes(const Module& m, const char* name, uint16_t instruments) {
    std::vector<uint8_t> out(xm::kHeaderSize);
    headerbytes(out.data(), name, m.channels, m.timing.empty() ? 6 : m.timing[0].speed,
                m.timing.empty() ? 125 : m.timing[0].bpm);
    // Rounds up: 100 rows at 64 a pattern give 2 patterns, the second holding 36 rows.
    const uint32_t npatterns = (m.rows + m.patternrows - 1) / m.patternrows;
    bytes::put16le(out.data() + xm::kSongLength, static_cast<uint16_t>(npatterns));
    bytes::put16le(out.data() + xm::kPatterns, static_cast<uint16_t>(npatterns));
    bytes::put16le(out.data() + xm::kInstruments, instruments);
    for (uint32_t p = 0; p < npatterns; ++p) out[xm::kOrder + p] = static_cast<uint8_t>(p);
    for (uint32_t p = 0; p < npatterns; ++p) {
        const uint32_t first = p * m.patternrows;
        const uint32_t rows = std::min<uint32_t>(m.patternrows, m.rows - first);
        const size_t head = out.size();
        bytes::put32le(out, xm::kPatternHeader);
        out.push_back(0);
        bytes::put16le(out, static_cast<uint16_t>(rows));
        bytes::put16le(out, 0);
        for (uint32_t r = first; r < first + rows; ++r) {
            for (int c = 0; c < m.channels; ++c) {
                const Cell& x = m.at(r, c);
                // An all-empty cell still writes the packing byte alone, one byte in place of
                // five.
                uint8_t pack = xm::kPacked;
                if (x.note) pack |= xm::kNote;
                if (x.instrument) pack |= xm::kInstr;
                if (x.volume) pack |= xm::kVol;
                if (x.effect) pack |= xm::kFx;
                if (x.param) pack |= xm::kParam;
                out.push_back(pack);
                if (x.note) out.push_back(x.note);
                if (x.instrument) out.push_back(x.instrument);
                if (x.volume) out.push_back(x.volume);
                if (x.effect) out.push_back(x.effect);
                if (x.param) out.push_back(x.param);
            }
        }
        // Patched in once the cells are written and their size is known; the count leaves out the
        // pattern header itself.
        const size_t packed = out.size() - head - xm::kPatternHeader;
        bytes::put16le(out.data() + head + xm::kPatDataSize, static_cast<uint16_t>(packed));
    }
    return out;
}

}  // namespace xm
