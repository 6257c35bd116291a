// Volume envelopes in seconds and levels, turned into the tick points of an .XI.
#pragma once

#include <cstdint>
#include <vector>

#include "bank/xi.h"

namespace bankbuild::envelope {

// Ticks per second at BPM 125, the tempo the envelopes are drawn for; a module at
// another tempo stretches them.
constexpr double kTicksPerSecond = 50.0;

int ticks(double seconds);

class Shape {
public:
    // A point at t seconds with amplitude a (0..1). Points that are not essential
    // may be dropped when there are more than 12.
    void at(double t, double a, bool essential = true);
    // A fall from the last point to amplitude `to` at a steady number of dB per
    // second, drawn with a point every 6 dB. With `to` 0 the fall goes on until
    // the level is about one step of 64, then ends at 0 when it is 100 dB down.
    void fall(double to, double secondsperdb);
    // The last point is where the level waits for the key-off.
    void sustainhere() { sustain_ = static_cast<int>(points_.size()) - 1; }
    // From the last point the envelope goes back to point `first` for as long as
    // the note sounds (tremolo, swells, repeats).
    void loopto(int first) {
        loopstart_ = first;
        loopend_ = static_cast<int>(points_.size()) - 1;
    }
    double end() const { return points_.empty() ? 0 : points_.back().t; }

    bank::XiEnvelope make() const;

private:
    struct P {
        double t, a;
        bool essential;
    };
    std::vector<P> points_;
    int sustain_ = -1;
    int loopstart_ = -1, loopend_ = -1;
};

// The fadeout that silences a released note in about `seconds`.
uint16_t fadeout(double seconds);

}  // namespace bankbuild::envelope
