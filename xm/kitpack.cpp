// Drum kits packed into XM instruments: several keys per instrument through its
// keymap, at most 16 samples each, only the keys a song plays.
#include "xm/kitpack.h"

#include <algorithm>
#include <map>

#include "common/bytes.h"
#include "common/xmlayout.h"

namespace xm::kitpack {

namespace {

// One XM sample of a kit and the keys that play it.
struct Unit {
    uint8_t kit;
    int sample;
    uint32_t hits = 0;
    std::vector<uint8_t> keys;  // ascending
};

int instrumentsfor(int samples) { return (samples + kMaxSamples - 1) / kMaxSamples; }

}  // namespace

int Plan::find(int kit, int key) const {
    for (size_t i = 0; i < instruments.size(); ++i)
        if (instruments[i].kit == kit &&
            std::binary_search(instruments[i].keys.begin(), instruments[i].keys.end(), static_cast<uint8_t>(key)))
            return static_cast<int>(i);
    return -1;
}

Plan pack(const std::vector<UsedKey>& usedin, int budget) {
    std::vector<UsedKey> used = usedin;
    std::sort(used.begin(), used.end(),
              [](const UsedKey& a, const UsedKey& b) { return a.kit != b.kit ? a.kit < b.kit : a.key < b.key; });
    std::vector<Unit> units;
    for (const UsedKey& u : used) {
        auto it = std::find_if(units.begin(), units.end(),
                               [&](const Unit& x) { return x.kit == u.kit && x.sample == u.sample; });
        if (it == units.end()) it = units.insert(units.end(), Unit{u.kit, u.sample, 0, {}});
        it->hits += u.hits;
        if (it->keys.empty() || it->keys.back() != u.key) it->keys.push_back(u.key);
    }

    // Most played first; a unit stays if the instruments its kit then needs still fit.
    std::vector<size_t> order(units.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return units[a].hits > units[b].hits; });
    std::map<int, int> perkit;  // kit -> samples kept
    int needed = 0;
    std::vector<bool> kept(units.size(), false);
    Plan plan;
    for (size_t i : order) {
        int& n = perkit[units[i].kit];
        const int more = instrumentsfor(n + 1) - instrumentsfor(n);
        if (needed + more > budget) continue;
        needed += more;
        ++n;
        kept[i] = true;
    }
    for (const UsedKey& u : used)
        for (size_t i = 0; i < units.size(); ++i)
            if (!kept[i] && units[i].kit == u.kit && units[i].sample == u.sample) plan.dropped.push_back(u);

    // Units are already by kit and lowest key: fill instruments 16 samples at a time.
    for (size_t i = 0; i < units.size(); ++i) {
        if (!kept[i]) continue;
        const Unit& u = units[i];
        if (plan.instruments.empty() || plan.instruments.back().kit != u.kit ||
            plan.instruments.back().samples.size() == static_cast<size_t>(kMaxSamples)) {
            plan.instruments.emplace_back();
            plan.instruments.back().kit = u.kit;
        }
        Instrument& ins = plan.instruments.back();
        const uint8_t index = static_cast<uint8_t>(ins.samples.size());
        ins.samples.push_back(u.sample);
        for (uint8_t key : u.keys) {
            ins.keys.push_back(key);
            ins.keymap[key - 12] = index;
        }
    }
    for (Instrument& ins : plan.instruments) std::sort(ins.keys.begin(), ins.keys.end());
    return plan;
}

std::string keylist(const std::vector<uint8_t>& keys) {
    std::string s;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1) ++j;
        if (!s.empty()) s += ' ';
        s += std::to_string(keys[i]);
        if (j > i) s += (j == i + 1 ? " " : "-") + std::to_string(keys[j]);
        i = j + 1;
    }
    return s;
}

std::string name(const std::string& kitname, const std::vector<uint8_t>& keys) {
    std::string k = keylist(keys);
    if (k.size() > 14 && !keys.empty()) k = std::to_string(keys.front()) + ".." + std::to_string(keys.back());
    const size_t room = static_cast<size_t>(kNameLength) - k.size() - 1;
    return kitname.substr(0, room) + " " + k;
}

std::vector<uint8_t> encode(const std::string& nm, const uint8_t keymap[xi::kKeys],
                            const std::vector<Sample>& samples) {
    std::vector<uint8_t> out(xm::kInsFullHeader, 0);
    uint8_t* h = out.data();
    bytes::put32le(h + xm::kInsSize, xm::kInsFullHeader);
    bytes::puttext(h + xm::kInsName, kNameLength, nm.c_str(), ' ');
    bytes::put16le(h + xm::kInsSamples, static_cast<uint16_t>(samples.size()));
    bytes::put32le(h + xm::kInsSampleHeaderSize, xm::kSampleHeader);
    std::copy(keymap, keymap + xi::kKeys, h + xm::kInsKeymap);
    // Volume envelope on and flat: without one, a key-off would cut the hit.
    bytes::put16le(h + xm::kInsVolEnv, 0);
    bytes::put16le(h + xm::kInsVolEnv + 2, 64);
    bytes::put16le(h + xm::kInsVolEnv + 4, 1);
    bytes::put16le(h + xm::kInsVolEnv + 6, 64);
    h[xm::kInsVolPoints] = 2;
    h[xm::kInsVolType] = xi::kEnvOn;  // no sustain, no loop
    for (const Sample& s : samples) {
        uint8_t sh[xm::kSampleHeader];
        std::copy(s.sample.header, s.sample.header + xm::kSampleHeader, sh);
        sh[xm::kSmpVolume] = s.volume;
        sh[xm::kSmpPan] = s.pan;
        // Never 0xAD here: other players would take the data for compressed.
        sh[xm::kSmpReserved] = 0;
        out.insert(out.end(), sh, sh + xm::kSampleHeader);
    }
    for (const Sample& s : samples) out.insert(out.end(), s.sample.data.begin(), s.sample.data.end());
    return out;
}

}  // namespace xm::kitpack
