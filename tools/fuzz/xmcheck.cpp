#include "xmcheck.h"

#include "common/bytes.h"

namespace fuzz {

std::string checkxm(const std::string& m, bool gm) {
    bytes::Reader r(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    if (m.compare(0, 17, "Extended Module: ") != 0) return "signature";
    r.skip(60);
    if (r.u32le() != 276) return "header size";
    unsigned length = r.u16le(), restart = r.u16le(), channels = r.u16le(), patterns = r.u16le(),
             instruments = r.u16le();
    r.u16le();
    unsigned speed = r.u16le(), bpm = r.u16le();
    uint8_t order[256];
    if (!r.copy(order, 256)) return "short header";
    if (length < 1 || length > 256 || restart != 0) return "song length";
    if (channels < 2 || channels > 32 || channels % 2) return "channels";
    // The song plays the stored patterns, with one order entry when the classic pass
    // stores none; the General MIDI pass stores at least one, of up to 256.
    if (gm ? patterns < 1 || patterns > 256 || length != patterns
           : patterns > 255 || length != (patterns > 1 ? patterns : 1))
        return "pattern count";
    if (speed < 1 || speed > 31 || bpm < 32 || bpm > 255) return "tempo";
    for (unsigned i = 0; i < length; ++i)
        if (order[i] != i) return "order table";
    for (unsigned p = 0; p < patterns; ++p) {
        if (r.u32le() != 9 || r.u8() != 0) return "pattern header";
        const unsigned rows = r.u16le();
        if (gm ? rows < 1 || rows > 256 : rows != 64) return "pattern rows";
        bytes::Reader cells = r.sub(r.u16le());
        if (!r.ok()) return "pattern data past the end";
        for (unsigned n = 0; n < rows * channels; ++n) {
            uint8_t flags = cells.u8();
            if (!(flags & 0x80)) return "unpacked cell";
            if (flags & 0x01) {
                uint8_t note = cells.u8();
                if (note < 1 || note > 97) return "note byte";
            }
            if (flags & 0x02) {
                uint8_t ins = cells.u8();
                if (ins < 1 || ins + 12u > instruments) return "instrument byte";
            }
            if (flags & 0x04) {
                uint8_t vol = cells.u8();
                if (vol < 0x10 || vol > 0x50) return "volume byte";
            }
            uint8_t fx = (flags & 0x08) ? cells.u8() : 0;
            uint8_t param = (flags & 0x10) ? cells.u8() : 0;
            if (fx == 0x0E && (param & 0xF0) != 0xD0) return "extended effect";
            if (fx == 0x14 && (!gm || param == 0 || param > 31)) return "key-off effect";
            if (fx != 0 && fx != 0x0E && fx != 0x0F && fx != 0x14) return "effect";
            if (fx == 0x0F && param == 0) return "speed 0";
            if (!cells.ok()) return "cells run past the pattern";
        }
        if (cells.remaining() != 0) return "pattern data left over";
    }
    for (unsigned i = 0; i < instruments; ++i) {
        uint32_t size = r.u32le();
        r.skip(23);
        uint16_t samples = r.u16le();
        r.skip(4);
        if (!r.ok() || size < 33) return "instrument head";
        if (samples == 0) {
            if (size != 33) return "empty instrument size";
            continue;
        }
        if (size != 263 || !r.skip(size - 33)) return "instrument header";
        uint64_t data = 0;
        for (unsigned s = 0; s < samples; ++s) {
            data += r.u32le();
            if (!r.skip(36)) return "sample headers";
        }
        if (data > r.remaining() || !r.skip(static_cast<size_t>(data))) return "sample data";
    }
    return r.remaining() == 0 ? "" : "bytes after the last instrument";
}

}  // namespace fuzz
