// The slide that best approaches a target pitch within one row.
#include "xm/slide.h"

#include <cstdlib>

#include "common/xmlayout.h"

namespace xm {
namespace {

// 1xx/2xx move 4 units a tick on the ticks after the first; E1x/E2x 4 units once and
// X1x/X2x 1 unit once, on the first tick.
constexpr int kNibbleMax = 15, kByteMax = 255;

int clampcount(int n, int most) { return n < 1 ? 1 : n > most ? most : n; }

// Counts of step units nearest to distance, rounding halves up.
int nearest(int distance, int step) { return (distance + step / 2) / step; }

}  // namespace

Slide slide(int from, int to, int speed) {
    Slide s;
    s.reached = from;
    const int distance = std::abs(to - from);
    if (distance == 0) return s;
    const bool up = to > from;
    const uint8_t nibble = up ? xm::kFineUp : xm::kFineDown;

    // Candidates in order of preference on a tie: the first-tick effects put the
    // pitch in place at once, the portamento only by the row's end.
    const int xfine = clampcount(distance, kNibbleMax);
    int move = xfine;
    s.effect = xm::kFxExtraFine;
    s.param = static_cast<uint8_t>(nibble | xfine);

    const int fine = clampcount(nearest(distance, 4), kNibbleMax);
    if (std::abs(distance - 4 * fine) < std::abs(distance - move)) {
        move = 4 * fine;
        s.effect = xm::kFxExtended;
        s.param = static_cast<uint8_t>(nibble | fine);
    }

    if (speed > 1) {
        const int step = 4 * (speed - 1);  // one parameter unit over the row's later ticks
        const int porta = clampcount(nearest(distance, step), kByteMax);
        if (std::abs(distance - porta * step) < std::abs(distance - move)) {
            move = porta * step;
            s.effect = up ? xm::kFxPortaUp : xm::kFxPortaDown;
            s.param = static_cast<uint8_t>(porta);
        }
    }
    s.reached = from + (up ? move : -move);
    return s;
}

}  // namespace xm
