#include "xmcheck.h"

#include "common/xmlayout.h"
#include "support/xmdump.h"

namespace fuzz {

namespace {

// Set volume; the General MIDI mix also pans in the volume column.
bool volumebyte(uint8_t v, bool gm) { return (v >= 0x10 && v <= 0x50) || (gm && (v & 0xF0) == 0xC0); }

// Note delays; the mix adds note cuts and fine slides, never a slide of 0, which
// players read as "repeat the last one" in different ways.
bool extended(uint8_t param, bool gm) {
    const uint8_t kind = param & 0xF0, x = param & 0x0F;
    if (kind == xm::kNoteDelay) return true;
    return gm && (kind == 0xC0 || ((kind == 0x10 || kind == 0x20) && x > 0));
}

// The mix's slides (1xx, 2xx, X1x, X2x) and panning (8xx), none with a parameter of 0.
bool mixeffect(uint8_t fx, uint8_t param, bool gm) {
    if (!gm) return false;
    if (fx == 0x01 || fx == 0x02 || fx == 0x08) return param > 0;
    if (fx == 0x21) return (param >> 4 == 1 || param >> 4 == 2) && (param & 0x0F) > 0;
    return false;
}

}  // namespace

std::string checkxm(const std::string& bytes, bool gm) {
    using namespace testsupport;
    XmModule m;
    const std::string why = parsexm(Bytes(bytes.begin(), bytes.end()), m);
    if (!why.empty()) return why;
    if (m.id != "Extended Module: ") return "signature";
    const unsigned length = m.songlength, channels = m.channels, patterns = m.patterns;
    if (length < 1 || length > 256 || m.restart != 0) return "song length";
    if (channels < 2 || channels > 32 || channels % 2) return "channels";
    // The song plays the stored patterns, with one order entry when the classic pass
    // stores none; the General MIDI pass stores at least one, of up to 256.
    if (gm ? patterns < 1 || patterns > 256 || length != patterns
           : patterns > 255 || length != (patterns > 1 ? patterns : 1))
        return "pattern count";
    if (m.speed < 1 || m.speed > 31 || m.bpm < 32 || m.bpm > 255) return "tempo";
    for (unsigned i = 0; i < length; ++i)
        if (m.order[i] != i) return "order table";
    for (const XmPattern& p : m.pats) {
        if (gm ? p.rows < 1 || p.rows > 256 : p.rows != xm::kRows) return "pattern rows";
        for (const auto& row : p.cells)
            for (const XmCell& cell : row) {
                const uint8_t flags = cell.packed[0];
                if (!(flags & xm::kPacked)) return "unpacked cell";
                if ((flags & xm::kNote) && (cell.note < 1 || cell.note > xm::kKeyOff)) return "note byte";
                if ((flags & xm::kInstr) && (cell.instrument < 1 || cell.instrument + 12u > m.instruments))
                    return "instrument byte";
                if ((flags & xm::kVol) && !volumebyte(cell.volume, gm)) return "volume byte";
                const uint8_t fx = cell.effect, param = cell.param;
                if (fx == xm::kFxExtended && !extended(param, gm)) return "extended effect";
                if (fx == xm::kFxKeyOff && (!gm || param == 0 || param > 31)) return "key-off effect";
                if (fx != 0 && fx != xm::kFxExtended && fx != xm::kFxSpeed && fx != xm::kFxKeyOff && !mixeffect(fx, param, gm))
                    return "effect";
                if (fx == xm::kFxSpeed && param == 0) return "speed 0";
            }
    }
    for (const XmInstrument& in : m.instrs) {
        if (in.nsamples == 0 && in.size != xm::kInsHead) return "empty instrument size";
        if (in.nsamples != 0 && in.size != xm::kInsFullHeader) return "instrument header";
        if (in.nsamples != 0 && in.sampleheadersize != xm::kSampleHeader) return "sample headers";
    }
    return "";
}

}  // namespace fuzz
