// Renders shared by the end-to-end tests that listen to modules.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

constexpr int kRenderRate = 48000;

// Up to seconds of the module rendered by libopenmpt, mono at kRenderRate; empty when
// it does not load.
std::vector<float> openmptrender(const std::vector<uint8_t>& xm, double seconds);

}  // namespace testsupport
