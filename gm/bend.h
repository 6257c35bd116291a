// The pitch bend of every MIDI channel over time, as the General MIDI mode slides it.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "midi/score.h"

namespace gm {

// The pitch-bend of every MIDI channel over time, in XM linear units (64 = 1 semitone).
class Bends {
public:
    explicit Bends(const midi::Score& score);
    // The bend of channel ch in effect at tick (after every control at or before tick).
    int at(uint8_t ch, uint32_t tick) const;
    // The bend changes of ch with from < tick <= to, in order, as (tick, units), appended
    // to out; each differs from the bend before it.
    void changes(uint8_t ch, uint32_t from, uint32_t to, std::vector<std::pair<uint32_t, int>>& out) const;

private:
    // Per channel, the units from each tick on where they differ from before; one entry
    // a tick at most, ascending. Before the first entry the bend is 0.
    std::array<std::vector<std::pair<uint32_t, int>>, 16> steps_;
};

}  // namespace gm
