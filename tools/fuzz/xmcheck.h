// Structural rules every module we write must keep, checked by walking its bytes.
#pragma once

#include <string>

namespace fuzz {

// Returns "" when the module walks cleanly to its end, else what is wrong. gm: as the
// General MIDI pass writes it (patterns of 1 to 256 rows, key-off effects).
std::string checkxm(const std::string& module, bool gm = false);

}  // namespace fuzz
