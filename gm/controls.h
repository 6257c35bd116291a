// The controllers of every MIDI channel over time: volume, expression, panning, sustain
// pedal, and when all-sound-off and all-notes-off end the channel's notes.
#pragma once

#include <cstdint>
#include <vector>

#include "midi/score.h"

namespace gm {

// What one MIDI channel's controllers hold from tick on.
struct ChannelState {
    uint32_t tick = 0;
    uint8_t volume = 100;      // CC7; 100 until the file sets it, as synthesisers start
    uint8_t expression = 127;  // CC11
    int16_t pan = -1;          // CC10 0..127; -1 until the file sets it: the sound's own panning plays
    bool sustain = false;      // CC64 at 64 or above
    bool lifted = false;       // the pedal went up at tick, even if pressed again at once
    // The amplitude factor of volume and expression, each on the (value / 127)^2 curve.
    double loudness() const;
};

class Controls {
public:
    explicit Controls(const midi::Score& score);
    // The state of channel ch after every control at or before tick.
    const ChannelState& at(uint8_t ch, double tick) const;
    // The states of ch that begin after from and at or before to, in order: [first, last).
    void between(uint8_t ch, double from, double to, const ChannelState*& first,
                 const ChannelState*& last) const;
    // The first all-sound-off (CC120) or all-notes-off (CC123) of ch after tick, or
    // kNever.
    uint32_t soundoff(uint8_t ch, uint32_t tick) const { return after(soundoff_[ch & 15], tick); }
    uint32_t notesoff(uint8_t ch, uint32_t tick) const { return after(notesoff_[ch & 15], tick); }
    // When a note of ch whose key goes up at tick is released, the pedal counted: the
    // first lift after a pedal pressed before tick, or tick itself. A pedal pressed at
    // the very tick of the key's release does not catch it, so that a file whose order
    // at one tick is unknown never rings a note on for a whole bar. kNever while the
    // pedal stays down.
    uint32_t pedalrelease(uint8_t ch, uint32_t tick) const;
    // Whether ch presses the sustain pedal anywhere in the file.
    bool pedalled(uint8_t ch) const { return pedalled_[ch & 15]; }
    // Whether ch keeps its first state all through the file.
    bool steady(uint8_t ch) const { return !controlled_[ch & 15]; }
    // The one CC10 value of ch all through the file, -1 for none, kChanges when it
    // changes: most files pan a channel once, and their notes need no look-up.
    int onepan(uint8_t ch) const;
    static constexpr int kChanges = -2;
    // Whether any control of the file moves a note's end.
    bool endsnotes() const;

    static constexpr uint32_t kNever = 0xFFFFFFFFu;

private:
    static uint32_t after(const std::vector<uint32_t>& ticks, uint32_t tick);
    std::vector<ChannelState> states_[16];  // first at tick 0, ascending ticks
    std::vector<uint32_t> soundoff_[16], notesoff_[16];
    bool pedalled_[16] = {}, controlled_[16] = {};
};

// How a MIDI note ends once sustain, all-notes-off and all-sound-off are counted.
struct End {
    uint32_t off = 0;  // ticks
    bool cut = false;  // all sound off: silenced at once, no release
};

// Per score note: a key released while the pedal is down sounds until the pedal is
// lifted or its key is struck again; all-notes-off releases (the pedal still holds);
// all-sound-off cuts. Never later than the song's end. Empty when no control moves any
// end: every note ends at its note-off.
std::vector<End> ends(const midi::Score& score, const Controls& controls);

}  // namespace gm
