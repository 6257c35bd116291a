// General MIDI drums: channel 10 plays the bank's drum kits through packed XM instruments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bank/kits.h"
#include "xm/kitpack.h"

namespace xm {
struct Output;
}

namespace gm {

constexpr uint8_t kDrumChannel = 9;  // MIDI channel 10

// What a drum note-on writes.
struct DrumHit {
    uint8_t instrument = 0;  // XM instrument number, from 1
    uint8_t note = 0;        // XM note byte: the key's natural pitch, never transposed
    uint8_t volume = 0;      // volume-column byte 0x10..0x50
    uint8_t pan = 128;       // the key's panning in its kit, 0..255
    // One-shot: a note-off writes nothing; the sound ends with its sample or when a
    // later note takes its XM channel.
    bool oneshot = true;
};

class Drums {
public:
    // Reads a kit record's .XI file; false when it is missing.
    using Loader = std::function<bool(const std::string& record, std::vector<uint8_t>& xi)>;

    Drums(bank::kits::KitSet kits, Loader load);
    bool haskits() const { return !kits_.kits.empty(); }

    // Whether the key sounds in the kit that program selects, and for how many seconds
    // its sample plays (infinity for a looped one). The first time a kit or key lacks
    // a sound it says so in one warning line.
    bool plays(uint8_t program, uint8_t key, double& seconds);
    // Pass 1: one note-on of a key that plays.
    void count(uint8_t program, uint8_t key);
    // After pass 1: packs the counted keys into at most `budget` instruments; warns of
    // the keys left out.
    void plan(int budget);
    int ninstruments() const { return static_cast<int>(slots_.empty() ? plan_.instruments.size() : slots_.size()); }
    // Pass 2: the cell of a note-on; false when the key plays nothing.
    bool hit(uint8_t program, uint8_t key, uint8_t velocity, DrumHit& out) const;

    // A hit takes its samples' panning, and a delayed one has no effect column for 8xx
    // until the next row: kit instruments carry channel 10's CC10 in their samples.
    // After plan(): a hit of instrument (from hit()) whose onset has CC10 at cc10, -1
    // for none yet.
    void countpan(uint8_t instrument, int cc10);
    // Each kit instrument at the CC10 most of its hits start at (unmoved while any
    // starts before channel 10 sets one), and up to extra copies at its other values,
    // the most hit first, numbered after the last.
    void planpans(int extra);
    // The instrument a hit of instrument at cc10 plays: its copy at cc10, else the copy
    // nearest it; carried is the CC10 its samples are moved by, -1 for none.
    uint8_t panned(uint8_t instrument, int cc10, int& carried) const;
    // The drum instruments, numbered from 1, with their "Saving instrument" lines.
    void write(const xm::Output& out) const;

private:
    struct Sound {
        bool ok = false;
        const bank::kits::Kit* kit = nullptr;
        const bank::kits::Key* key = nullptr;
        int sample = -1;  // index into samples_
        double seconds = 0;
        uint32_t hits = 0;
    };
    Sound& sound(uint8_t program, uint8_t key);
    const Sound* known(uint8_t program, uint8_t key) const;

    bank::kits::KitSet kits_;
    Loader load_;
    std::map<std::pair<int, int>, Sound> sounds_;  // (kit program, key)
    std::map<int, bool> programs_;                 // channel-10 programs already looked up
    std::map<std::string, int> ids_;               // record, sample, volume and panning -> samples_
    std::vector<xm::kitpack::Sample> samples_;
    xm::kitpack::Plan plan_;
    static constexpr int kValues = 129;  // none, then CC10 0..127
    std::vector<uint32_t> pancounts_;    // (instrument - 1) * kValues + cc10 + 1
    std::vector<uint8_t> panslots_;      // the same index -> the instrument it plays
    struct Slot {
        int instrument;  // index into plan_.instruments
        int cc10;        // -1: the kit's own panning
    };
    std::vector<Slot> slots_;  // the instruments written, in order; empty: plan_'s
};

// Volume-column byte of a hit: the key's volume times the square of the velocity,
// the curve General MIDI synthesisers follow.
uint8_t drumvolume(uint8_t keyvolume, uint8_t velocity);

}  // namespace gm
