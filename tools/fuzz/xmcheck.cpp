#include "xmcheck.h"

#include "common/xmlayout.h"
#include "support/xmdump.h"

namespace fuzz {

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
                if ((flags & xm::kVol) && (cell.volume < 0x10 || cell.volume > 0x50)) return "volume byte";
                const uint8_t fx = cell.effect, param = cell.param;
                if (fx == xm::kFxExtended && (param & 0xF0) != xm::kNoteDelay) return "extended effect";
                if (fx == xm::kFxKeyOff && (!gm || param == 0 || param > 31)) return "key-off effect";
                if (fx != 0 && fx != xm::kFxExtended && fx != xm::kFxSpeed && fx != xm::kFxKeyOff) return "effect";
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
