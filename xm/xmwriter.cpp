// The XM module writer: header and closing patch, packed pattern rows, tempo rows.
#include "xm/xmwriter.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bank/instrlist.h"
#include "common/bytes.h"
#include "common/console.h"
#include "common/fail.h"
#include "common/version.h"
#include "convert/convstate.h"

bool xmprogress = true;

namespace {
std::string outname;

// The instrument byte of a note cell of channel c (numbers the bank entry on first use).
uint8_t instrument(int c, const GmCells* gm) {
    const int base = gm ? gm->melodicbase : 0;
    return static_cast<uint8_t>(instrlist.getnew(conv.program[conv.chmidi[c] & 0x0F]) + 1 + base);
}

// Velocity 1..127 to the volume-column codes 0x10..0x4F.
uint8_t volume(int c) { return static_cast<uint8_t>(conv.chstate[c] / 2 + 16); }

void putcell(const uint8_t* cell, size_t n) {
    std::memcpy(conv.patbuf + conv.patpos, cell, n);
    conv.patpos = static_cast<uint16_t>(conv.patpos + n);
}
}  // namespace

void setxmname(const char* name) { outname = name; }

void writefailed() {
    fail(1, "Can't write file " + outname + ".\nCheck disk space and write permission.\n");
}

void xmwrite(FILE* out, const void* p, size_t n) {
    if (n && std::fwrite(p, 1, n, out) != n) writefailed();
}

uint8_t xmnote(uint8_t midinote, int transpose) {
    // Outside 1..96 a byte would read as key-off or as no note at all.
    int n = midinote + 12 * transpose - 11;
    while (n < 1) n += 12;
    while (n > 96) n -= 12;
    return static_cast<uint8_t>(n);
}

void tempovalues(uint32_t tempo, int rpq, uint8_t& speed, uint8_t& bpm) {
    // The two single-precision roundings are part of the result: they decide some BPMs.
    float rowspersec = static_cast<float>(rpq * 1000000.0 / static_cast<double>(tempo));
    float bpmpertick = static_cast<float>(static_cast<double>(rowspersec) * 2.5);
    double q = 255.0 / static_cast<double>(bpmpertick);
    if (!(q < 32.0)) fail(1, "Error in time frame. Try using more rows per quarter note.\n");
    int s = static_cast<int>(q);
    int b = static_cast<int>(s * static_cast<double>(bpmpertick));
    if (b < 32 || b == 255)
        fail(1,
             "Internal time frame error. This error should not occur.\n"
             "Please send the author a copy of the offending MIDI file\n"
             "and the parameters used to convert it.\n"
             "(Pelomar " PELOMAR_VERSION ", the MIDI to XM converter)\n");
    speed = static_cast<uint8_t>(s);
    bpm = static_cast<uint8_t>(b);
}

void headerbytes(uint8_t* h, const char* name, uint16_t channels, uint16_t speed, uint16_t bpm) {
    std::memset(h, 0, xm::kHeaderSize);
    bytes::puttext(h, 17, "Extended Module: ");
    bytes::puttext(h + 17, 20, name);
    h[37] = 0x1A;
    bytes::puttext(h + 38, 20, "Pelomar " PELOMAR_VERSION);
    bytes::put16le(h + 58, 0x0104);
    bytes::put32le(h + 60, xm::kHeaderSizeField);
    bytes::put16le(h + 68, channels);
    bytes::put16le(h + 74, 1);  // linear frequency table
    bytes::put16le(h + 76, speed);
    bytes::put16le(h + 78, bpm);
}

void writeheader(FILE* out, midiFile& /*file*/, const char* name) {
    uint8_t h[xm::kHeaderSize];
    uint8_t speed = 3, bpm = 120;
    // Without tempo events a MIDI file plays at 500000 us per quarter note; 3/120 is
    // that rate at 8 rows per quarter note, and other settings need their own pair.
    if (!conv.temposeen && conv.rowsperquarter != 8) tempovalues(500000, conv.rowsperquarter, speed, bpm);
    headerbytes(h, name, static_cast<uint16_t>(conv.nchannels), speed, bpm);
    xmwrite(out, h, sizeof h);
    newpattern(out);
}

void newpattern(FILE* out) {
    if (conv.patbuf) {
        uint8_t* p = conv.patbuf;
        bytes::put32le(p, xm::kPatternHeader);
        p[4] = 0;
        bytes::put16le(p + 5, xm::kRows);
        bytes::put16le(p + 7, static_cast<uint16_t>(conv.patpos - xm::kPatternHeader));
        xmwrite(out, conv.patbuf, conv.patpos);
        conv.patrow = 0;
    } else {
        // Tempo rows write channels 0 and 1 even in a module without channels.
        size_t channels = conv.nchannels < 2 ? 2 : static_cast<size_t>(conv.nchannels);
        conv.patbuf = static_cast<uint8_t*>(std::malloc(xm::kPatternHeader + xm::kRows * xm::kMaxCell * channels));
        if (!conv.patbuf) fail(1, "Insufficient memory.\n");
        std::memset(conv.patbuf + xm::kPatternHeader, 0x80, 320 * channels);
        conv.patrow = -1;
    }
    conv.npatterns++;
    if (xmprogress) say("Writing pattern #%d...\r", conv.npatterns - 1);
    conv.patpos = xm::kPatternHeader;
}

void write_new_tempo(GmCells* gm) {
    conv.tempochanged = 0;
    uint8_t speed, bpm;
    tempovalues(conv.tempo, conv.rowsperquarter, speed, bpm);
    conv.speed = speed;
    const uint8_t value[2] = {speed, bpm};
    for (int c = 0; c < 2; ++c) {
        if (conv.chstate[c] == 0xFE) {
            const uint8_t cell[] = {xm::kPacked | xm::kFx | xm::kParam, xm::kFxSpeed, value[c]};
            putcell(cell, sizeof cell);
        } else if (gm && gm->drum[c][0]) {
            // General MIDI drum hit, with the tempo.
            const uint8_t cell[] = {0x9F, gm->drum[c][1], gm->drum[c][0], gm->drum[c][2], xm::kFxSpeed, value[c]};
            putcell(cell, sizeof cell);
            gm->drum[c][0] = 0;
        } else if (conv.chnote[c] == 0xFF) {
            // Key-off and tempo in one cell, so the released note still ends.
            const uint8_t cell[] = {xm::kPacked | xm::kNote | xm::kFx | xm::kParam, xm::kKeyOff, xm::kFxSpeed,
                                    value[c]};
            putcell(cell, sizeof cell);
        } else {
            const uint8_t cell[] = {0x9F, xmnote(conv.chnote[c], conv.transpose), instrument(c, gm), volume(c),
                                    xm::kFxSpeed, value[c]};
            putcell(cell, sizeof cell);
        }
        conv.chstate[c] = 0xFE;
    }
}

void write_row(FILE* out, GmCells* gm) {
    if (++conv.patrow == xm::kRows) newpattern(out);
    int first = 0;
    bool temporow = false;
    if (conv.tempochanged) {
        write_new_tempo(gm);
        first = 2;
        temporow = true;
    }
    for (int c = first; c < conv.nchannels; ++c) {
        if (conv.chstate[c] == 0xFE) {
            const uint8_t cell[] = {xm::kPacked};
            putcell(cell, 1);
            continue;
        }
        const bool drum = gm && gm->drum[c][0];  // General MIDI drum hit
        if (conv.chnote[c] == 0xFF && !drum) {
            const uint8_t cell[] = {xm::kPacked | xm::kNote, xm::kKeyOff};
            putcell(cell, sizeof cell);
        } else {
            unsigned delay = conv.chdelay[c];
            // Players drop a delay that is not below the row's speed, and the note with it;
            // a tempo row may just have lowered the speed under a delay computed before.
            if (temporow && delay >= conv.speed) delay = conv.speed ? conv.speed - 1u : 0u;
            if (delay > 15) delay = 15;  // the effect parameter has four bits
            uint8_t note = drum ? gm->drum[c][1] : xmnote(conv.chnote[c], conv.transpose);
            uint8_t ins = drum ? gm->drum[c][0] : instrument(c, gm);
            uint8_t vol = drum ? gm->drum[c][2] : volume(c);
            if (drum) gm->drum[c][0] = 0;
            if (delay == 0) {
                const uint8_t cell[] = {0x87, note, ins, vol};
                putcell(cell, sizeof cell);
            } else {
                const uint8_t cell[] = {0x9F, note, ins, vol, xm::kFxExtended,
                                        static_cast<uint8_t>(xm::kNoteDelay | delay)};
                putcell(cell, sizeof cell);
            }
        }
        conv.chstate[c] = 0xFE;
    }
}

long patternsfor(unsigned long rows) { return static_cast<long>(rows / 64 + 1 + (rows % 64 ? 1 : 0)); }

void patchheader(FILE* out, int extra) {
    // Through the handle the module was written with: reopening by name could patch
    // another run's file of the same name.
    uint8_t b[2];
    auto put16at = [&](long offset, uint16_t v) {
        bytes::put16le(b, v);
        if (std::fseek(out, offset, SEEK_SET) != 0) writefailed();
        xmwrite(out, b, 2);
    };
    // The pattern the last row begins is never stored, and no order entry may name it.
    const int stored = conv.npatterns - 1;
    const int length = stored < 1 ? 1 : stored;
    put16at(64, static_cast<uint16_t>(length));
    put16at(70, static_cast<uint16_t>(stored));
    put16at(72, static_cast<uint16_t>(instrlist.ninstr() + 12 + extra));
    uint8_t order[xm::kMaxPatterns];
    for (int i = 0; i < length; ++i) order[i] = static_cast<uint8_t>(i);
    if (std::fseek(out, 80, SEEK_SET) != 0) writefailed();
    xmwrite(out, order, static_cast<size_t>(length));
    if (std::fseek(out, 0, SEEK_END) != 0) writefailed();
}
