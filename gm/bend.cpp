// The pitch bend of every MIDI channel over time, with the range its RPN sets.
#include "gm/bend.h"

#include <algorithm>

namespace gm {
namespace {

// Controllers that steer the bend range.
constexpr uint8_t kDataEntry = 6, kDataEntryFine = 38;
constexpr uint8_t kNrpnFine = 98, kNrpnCoarse = 99, kRpnFine = 100, kRpnCoarse = 101;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kNullParameter = 127;  // 127/127 selects no parameter
constexpr int kCentre = 8192;
// Ranges past a few octaves are mistakes or tricks; a full data byte of semitones is
// the most the range can say, and it keeps every slide target inside the period table.
constexpr int kMaxRangeCents = 127 * 100;

struct Channel {
    uint8_t rpncoarse = kNullParameter, rpnfine = kNullParameter;
    bool nrpn = false;         // an NRPN was selected after the last RPN: data entry is not ours
    int rangecents = 200;      // the bend range's semitones and cents
    int value = kCentre;       // the last bend, 0..16383

    bool rangeselected() const { return !nrpn && rpncoarse == 0 && rpnfine == 0; }
    int units() const {
        // Rounded half away from zero, so that bends mirrored about the centre mirror.
        const long long n = static_cast<long long>(value - kCentre) * std::min(rangecents, kMaxRangeCents) * 64;
        const long long d = 8192LL * 100;
        return static_cast<int>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
    }
};

}  // namespace

Bends::Bends(const midi::Score& score) {
    std::array<Channel, 16> state{};
    for (const midi::ScoreControl& c : score.controls) {
        if (c.channel >= state.size()) continue;
        Channel& s = state[c.channel];
        switch (c.number) {
        case midi::kPitchBendControl: s.value = std::min<int>(c.value, 16383); break;
        case kRpnCoarse: s.rpncoarse = static_cast<uint8_t>(c.value); s.nrpn = false; break;
        case kRpnFine: s.rpnfine = static_cast<uint8_t>(c.value); s.nrpn = false; break;
        case kNrpnCoarse:
        case kNrpnFine: s.nrpn = true; break;
        // A coarse value clears the fine one, as for every controller pair; the fine
        // value may follow and adds its cents.
        case kDataEntry:
            if (s.rangeselected()) s.rangecents = c.value * 100;
            break;
        case kDataEntryFine:
            if (s.rangeselected()) s.rangecents = s.rangecents / 100 * 100 + c.value;
            break;
        // The reset centres the wheel and deselects the parameters; the range stays.
        case kResetControllers:
            s.value = kCentre;
            s.rpncoarse = s.rpnfine = kNullParameter;
            s.nrpn = false;
            break;
        default: continue;  // nothing the bend depends on
        }
        // A range change moves the bend in effect too, as synthesisers recompute it.
        const int units = s.units();
        auto& steps = steps_[c.channel];
        if (!steps.empty() && steps.back().first == c.tick) steps.pop_back();  // the last at a tick wins
        const int before = steps.empty() ? 0 : steps.back().second;
        if (units != before) steps.emplace_back(c.tick, units);
    }
}

int Bends::at(uint8_t ch, uint32_t tick) const {
    if (ch >= steps_.size()) return 0;
    const auto& steps = steps_[ch];
    auto it = std::upper_bound(steps.begin(), steps.end(), tick,
                               [](uint32_t t, const std::pair<uint32_t, int>& s) { return t < s.first; });
    return it == steps.begin() ? 0 : std::prev(it)->second;
}

void Bends::changes(uint8_t ch, uint32_t from, uint32_t to, std::vector<std::pair<uint32_t, int>>& out) const {
    if (ch >= steps_.size() || to <= from) return;
    const auto& steps = steps_[ch];
    auto it = std::upper_bound(steps.begin(), steps.end(), from,
                               [](uint32_t t, const std::pair<uint32_t, int>& s) { return t < s.first; });
    for (; it != steps.end() && it->first <= to; ++it) out.push_back(*it);
}

}  // namespace gm
