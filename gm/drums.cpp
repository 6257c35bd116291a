// General MIDI drums: channel 10 plays the bank's drum kits through packed XM instruments.
#include "gm/drums.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bank/xi.h"
#include "common/console.h"
#include "common/xmlayout.h"
#include "gm/panning.h"
#include "xm/writer.h"

namespace gm {

Drums::Drums(bank::kits::KitSet kits, Loader load) : kits_(std::move(kits)), load_(std::move(load)) {}

// The key's volume, capped at xm::kMaxVolume, is scaled by the square of velocity/127, and
// velocities above 127 count as 127. For example, keyvolume 40 at velocity 64 gives 40 × 0.504² ≈
// 10.2, which rounds to 10 and is then offset by kVolSet.
uint8_t drumvolume(uint8_t keyvolume, uint8_t velocity) {
    const double v = velocity > 127 ? 1.0 : velocity / 127.0;
    const long vol = std::lround(std::min<int>(keyvolume, xm::kMaxVolume) * v * v);
    return static_cast<uint8_t>(xm::kVolSet + vol);
}

// Resolves each (kit, key) once and caches the result in sounds_, whether it loaded or failed, so
// plays() and count() can call it for every note without repeating the load or the warnings.
Drums::Sound& Drums::sound(uint8_t program, uint8_t key) {
    const bank::kits::Kit* kit = kits_.select(program);
    // programs_ records each program so the substitute-kit warning is printed once per program,
    // not once per note.
    if (!programs_.count(program)) {
        programs_[program] = true;
        if (kit && kit->program != program)
            common::warn("Warning: the bank has no drum kit %u; kit %u (%s) plays it.\n", program, kit->program,
                 common::printable(kit->name.c_str()).c_str());
    }
    // With no kit selected the entry is keyed by program -1 and keeps kit null, so it stays not ok
    // and is returned again on every call.
    Sound& s = sounds_[{kit ? kit->program : -1, key}];
    // A set kit means this key was already resolved, successfully or not.
    if (s.kit || !kit) return s;
    s.kit = kit;
    s.key = kit->find(key);
    const std::string where = "drum key " + std::to_string(key) + " of kit " + common::printable(kit->name.c_str());
    if (!s.key) {
        common::warn("Warning: %s has no sound in the bank; its notes are left out.\n", where.c_str());
        return s;
    }
    std::vector<uint8_t> xi;
    // The same key - 11 offset is used for the note byte in hit(), so the sample is chosen and
    // timed at the note it will be played at. For example, key 36 gives note 25.
    const int note = key - 11;
    xm::kitpack::Sample ps;
    // An empty reason means xisample filled ps.sample; a false return from the loader reports the
    // file as missing.
    std::string why = load_(s.key->record, xi) ? bank::kits::xisample(xi, note, ps.sample) : "is missing";
    if (!why.empty()) {
        common::warn("Warning: %s: SAMPLES\\%s.XI %s; its notes are left out.\n", where.c_str(),
             common::printable(s.key->record.c_str()).c_str(), why.c_str());
        return s;
    }
    // Keys that share a record, keymap sample, volume and panning share one samples_ entry, even
    // across kits.
    const std::string id = s.key->record + "/" + std::to_string(bank::xikeymap(xi, note)) + "/" +
                           std::to_string(s.key->volume) + "/" + std::to_string(s.key->pan);
    auto it = ids_.find(id);
    if (it == ids_.end()) {
        ps.volume = s.key->volume;
        ps.pan = s.key->pan;
        samples_.push_back(std::move(ps));
        it = ids_.emplace(id, static_cast<int>(samples_.size()) - 1).first;
    }
    s.sample = it->second;
    s.seconds = samples_[static_cast<size_t>(s.sample)].sample.seconds(note);
    s.ok = true;
    return s;
}

// Looks up without loading anything; it returns null for keys that sound() never resolved or that
// failed, so hit() depends on plays() or count() having run first.
const Drums::Sound* Drums::known(uint8_t program, uint8_t key) const {
    const bank::kits::Kit* kit = kits_.select(program);
    if (!kit) return nullptr;
    auto it = sounds_.find({kit->program, key});
    return it == sounds_.end() || !it->second.ok ? nullptr : &it->second;
}

bool Drums::plays(uint8_t program, uint8_t key, double& seconds) {
    const Sound& s = sound(program, key);
    seconds = s.seconds;
    return s.ok;
}

void Drums::count(uint8_t program, uint8_t key) {
    Sound& s = sound(program, key);
    if (s.ok) s.hits++;
}

// Only keys with at least one counted hit are packed, in sounds_ order (by kit program, then key).
// A negative budget is treated as 0.
void Drums::plan(int budget) {
    std::vector<xm::kitpack::UsedKey> used;
    for (const auto& [where, s] : sounds_)
        if (s.ok && s.hits > 0)
            used.push_back(xm::kitpack::UsedKey{static_cast<uint8_t>(where.first), static_cast<uint8_t>(where.second),
                                            s.hits, s.sample});
    plan_ = xm::kitpack::pack(used, budget < 0 ? 0 : budget);
    if (!plan_.dropped.empty()) {
        std::vector<uint8_t> keys;
        for (const xm::kitpack::UsedKey& u : plan_.dropped) keys.push_back(u.key);
        common::warn("Warning: a module holds at most 128 instruments; drum keys %s are left out.\n",
             xm::kitpack::keylist(keys).c_str());
    }
}

bool Drums::hit(uint8_t program, uint8_t key, uint8_t velocity, DrumHit& out) const {
    const Sound* s = known(program, key);
    if (!s) return false;
    // A negative index means pack() dropped the key; the instrument number is the plan index plus
    // 1.
    const int i = plan_.find(s->kit->program, key);
    if (i < 0) return false;
    out.instrument = static_cast<uint8_t>(i + 1);
    out.note = static_cast<uint8_t>(key - 11);
    out.volume = drumvolume(s->key->volume, velocity);
    out.pan = s->key->pan;
    out.oneshot = true;
    return true;
}

// The table is sized on the first call, so this must follow plan(). For example, instrument 2 at
// cc10 64 counts at 129 + 65 = 194. Instrument 0 and out-of-range values are ignored.
void Drums::countpan(uint8_t instrument, int cc10) {
    if (pancounts_.empty()) pancounts_.assign(plan_.instruments.size() * kValues, 0);
    const size_t k = size_t(instrument - 1) * kValues + size_t(cc10 + 1);
    if (instrument >= 1 && k < pancounts_.size()) pancounts_[k]++;
}

// Slots 1..n are the plan's instruments in order, so the numbers hit() returns stay valid. Copies
// are numbered after them, and each counted value left without a copy is then mapped to a slot.
void Drums::planpans(int extra) {
    slots_.clear();
    panslots_.assign(pancounts_.size(), 0);
    if (pancounts_.empty()) return;
    struct Pair {
        uint32_t hits;
        int instrument, cc10;
    };
    std::vector<Pair> rest;
    const int n = static_cast<int>(plan_.instruments.size());
    for (int i = 0; i < n; ++i) {
        const uint32_t* c = &pancounts_[size_t(i) * kValues];
        // A hit before any CC10 plays the kit's own panning, which only its own instrument gives.
        int first = -1;
        // Any hit before a CC10 (c[0]) keeps first at -1. Otherwise the most-hit value wins, and
        // the strict > lets the lowest value win a tie.
        if (!c[0])
            for (int v = 0; v < 128; ++v)
                if (c[v + 1] > (first < 0 ? 0 : c[first + 1])) first = v;
        slots_.push_back(Slot{i, first});
        panslots_[size_t(i) * kValues + size_t(first + 1)] = static_cast<uint8_t>(i + 1);
        for (int v = 0; v < 128; ++v)
            if (v != first && c[v + 1]) rest.push_back(Pair{c[v + 1], i, v});
    }
    // The stable sort keeps instrument-then-value order among equal counts, so ties go to the
    // lower instrument and value.
    std::stable_sort(rest.begin(), rest.end(), [](const Pair& a, const Pair& b) { return a.hits > b.hits; });
    // When extra is zero or less, no copies are made.
    for (size_t r = 0; r < rest.size() && static_cast<int>(r) < extra; ++r) {
        slots_.push_back(Slot{rest[r].instrument, rest[r].cc10});
        panslots_[size_t(rest[r].instrument) * kValues + size_t(rest[r].cc10 + 1)] =
            static_cast<uint8_t>(slots_.size());
    }
    // The values left without a copy play the nearest one's; Mixer writes their panning.
    for (int i = 0; i < n; ++i)
        for (int v = 0; v < 128; ++v) {
            uint8_t& slot = panslots_[size_t(i) * kValues + size_t(v + 1)];
            if (slot || !pancounts_[size_t(i) * kValues + size_t(v + 1)]) continue;
            // The nearest value that has a slot wins, and a tie goes to the lower value: with
            // copies at 0 and 64, value 32 plays the copy at 0.
            int best = -1;
            for (int q = 0; q < 128; ++q)
                if (panslots_[size_t(i) * kValues + size_t(q + 1)] &&
                    (best < 0 || std::abs(q - v) < std::abs(best - v)))
                    best = q;
            slot = best < 0 ? static_cast<uint8_t>(i + 1) : panslots_[size_t(i) * kValues + size_t(best + 1)];
        }
}

// Before planpans() has filled slots_, the instrument comes back unchanged with carried -1.
uint8_t Drums::panned(uint8_t instrument, int cc10, int& carried) const {
    carried = -1;
    const size_t k = size_t(instrument - 1) * kValues + size_t(cc10 + 1);
    if (slots_.empty() || instrument < 1 || static_cast<size_t>(instrument) > plan_.instruments.size())
        return instrument;
    // A value that was never counted, or an index out of range, plays the instrument's base slot.
    const uint8_t slot = k < panslots_.size() && panslots_[k] ? panslots_[k] : instrument;
    // carried is the slot's CC10, or -1 when the slot keeps the kit's own panning.
    carried = slots_[slot - 1].cc10;
    return slot;
}

// Instruments are written in slot order, so the numbers from hit() and panned() match their place
// in the module.
void Drums::write(const xm::Output& out) const {
    for (int i = 0; i < ninstruments(); ++i) {
        const Slot slot = slots_.empty() ? Slot{i, -1} : slots_[static_cast<size_t>(i)];
        const xm::kitpack::Instrument& ins = plan_.instruments[static_cast<size_t>(slot.instrument)];
        const bank::kits::Kit* kit = kits_.find(ins.kit);
        const std::string kitname = kit ? kit->name : "";
        const std::string at = slot.cc10 < 0 ? "" : ", CC10 " + std::to_string(slot.cc10);
        common::say("Saving instrument #%d (drum kit %u %s: keys %s%s)...\n", i + 1, ins.kit, kitname.c_str(),
            xm::kitpack::keylist(ins.keys).c_str(), at.c_str());
        std::vector<xm::kitpack::Sample> samples;
        for (int id : ins.samples) {
            samples.push_back(samples_[static_cast<size_t>(id)]);
            // A copy moves each sample's panning by its CC10 through xmpan, and samples_ itself is
            // left unchanged.
            if (slot.cc10 >= 0) samples.back().pan = static_cast<uint8_t>(xmpan(samples.back().pan, slot.cc10));
        }
        const std::vector<uint8_t> bytes =
            xm::kitpack::encode(xm::kitpack::name(kitname, ins.keys), ins.keymap, samples);
        xm::write(out, bytes.data(), bytes.size());
    }
}

}  // namespace gm
