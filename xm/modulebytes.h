// Writes the General MIDI pass's module: header and patterns of up to 256 rows.
#pragma once

#include <cstdint>
#include <vector>

namespace xm {

struct Module;

// The module up to its instrument section, which writeinstruments() appends;
// instruments is the count that section will hold.
std::vector<uint8_t> modulebytes(const Module& m, const char* name, uint16_t instruments);

}  // namespace xm
