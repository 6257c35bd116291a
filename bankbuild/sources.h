// The instrument sources a bank can be built from: one table entry each, picked by its
// command-line option. A new source is a file defining its entry and a line in the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bankbuild/bank.h"

namespace bankbuild {

struct Source {
    const char* name;   // the option that picks it: --<name>
    const char* input;  // what the option takes before OUTDIR, "" for nothing
    const char* help;   // what it writes, for --help
    // Whether the first bytes of a file are this source's; false for a source that reads no file.
    bool (*detect)(const std::vector<uint8_t>& head);
    // Opens w, puts the bank's .XI files into it and fills out for w.commit. input is
    // the file the option names ("" when it takes none). Returns "" or the failure.
    std::string (*build)(const std::string& input, Writer& w, Bank& out);
};

// Each defined in its source's file.
extern const Source kSynthSource;  // synthsource.cpp
extern const Source kSf2Source;    // sf2source.cpp

// Every source, in the order --help lists them.
const std::vector<const Source*>& sources();
// The source an option names ("synth" for --synth), or null.
const Source* sourcenamed(const std::string& name);
// The source whose file begins with head, or null.
const Source* detectsource(const std::vector<uint8_t>& head);

}  // namespace bankbuild
