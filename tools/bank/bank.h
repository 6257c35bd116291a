// A whole sample bank in memory, and writing it as the converter reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bank/kits.h"

namespace bank {

constexpr int kEntries = 128;
constexpr size_t kRecord = 8;     // samples.dat: base names padded with blanks
constexpr size_t kMaxName = 78;   // the converter keeps 78 characters of a name line

struct Entry {
    std::string record;           // base name of the .XI file, "" = no file
    std::string name;             // display name
    std::vector<uint8_t> xi;      // the .XI file
};

struct Bank {
    std::array<Entry, kEntries> entries;
    std::array<uint8_t, kEntries> alias{};  // MIDI program -> entry
    std::vector<uint8_t> fallback;          // SAMPLES/00.XI, played for an entry whose file is missing
    kits::KitSet kits;                      // drum kits: smpkits.dat
    std::vector<std::pair<std::string, std::vector<uint8_t>>> kitfiles;  // record -> .XI its keys play
};

// Adds a kit sound's .XI to b.kitfiles, once for identical files; returns its record.
std::string addkitfile(Bank& b, const std::vector<uint8_t>& xi);

// The three text and record files, byte for byte.
std::string aliasfile(const Bank& b);
std::string namefile(const Bank& b);
std::string recordfile(const Bank& b);

// Writes the bank into outdir (made if missing): smpalias.dat, smpname.dat,
// samples.dat, smpkits.dat and SAMPLES/. Everything is written beside the bank first and moved
// in at the end, so a failure leaves what was there. Returns "" or the failure.
std::string write(const Bank& b, const std::string& outdir);

}  // namespace bank
