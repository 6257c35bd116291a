// How CC10 pans a sound, and the melodic instruments that carry a note's onset panning.
#include "gm/panning.h"

#include <algorithm>
#include <cstdlib>

#include "gm/controls.h"

namespace gm {

// CC10 moves a sound from its own panning, as a synthesiser adds the controller to its
// preset's: a melodic note's own is the centre, so it gets 2 * cc10; a drum key keeps
// its place in the kit's stereo image.
int xmpan(uint8_t own, int cc10) { return std::clamp(own + 2 * cc10 - 128, 0, 255); }

PanVariants::PanVariants(const Controls& controls, int limit) : limit_(limit) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        onepan_[ch] = controls.onepan(ch);
        wanted_ = wanted_ || onepan_[ch] != -1;
    }
    wanted_ = wanted_ && limit > 0;
    if (wanted_) count_.assign(256 * kPans, 0);
}

void PanVariants::restart() {
    std::fill(count_.begin(), count_.end(), 0);
    lowest_ = 256;
    highest_ = -1;
}

bool PanVariants::plan(std::vector<xm::Instrument>& list) {
    planned_ = false;
    if (!wanted_ || highest_ < lowest_ || highest_ - lowest_ + 1 > limit_) return false;
    struct Pair {
        uint32_t notes;
        int source, pan;
    };
    std::vector<Pair> rest;
    numbers_.assign(count_.size(), 0);
    pans_.assign(count_.size(), -1);
    list.clear();
    constexpr int kNone = -2;
    for (int s = lowest_; s <= highest_; ++s) {
        int first = count_[key(s, -1)] ? -1 : kNone;
        for (int pan = 0; pan < 256; ++pan) {
            const uint32_t n = count_[key(s, pan)];
            if (n && (first == kNone || (first >= 0 && n > count_[key(s, first)]))) first = pan;
        }
        if (first == kNone) first = -1;  // its notes found no channel: as the bank has it
        numbers_[key(s, first)] = static_cast<uint8_t>(s);
        pans_[key(s, first)] = static_cast<int16_t>(first);
        list.push_back(xm::Instrument{static_cast<uint8_t>(s), static_cast<int16_t>(first)});
        for (int pan = -1; pan < 256; ++pan)
            if (pan != first && count_[key(s, pan)]) rest.push_back(Pair{count_[key(s, pan)], s, pan});
    }
    std::stable_sort(rest.begin(), rest.end(), [](const Pair& a, const Pair& b) { return a.notes > b.notes; });
    for (size_t i = 0; i < rest.size() && static_cast<int>(list.size()) < limit_; ++i) {
        const size_t k = key(rest[i].source, rest[i].pan);
        numbers_[k] = static_cast<uint8_t>(lowest_ + static_cast<int>(list.size()));
        pans_[k] = static_cast<int16_t>(rest[i].pan);
        list.push_back(xm::Instrument{static_cast<uint8_t>(rest[i].source), static_cast<int16_t>(rest[i].pan)});
    }
    // The pannings left without an instrument: an entry's own panning always has one.
    for (int s = lowest_; s <= highest_; ++s)
        for (int pan = 0; pan < 256; ++pan) {
            const size_t k = key(s, pan);
            if (!count_[k] || numbers_[k]) continue;
            int best = -1;
            for (int q = 0; q < 256; ++q)
                if (numbers_[key(s, q)] && (best < 0 || std::abs(q - pan) < std::abs(best - pan))) best = q;
            numbers_[k] = numbers_[key(s, best)];
            pans_[k] = pans_[key(s, best)];
        }
    planned_ = true;
    return true;
}

}  // namespace gm
