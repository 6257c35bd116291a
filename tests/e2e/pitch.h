// A pitch meter for renders: the fundamental frequency of a window, to a fraction of a cent.
#pragma once

#include <vector>

namespace testsupport {

// The fundamental in Hz of x[from, to) (seconds, x at rate) between low and high Hz, or 0
// when the window is shorter than two of the longest periods or holds no clear period.
// A note whose overtones outweigh it still reads at its fundamental, not an octave off.
double fundamentalhz(const std::vector<float>& x, int rate, double from, double to, double low, double high);

// How far hz lies from reference, in cents (negative: flat).
double centsfrom(double hz, double reference);

}  // namespace testsupport
