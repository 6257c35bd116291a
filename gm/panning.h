// How CC10 pans a sound, and the melodic instruments that carry a note's onset panning.
#pragma once

#include <cstdint>
#include <vector>

#include "gm/controls.h"
#include "xm/module.h"

namespace gm {

// The XM panning of a sound whose own is own under CC10 value cc10.
int xmpan(uint8_t own, int cc10);

// A note with its instrument number takes its samples' panning, and a note delayed
// inside its row has no effect column for 8xx until the next row. So each bank entry's
// instrument keeps its number, its samples at the panning most of its notes start at
// (their own while any note starts where its channel has no CC10: no 8xx gives that
// back), and its other pannings get instruments after the last entry's, the most
// played first while the module has numbers. A note whose panning has none takes its
// entry's nearest (the lower of two as near; the plain one only when there is no
// panned one), and its panning is written as before.
class PanVariants {
public:
    static constexpr int kChanges = Controls::kChanges;

    // limit: the melodic instruments the module may hold.
    PanVariants(const Controls& controls, int limit);
    // Whether some channel sets CC10 and the module has numbers to give.
    bool wanted() const { return wanted_; }
    // The one CC10 value of MIDI channel ch all through the file, -1 for none,
    // kChanges when it changes: most files pan a channel once, and their notes need
    // no look-up.
    int onepan(uint8_t ch) const { return onepan_[ch & 15]; }

    // A new count of the notes as placed.
    void restart();
    // Every melodic note's instrument, placed or not: the numbers the section holds.
    void number(uint8_t instrument) {
        if (instrument < lowest_) lowest_ = instrument;
        if (instrument > highest_) highest_ = instrument;
    }
    // A placed melodic note of instrument starting at XM panning pan (-1: no CC10).
    void place(uint8_t instrument, int pan) { count_[key(instrument, pan)]++; }
    // Picks the instruments and lists them in number order from the lowest melodic
    // number; false, leaving the notes' numbers alone, when not one per entry fits.
    bool plan(std::vector<xm::Instrument>& list);

    bool planned() const { return planned_; }
    // After plan(): the instrument of a note of instrument source starting at pan, and
    // what its samples play at (-1: their own).
    uint8_t instrument(uint8_t source, int pan) const { return numbers_[key(source, pan)]; }
    int samplepan(uint8_t source, int pan) const { return pans_[key(source, pan)]; }

private:
    static constexpr int kPans = 257;  // own, then 0..255
    static size_t key(int source, int pan) { return size_t(source) * kPans + size_t(pan + 1); }
    int limit_;
    int onepan_[16] = {};
    bool wanted_ = false, planned_ = false;
    int lowest_ = 256, highest_ = -1;
    std::vector<uint32_t> count_;
    std::vector<uint8_t> numbers_;
    std::vector<int16_t> pans_;
};

}  // namespace gm
