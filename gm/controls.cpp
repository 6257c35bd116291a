// The controllers of every MIDI channel over time, and the note ends they decide.
#include "gm/controls.h"

#include <algorithm>

namespace gm {
namespace {

constexpr uint8_t kVolume = 7, kPan = 10, kExpression = 11, kSustain = 64;
constexpr uint8_t kSoundOff = 120, kResetControllers = 121, kNotesOff = 123;
constexpr uint8_t kPedalDown = 64;

}  // namespace

// Each factor is squared, so volume 64 with full expression gives (64/127)^2, about 0.254, and
// volume 127 with expression 127 gives 1.
double ChannelState::loudness() const {
    const double v = volume / 127.0, e = expression / 127.0;
    return v * v * e * e;
}

Controls::Controls(const midi::Score& score) {
    // Every channel starts with one default state at tick 0, so the lists are never empty and
    // at(), onepan() and pedalrelease() always have a front to fall back on.
    for (auto& s : states_) s.assign(1, ChannelState{});
    for (const midi::ScoreControl& c : score.controls) {
        const uint8_t ch = c.channel & 15;
        // after() binary-searches these tick lists, so it relies on the score's controls arriving
        // in ascending tick order.
        if (c.number == kSoundOff) {
            soundoff_[ch].push_back(c.tick);
            continue;
        }
        if (c.number == kNotesOff) {
            notesoff_[ch].push_back(c.tick);
            continue;
        }
        // Controllers other than these leave controlled_ false, so a channel that only bends or
        // changes program still counts as steady.
        if (c.number != kVolume && c.number != kPan && c.number != kExpression && c.number != kSustain &&
            c.number != kResetControllers)
            continue;
        controlled_[ch] = true;
        std::vector<ChannelState>& list = states_[ch];
        // Controls at one tick make one state: the last of them wins.
        if (list.back().tick != c.tick) {
            // A new tick copies the previous state so that untouched controllers carry over;
            // lifted is cleared because it marks a lift at exactly this tick. A control at tick 0
            // merges into the default state.
            list.push_back(list.back());
            list.back().tick = c.tick;
            list.back().lifted = false;
        }
        ChannelState& s = list.back();
        // Values above 127 are clamped to 127 before they are narrowed to a byte.
        const uint8_t value = static_cast<uint8_t>(std::min<uint16_t>(c.value, 127));
        switch (c.number) {
        case kVolume: s.volume = value; break;
        case kExpression: s.expression = value; break;
        case kPan: s.pan = value; break;
        case kSustain:
            // The lift stays recorded even if a later control at the same tick presses the pedal
            // again, so pedalrelease() still sees a down, up, down sequence at one tick.
            if (s.sustain && value < kPedalDown) s.lifted = true;
            s.sustain = value >= kPedalDown;
            // Stays true once set, so that ends() knows which channels can hold notes.
            pedalled_[ch] = pedalled_[ch] || s.sustain;
            break;
        default:
            // Reset all controllers keeps volume, panning and program, as synthesisers do.
            if (s.sustain) s.lifted = true;
            s.sustain = false;
            s.expression = 127;
            break;
        }
    }
}

// upper_bound finds the first state after tick, and the state before it is in force; a tick before
// the first state gets the front.
const ChannelState& Controls::at(uint8_t ch, double tick) const {
    const std::vector<ChannelState>& list = states_[ch & 15];
    auto it = std::upper_bound(list.begin(), list.end(), tick,
                               [](double t, const ChannelState& s) { return t < double(s.tick); });
    return it == list.begin() ? list.front() : *(it - 1);
}

// Both bounds use upper_bound, so a state starting exactly at from is left out and one exactly at
// to is included; when to is below from, hi equals lo and the range is empty.
void Controls::between(uint8_t ch, double from, double to, const ChannelState*& first,
                         const ChannelState*& last) const {
    const std::vector<ChannelState>& list = states_[ch & 15];
    auto lo = std::upper_bound(list.begin(), list.end(), from,
                               [](double t, const ChannelState& s) { return t < double(s.tick); });
    auto hi = std::upper_bound(lo, list.end(), to, [](double t, const ChannelState& s) { return t < double(s.tick); });
    first = list.data() + (lo - list.begin());
    last = list.data() + (hi - list.begin());
}

// With CC10 set to 64 at tick 0, that value merges into the front state and 64 is returned. If it
// is set at tick 480 instead, the front keeps -1, the states differ, and the result is kChanges.
int Controls::onepan(uint8_t ch) const {
    const std::vector<ChannelState>& list = states_[ch & 15];
    int pan = list.front().pan;
    for (const ChannelState& s : list)
        if (s.pan != pan) return kChanges;
    return pan;
}

bool Controls::endsnotes() const {
    for (int ch = 0; ch < 16; ++ch)
        if (pedalled_[ch] || !soundoff_[ch].empty() || !notesoff_[ch].empty()) return true;
    return false;
}

// Strictly later ticks only: with ticks {100, 200}, tick 100 gives 200 and tick 200 gives kNever.
uint32_t Controls::after(const std::vector<uint32_t>& ticks, uint32_t tick) {
    auto it = std::upper_bound(ticks.begin(), ticks.end(), tick);
    return it == ticks.end() ? kNever : *it;
}

uint32_t Controls::pedalrelease(uint8_t ch, uint32_t tick) const {
    const std::vector<ChannelState>& list = states_[ch & 15];
    auto it = std::lower_bound(list.begin(), list.end(), tick,
                               [](const ChannelState& s, uint32_t t) { return s.tick < t; });
    // The state before tick: the list starts at tick 0, so only tick 0 has none.
    if (it == list.begin() || !(it - 1)->sustain) return tick;
    // From the first state at or after tick on, the first lift or pedal-up ends the hold. Example:
    // pedal down at 0, key up at 100, pedal lifted at 300 gives 300.
    for (; it != list.end(); ++it)
        if (it->lifted || !it->sustain) return it->tick;
    return kNever;
}

std::vector<End> ends(const midi::Score& score, const Controls& controls) {
    // An empty result tells callers to use each note's own note-off.
    if (!controls.endsnotes()) return {};
    // Note-on ticks per channel and key, ascending, for the strike that ends a held note.
    // Only channels with a pedal hold notes.
    std::vector<std::vector<uint32_t>> strikes(16 * 128);
    for (const midi::ScoreNote& n : score.notes)
        if (controls.pedalled(n.channel)) strikes[(n.channel & 15) * 128 + (n.key & 127)].push_back(n.on);
    // Notes come in note-on order; a score built otherwise is sorted here.
    for (auto& s : strikes)
        if (!std::is_sorted(s.begin(), s.end())) std::sort(s.begin(), s.end());

    std::vector<End> out(score.notes.size());
    for (size_t i = 0; i < score.notes.size(); ++i) {
        const midi::ScoreNote& n = score.notes[i];
        // An all-notes-off after the note-on releases the key early, but the pedal may still hold
        // the note.
        uint32_t off = std::min(n.off, controls.notesoff(n.channel, n.on));
        // A pedal never lifted returns kNever, which this cap turns into the song's end.
        const uint32_t held = std::min(controls.pedalrelease(n.channel, off), score.end);
        if (held > off) {
            const std::vector<uint32_t>& s = strikes[(n.channel & 15) * 128 + (n.key & 127)];
            // lower_bound includes a strike exactly at off. Example: off 100, held 400 and a
            // strike of the same key at 250 give an end of 250.
            auto next = std::lower_bound(s.begin(), s.end(), off);
            off = next != s.end() && *next < held ? *next : held;
        }
        out[i].off = std::max(off, n.on);
        const uint32_t cut = controls.soundoff(n.channel, n.on);
        // An all-sound-off before the end found so far replaces it, and the note is marked as cut
        // without a release.
        if (cut < out[i].off) out[i] = End{cut, true};
    }
    return out;
}

}  // namespace gm
