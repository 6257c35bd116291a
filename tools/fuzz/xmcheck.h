// Structural rules every module we write must keep, checked by walking its bytes.
#pragma once

#include <string>

namespace fuzz {

// Returns "" when the module walks cleanly to its end, else what is wrong.
std::string checkxm(const std::string& module);

}  // namespace fuzz
