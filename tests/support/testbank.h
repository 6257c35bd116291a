// A tiny synthesised sample bank for the tests: bank files and small .XI instruments.
#pragma once

#include <string>
#include <vector>

#include "support/midibuilder.h"

namespace testsupport {

// An .XI instrument in the extended-instrument layout with nsamples short looped
// 8-bit samples; keymap byte k is keymap[k] (all 0 when empty).
Bytes makexi(const std::string& name, int nsamples, const std::vector<uint8_t>& keymap = {});

struct BankPlan {
    std::vector<int> alias = std::vector<int>(128, 0);  // program -> entry
    std::vector<std::string> names;                     // entry display names (missing = "Entry N")
    std::vector<std::string> records;                   // samples.dat records (padded to 8 with blanks)
    std::vector<std::pair<std::string, Bytes>> xis;     // files written into SAMPLES/
    std::string kits;                                   // smpkits.dat as it stands; none when empty
    bool crlf = true;
};

// The default test bank: programs map to entry = program, entries 0..127 named
// "Entry N", records "I000".."I127", .XI files for every entry and 00.XI.
BankPlan defaultbank();
// Writes the bank into dir (created if needed). Returns dir.
std::string writebank(const std::string& dir, const BankPlan& plan);

// A fresh empty directory under the test temp dir.
std::string tempdir(const std::string& tag);

}  // namespace testsupport
