// Runs code that may end the program, and tells how it ended, without leaving the test.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bank/instrlist.h"
#include "support/midibuilder.h"
#include "classic/state.h"

namespace testsupport {

struct Ending {
    bool ended = false;  // false: the code returned
    int status = 0;
    std::string message;
    std::string output;  // everything printed on standard output meanwhile
};

// Runs f with the program's failure path turned into a return.
Ending run(const std::function<void()>& f);

// A FILE* over a copy of bytes (for midiFile::read).
FILE* memfile(const Bytes& bytes);

// A fresh converter state and an in-memory bank in which every program plays the bank
// entry of its own number, as a test's own values.
struct Conversion {
    explicit Conversion(int rowsperquarter = 8, int transpose = 0);
    classic::ConvState conv;
    bank::InstrList bank;
};

}  // namespace testsupport
