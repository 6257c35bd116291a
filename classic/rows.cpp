// The classic conversion's rows: the header it opens with, packed 64-row patterns,
// tempo rows and the closing patch of counts and order table.
#include "classic/rows.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bank/instrlist.h"
#include "classic/state.h"
#include "common/bytes.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/version.h"
#include "common/xmlayout.h"

namespace classic {

namespace {

// The instrument byte of a note cell of channel c (numbers the bank entry on first use).
uint8_t instrument(const ConvState& conv, bank::InstrList& bank, int c) {
    return static_cast<uint8_t>(bank.getnew(conv.program[conv.chmidi[c] & 0x0F]) + 1);
}

// Velocity 1..127 to the volume-column codes 0x10..0x4F.
uint8_t volume(const ConvState& conv, int c) { return static_cast<uint8_t>(conv.chstate[c] / 2 + 16); }

void putcell(ConvState& conv, const uint8_t* cell, size_t n) {
    std::memcpy(conv.patbuf + conv.patpos, cell, n);
    conv.patpos = static_cast<uint16_t>(conv.patpos + n);
}
}  // namespace

void tempovalues(uint32_t tempo, int rpq, uint8_t& speed, uint8_t& bpm) {
    // The two single-precision roundings are part of the result: they decide some BPMs.
    float rowspersec = static_cast<float>(rpq * 1000000.0 / static_cast<double>(tempo));
    float bpmpertick = static_cast<float>(static_cast<double>(rowspersec) * 2.5);
    double q = 255.0 / static_cast<double>(bpmpertick);
    if (!(q < 32.0)) common::fail(1, "Error in time frame. Try using more rows per quarter note.\n");
    int s = static_cast<int>(q);
    int b = static_cast<int>(s * static_cast<double>(bpmpertick));
    if (b < 32 || b == 255)
        common::fail(1,
             "Internal time frame error. This error should not occur.\n"
             "Please send the author a copy of the offending MIDI file\n"
             "and the parameters used to convert it.\n"
             "(Pelomar " PELOMAR_VERSION ", the MIDI to XM converter)\n");
    speed = static_cast<uint8_t>(s);
    bpm = static_cast<uint8_t>(b);
}

void writeheader(const xm::Output& out, ConvState& conv) {
    uint8_t h[xm::kHeaderSize];
    uint8_t speed = 3, bpm = 120;
    // Without tempo events a MIDI file plays at 500000 us per quarter note; 3/120 is
    // that rate at 8 rows per quarter note, and other settings need their own pair.
    if (!conv.temposeen && conv.rowsperquarter != 8) tempovalues(500000, conv.rowsperquarter, speed, bpm);
    xm::headerbytes(h, out.name.c_str(), static_cast<uint16_t>(conv.nchannels), speed, bpm);
    xm::write(out, h, sizeof h);
    newpattern(out, conv);
}

void newpattern(const xm::Output& out, ConvState& conv) {
    if (conv.patbuf) {
        uint8_t* p = conv.patbuf;
        bytes::put32le(p + xm::kPatLength, xm::kPatternHeader);
        p[xm::kPatPacking] = 0;
        bytes::put16le(p + xm::kPatRows, xm::kRows);
        bytes::put16le(p + xm::kPatDataSize, static_cast<uint16_t>(conv.patpos - xm::kPatternHeader));
        xm::write(out, conv.patbuf, conv.patpos);
        conv.patrow = 0;
    } else {
        // Tempo rows write channels 0 and 1 even in a module without channels.
        size_t channels = conv.nchannels < 2 ? 2 : static_cast<size_t>(conv.nchannels);
        conv.patbuf = static_cast<uint8_t*>(std::malloc(xm::kPatternHeader + xm::kRows * xm::kMaxCell * channels));
        if (!conv.patbuf) common::fail(1, "Insufficient memory.\n");
        // Only written cells are stored; the fill just leaves no byte undefined.
        std::memset(conv.patbuf + xm::kPatternHeader, xm::kCellEmpty, xm::kRows * xm::kUnpackedCell * channels);
        conv.patrow = -1;
    }
    conv.npatterns++;
    if (conv.progress) common::say("Writing pattern #%d...\r", conv.npatterns - 1);
    conv.patpos = xm::kPatternHeader;
}

void write_new_tempo(ConvState& conv, bank::InstrList& bank) {
    conv.tempochanged = 0;
    uint8_t speed, bpm;
    tempovalues(conv.tempo, conv.rowsperquarter, speed, bpm);
    conv.speed = speed;
    const uint8_t value[2] = {speed, bpm};
    for (int c = 0; c < 2; ++c) {
        if (conv.chstate[c] == 0xFE) {
            const uint8_t cell[] = {xm::kCellFx, xm::kFxSpeed, value[c]};
            putcell(conv, cell, sizeof cell);
        } else if (conv.chnote[c] == 0xFF) {
            // Key-off and tempo in one cell, so the released note still ends.
            const uint8_t cell[] = {xm::kCellKeyOffFx, xm::kKeyOff, xm::kFxSpeed, value[c]};
            putcell(conv, cell, sizeof cell);
        } else {
            const uint8_t cell[] = {xm::kCellNoteFx,
                                    xm::note(conv.chnote[c], conv.transpose),
                                    instrument(conv, bank, c),
                                    volume(conv, c),
                                    xm::kFxSpeed,
                                    value[c]};
            putcell(conv, cell, sizeof cell);
        }
        conv.chstate[c] = 0xFE;
    }
}

void write_row(const xm::Output& out, ConvState& conv, bank::InstrList& bank) {
    if (++conv.patrow == xm::kRows) newpattern(out, conv);
    int first = 0;
    bool temporow = false;
    if (conv.tempochanged) {
        write_new_tempo(conv, bank);
        first = 2;
        temporow = true;
    }
    for (int c = first; c < conv.nchannels; ++c) {
        if (conv.chstate[c] == 0xFE) {
            const uint8_t cell[] = {xm::kCellEmpty};
            putcell(conv, cell, 1);
            continue;
        }
        if (conv.chnote[c] == 0xFF) {
            const uint8_t cell[] = {xm::kCellKeyOff, xm::kKeyOff};
            putcell(conv, cell, sizeof cell);
        } else {
            unsigned delay = conv.chdelay[c];
            // Players drop a delay that is not below the row's speed, and the note with it;
            // a tempo row may just have lowered the speed under a delay computed before.
            if (temporow && delay >= conv.speed) delay = conv.speed ? conv.speed - 1u : 0u;
            if (delay > 15) delay = 15;  // the effect parameter has four bits
            const uint8_t note = xm::note(conv.chnote[c], conv.transpose);
            const uint8_t ins = instrument(conv, bank, c);
            const uint8_t vol = volume(conv, c);
            if (delay == 0) {
                const uint8_t cell[] = {xm::kCellNote, note, ins, vol};
                putcell(conv, cell, sizeof cell);
            } else {
                const uint8_t cell[] = {xm::kCellNoteFx, note, ins, vol, xm::kFxExtended,
                                        static_cast<uint8_t>(xm::kNoteDelay | delay)};
                putcell(conv, cell, sizeof cell);
            }
        }
        conv.chstate[c] = 0xFE;
    }
}

long patternsfor(unsigned long rows) { return static_cast<long>(rows / 64 + 1 + (rows % 64 ? 1 : 0)); }

void patchheader(const xm::Output& out, const ConvState& conv, const bank::InstrList& bank) {
    // Through the handle the module was written with: reopening by name could patch
    // another run's file of the same name.
    uint8_t b[2];
    auto put16at = [&](long offset, uint16_t v) {
        bytes::put16le(b, v);
        if (std::fseek(out.file, offset, SEEK_SET) != 0) xm::writefailed(out.name);
        xm::write(out, b, 2);
    };
    // The pattern the last row begins is never stored, and no order entry may name it.
    const int stored = conv.npatterns - 1;
    const int length = stored < 1 ? 1 : stored;
    put16at(xm::kSongLength, static_cast<uint16_t>(length));
    put16at(xm::kPatterns, static_cast<uint16_t>(stored));
    put16at(xm::kInstruments, static_cast<uint16_t>(bank.ninstr() + xm::kBannerInstruments));
    uint8_t order[xm::kMaxPatterns];
    for (int i = 0; i < length; ++i) order[i] = static_cast<uint8_t>(i);
    if (std::fseek(out.file, xm::kOrder, SEEK_SET) != 0) xm::writefailed(out.name);
    xm::write(out, order, static_cast<size_t>(length));
    if (std::fseek(out.file, 0, SEEK_END) != 0) xm::writefailed(out.name);
}

}  // namespace classic
