// The merged timeline of a file's tracks: a loser tree over their merge keys, and the
// recorded order that a later walk replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "midi/events.h"
#include "midi/track.h"

namespace midi {

class Merge {
public:
    // Makes room for n tracks, every key at 0xFFFFFFFF; walkable: the file's header has a
    // known format, else no walk answers a track.
    void open(unsigned n, bool walkable);
    uint32_t* key(unsigned i) { return &keys[i]; }
    midiMoves* moves() { return &moves_; }
    bool walkable() const { return walkable_; }
    unsigned size() const { return count; }  // the tracks

    // midiFile::nexttrack(): the track whose pending event comes first.
    int next();
    // A new walk from the start of the timeline.
    void restart();
    // The recorded order no longer holds (the tracks deliver other events).
    void forget() { recorded = 0; }

    // Most bytes kept of the walk's track order for the next walk to replay; beyond it the
    // next walk merges again.
    size_t replaylimit = size_t(8) << 20;

private:
    int winnerafter(uint32_t moved);
    int lookagain();
    [[noreturn]] void walkrulebroken();
    void buildtree();
    int fromtree() {
        // Pending times of 2^31 - 1 and beyond are never merged.
        return (top >> 32) >= 0x7FFFFFFFu ? -1 : static_cast<int>(static_cast<uint32_t>(top));
    }
    void record(int t);
    int replayed(size_t i) const {
        return wide ? order[2 * i] | (order[2 * i + 1] << 8) : order[i];
    }

    unsigned count = 0;              // tracks
    std::unique_ptr<uint32_t[]> keys;  // the tracks' merge keys side by side
    midiMoves moves_;
    bool walkable_ = false;

    // A loser tree over (key << 32 | index), its leaves padded to a power of two.
    std::unique_ptr<uint64_t[]> losers;   // losers[1 .. leaves - 1]; losers[0] unused
    std::unique_ptr<uint64_t[]> scratch;  // winners while building
    uint64_t top = ~uint64_t(0);
    unsigned leaves = 0;
    bool treebuilt = false;

    int answer = -2;  // what next() answered last; -2 nothing since the walk began
    // The order in which the tracks were taken since the start of the timeline, one byte
    // an event up to 256 tracks, two above; a later walk replays it.
    std::unique_ptr<uint8_t[]> order;
    size_t ordercap = 0;   // bytes allocated
    size_t recorded = 0;   // entries
    size_t walked = 0;     // events taken in this walk
    bool wide = false;
    bool recording = true;
};

MIDI_HOT int Merge::next() {
    if (answer >= 0) {  // the walk's step: that track moved on
#ifndef NDEBUG
        if (moves_.count != 1 || moves_.last != static_cast<uint32_t>(answer)) walkrulebroken();
        moves_.count = 0;
#endif
        return winnerafter(static_cast<uint32_t>(answer));
    }
    return lookagain();
}

MIDI_HOT int Merge::winnerafter(uint32_t moved) {
    ++walked;
    if (walked < recorded) {
        treebuilt = false;
        return answer = replayed(walked);
    }
    if (treebuilt) {
        // Only the moved track's key changed: replay its path to the root.
        uint64_t k = (uint64_t(keys[moved]) << 32) | moved;
        for (unsigned p = (leaves + moved) >> 1; p != 0; p >>= 1) {
            const uint64_t other = losers[p];
            const bool swap = other < k;
            losers[p] = swap ? k : other;
            k = swap ? other : k;
        }
        top = k;
    } else {
        buildtree();
    }
    answer = fromtree();
    if (recording && answer >= 0 && walked == recorded) {
        if (!wide && recorded < ordercap)
            order[recorded++] = static_cast<uint8_t>(answer);
        else
            record(answer);
    }
    return answer;
}

}  // namespace midi
