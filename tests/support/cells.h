// Splits packed XM pattern data into its cells, as raw bytes, for byte-exact checks.
#pragma once

#include <cstdint>
#include <vector>

#include "support/midibuilder.h"
#include "classic/state.h"

namespace testsupport {

// Cells of packed data, row by row: result[row][channel] holds that cell's bytes.
// Stops at the first cell that runs past the data.
std::vector<std::vector<Bytes>> unpackcells(const uint8_t* data, size_t size, int channels);

// The rows of the pattern open in the converter's pattern buffer.
std::vector<std::vector<Bytes>> openpattern(const classic::ConvState& conv);

}  // namespace testsupport
