// Writing a module: the output, its header bytes and note bytes, the instrument section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bank/instrlist.h"
#include "common/xmlayout.h"

namespace xm {

// The module being written, and the name that its header and write failures carry.
struct Output {
    FILE* file;
    std::string name;
};

// Writes n bytes to the XM file; a short write ends the run with the write-failure message.
void write(const Output& out, const void* p, size_t n);
// Ends the run with the message of a module that could not be written under name.
[[noreturn]] void writefailed(const std::string& name);

// The XM note byte of a MIDI note after transposition, folded by octaves into 1..96.
// Inline: the classic rows write one per note.
inline uint8_t note(uint8_t midinote, int transpose) {
    // Outside 1..96 a byte would read as key-off or as no note at all.
    int n = midinote + 12 * transpose - 11;
    while (n < 1) n += 12;
    while (n > xi::kKeys) n -= 12;
    return static_cast<uint8_t>(n);
}

// The module header up to the order table, counts and order left at zero.
void headerbytes(uint8_t* h, const char* name, uint16_t channels, uint16_t speed, uint16_t bpm);
// Instruments after the bank's: the banner, one line of text each.
constexpr int kBannerInstruments = 12;

// The instrument section: the numbered bank entries copied from their .XI files, the
// first written numbered first + 1, then the banner.
void writeinstruments(const Output& out, const bank::InstrList& bank, int first = 0);

// An instrument of the section: a bank entry's instrument index, and the panning every
// one of its samples is given, or -1 to keep the .XI's own.
struct InstrCopy {
    uint8_t index = 0;
    int16_t pan = -1;
};
// The same with the instruments listed, in their order; one bank entry may come more
// than once, at different pannings.
void writeinstruments(const Output& out, const bank::InstrList& bank, int first, const std::vector<InstrCopy>& list);

}  // namespace xm
