// The report after a conversion: both files read back, the notes compared, the result printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report.h"
#include "xm/module.h"

namespace report {

// What the report needs to know of a conversion besides the two files.
struct Outcome {
    uint32_t stolen = 0;                 // notes cut short or left out for want of channels
    std::vector<ExpectedNote> expected;  // per MIDI note-on, in the score's order
    bool gm = false;                     // a General MIDI conversion, which fills the rest
    xm::MixCounts mix;
};

// Reads input and the written output back and prints the report (text or JSON) on
// standard output. outcome.expected: as the General MIDI conversion tells, or empty for
// the classic conversion at transpose. Returns 0; ends the process when either file
// cannot be read.
int print(const std::string& input, const std::string& output, int transpose, const Outcome& outcome,
          bool asjson);

}  // namespace report
