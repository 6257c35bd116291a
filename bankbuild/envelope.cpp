#include "bankbuild/envelope.h"

#include <algorithm>
#include <cmath>

namespace bankbuild::envelope {

int ticks(double seconds) { return static_cast<int>(std::lround(seconds * kTicksPerSecond)); }

void Shape::at(double t, double a, bool essential) { points_.push_back({t, std::clamp(a, 0.0, 1.0), essential}); }

void Shape::fall(double to, double secondsperdb) {
    if (points_.empty()) at(0, 1);
    const double t0 = points_.back().t;
    const double a0 = points_.back().a;
    if (a0 <= 0) return;
    const double db0 = 20 * std::log10(a0);
    const double dbto = to > 0 ? 20 * std::log10(to) : -100.0;
    double db = db0 - 6;
    // Below one step of 64 the rest of the fall is drawn as a single line to 0.
    for (; db > dbto && 64 * std::pow(10, db / 20) >= 0.999; db -= 6)
        at(t0 + (db0 - db) * secondsperdb, std::pow(10, db / 20), false);
    at(t0 + (db0 - dbto) * secondsperdb, to > 0 ? to : 0);
}

bank::XiEnvelope Shape::make() const {
    std::vector<P> pts = points_;
    int marks[3] = {sustain_, loopstart_, loopend_};
    // Thin the in-between points of falls, every other one, until 12 are left.
    while (pts.size() > static_cast<size_t>(bank::kXiMaxPoints)) {
        bool dropped = false;
        for (size_t i = 1; i + 1 < pts.size() && pts.size() > static_cast<size_t>(bank::kXiMaxPoints); i += 1) {
            if (!pts[i].essential) {
                pts.erase(pts.begin() + static_cast<long>(i));
                for (int& m : marks)
                    if (m > static_cast<int>(i)) --m;
                dropped = true;
            }
        }
        if (!dropped) {
            pts.resize(bank::kXiMaxPoints);
            for (int& m : marks) m = std::min(m, bank::kXiMaxPoints - 1);
        }
    }
    bank::XiEnvelope e;
    e.on = true;
    e.sustain = marks[0];
    e.loopstart = marks[1];
    e.loopend = marks[2];
    int last = -1;
    for (size_t i = 0; i < pts.size(); ++i) {
        // Ticks must rise; a point that rounds onto its neighbour moves one tick on.
        int t = i == 0 ? 0 : std::max(ticks(pts[i].t), last + 1);
        t = std::min(t, bank::kXiMaxTick);
        if (t <= last) break;
        e.points.push_back({static_cast<uint16_t>(t), static_cast<uint16_t>(std::lround(64 * pts[i].a))});
        last = t;
    }
    const int lastpoint = static_cast<int>(e.points.size()) - 1;
    e.sustain = std::min(e.sustain, lastpoint);
    if (e.loopend > lastpoint || e.loopstart >= e.loopend) e.loopstart = e.loopend = -1;
    return e;
}

uint16_t fadeout(double seconds) {
    // The level falls by fadeout/32768 each tick, so it is gone after 32768/fadeout ticks.
    if (seconds <= 0) return bank::kXiMaxFadeout;
    double f = 32768.0 / (seconds * kTicksPerSecond);
    return static_cast<uint16_t>(std::clamp(std::lround(f), 1L, static_cast<long>(bank::kXiMaxFadeout)));
}

}  // namespace bankbuild::envelope
