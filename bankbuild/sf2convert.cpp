// SoundFont 2 presets as a sampled source: the zones a preset plays at a key, read
// from its generators into the slot and envelope the shared sampled code takes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "bankbuild/pitch.h"
#include "bankbuild/sampled.h"
#include "bankbuild/sf2.h"

namespace bankbuild::sf2 {

namespace {

constexpr int kVelocity = 100;  // presets are taken as a mezzo-forte note plays them
using sampled::kMiddleC;

struct Zone {
    bool has[kGenCount] = {};
    int16_t val[kGenCount] = {};
    int lokey = 0, hikey = 127, lovel = 0, hivel = 127;
    int target = -1;  // instrument or sample; -1 for the global zone
    bool plays(int key) const { return key >= lokey && key <= hikey && kVelocity >= lovel && kVelocity <= hivel; }
};

int defaultgen(int g) {
    switch (g) {
    case kDelayVol: case kAttackVol: case kHoldVol: case kDecayVol: case kReleaseVol: return -12000;
    case kScaleTuning: return 100;
    case kRootKey: return -1;
    default: return 0;
    }
}

// Generators a preset may not change: sample addresses, fixed key and velocity,
// loop mode, exclusive class and root key.
bool presetmay(int g) {
    switch (g) {
    case 0: case 1: case 2: case 3: case 4: case 12: case 45: case 50:
    case 46: case 47: case 54: case 57: case 58: return false;
    default: return true;
    }
}

// The zones of one preset or instrument. Generators after the one naming the
// target are ignored, and a zone without a target counts only in first place.
std::vector<Zone> zonelist(const std::vector<Bag>& bags, const std::vector<GenRecord>& gens, size_t first,
                           size_t end, uint16_t targetgen) {
    std::vector<Zone> zones;
    for (size_t b = first; b < end; ++b) {
        Zone z;
        for (size_t g = bags[b].gen; g < bags[b + 1].gen; ++g) {
            const GenRecord& r = gens[g];
            if (r.oper == kKeyRange) {
                z.lokey = r.amount & 0xFF;
                z.hikey = r.amount >> 8;
            } else if (r.oper == kVelRange) {
                z.lovel = r.amount & 0xFF;
                z.hivel = r.amount >> 8;
            } else if (r.oper == targetgen) {
                z.target = r.amount;
                break;
            } else if (r.oper < kGenCount) {
                z.has[r.oper] = true;
                z.val[r.oper] = static_cast<int16_t>(r.amount);
            }
        }
        if (z.target < 0 && !zones.empty()) continue;
        zones.push_back(z);
    }
    return zones;
}

struct Voice {
    const Zone* pz = nullptr;
    const Zone* pglobal = nullptr;
    const Zone* iz = nullptr;
    const Zone* iglobal = nullptr;
    int key = 0;
    int pan = 0;  // of the key's layers together, -500 (left) to 500 (right)

    // Instrument level: the zone's own value, else the global zone's, else the
    // default; the preset level is added on top.
    int gen(int g) const {
        int v = iz->has[g] ? iz->val[g] : iglobal && iglobal->has[g] ? iglobal->val[g] : defaultgen(g);
        if (presetmay(g)) v += pz->has[g] ? pz->val[g] : pglobal && pglobal->has[g] ? pglobal->val[g] : 0;
        return v;
    }
};

struct PresetZones {
    std::vector<Zone> zones;
    std::vector<std::vector<Zone>> instzones;  // per preset zone, its instrument's zones
};

const Zone* globalof(const std::vector<Zone>& zs) { return !zs.empty() && zs[0].target < 0 ? &zs[0] : nullptr; }

// The voice of key that an XM instrument keeps, of the layers the key would start.
bool voicefor(const SoundFont& sf, const PresetZones& pr, int key, Voice& out) {
    std::vector<Voice> voices;
    std::vector<sampled::Layer> layers;
    for (size_t i = 0; i < pr.zones.size(); ++i) {
        const Zone& pz = pr.zones[i];
        if (pz.target < 0 || !pz.plays(key)) continue;
        const std::vector<Zone>& izs = pr.instzones[i];
        for (const Zone& iz : izs) {
            if (iz.target < 0 || !iz.plays(key)) continue;
            Voice v{&pz, globalof(pr.zones), &iz, globalof(izs), key};
            const bool right = sf.samples[static_cast<size_t>(iz.target)].type & kRightSample;
            voices.push_back(v);
            layers.push_back(sampled::Layer{right, v.gen(kAttenuation), v.gen(kPan)});
        }
    }
    int pan = 0;
    const int chosen = sampled::chooselayer(layers, pan);
    if (chosen < 0) return false;
    out = voices[static_cast<size_t>(chosen)];
    out.pan = pan;
    return true;
}

std::string slotfor(const SoundFont& sf, const Voice& v, sampled::Slot& s) {
    const Sample& smp = sf.samples[static_cast<size_t>(v.iz->target)];
    if (smp.type & (kRomSample | kVorbis)) return "sample '" + smp.name + "' is not stored as 16-bit data in the file";
    if (smp.rate == 0) return "sample '" + smp.name + "' has no sample rate";
    s.sample = v.iz->target;
    s.start = static_cast<long>(smp.start) + v.gen(kStartOffset) + 32768L * v.gen(kStartCoarse);
    s.end = static_cast<long>(smp.end) + v.gen(kEndOffset) + 32768L * v.gen(kEndCoarse);
    s.loopstart = static_cast<long>(smp.startloop) + v.gen(kStartLoopOffset) + 32768L * v.gen(kStartLoopCoarse);
    s.loopend = static_cast<long>(smp.endloop) + v.gen(kEndLoopOffset) + 32768L * v.gen(kEndLoopCoarse);
    if (s.start < 0 || s.start >= s.end || s.end > static_cast<long>(sf.smpl.size()))
        return "sample '" + smp.name + "' with its offsets lies outside the sample data";
    const int mode = v.gen(kSampleModes) & 3;
    s.looped = mode == 1 || mode == 3;
    if (s.looped) {
        // A loop reaching outside the sample is pulled inside it, as players do.
        s.loopstart = std::clamp(s.loopstart, s.start, s.end);
        s.loopend = std::clamp(s.loopend, s.loopstart, s.end);
        if (s.loopend - s.loopstart < 2) s.looped = false;
    }
    if (!s.looped) s.loopstart = s.loopend = 0;

    const int override_ = v.gen(kRootKey);
    s.root = override_ >= 0 && override_ <= 127 ? override_ : smp.pitch <= 127 ? smp.pitch : kMiddleC;
    const double cents = 100.0 * v.gen(kCoarseTune) + v.gen(kFineTune) + smp.correction;
    const int scale = v.gen(kScaleTuning);
    double t = pitch::transpose(smp.rate, s.root, cents);
    // A zone that does not follow the keyboard in semitones is right at this key only.
    if (scale != 100) t += 1.28 * (scale - 100) * (v.key - s.root);
    s.tq = 8 * std::lround(t / 8);
    s.attenuation = std::clamp(v.gen(kAttenuation), 0, 1440);
    s.pan = static_cast<int>(std::clamp(std::lround(128 + 0.256 * v.pan), 0L, 255L));
    return "";
}

double seconds(int timecents) { return timecents <= -12000 ? 0.0 : std::pow(2.0, timecents / 1200.0); }

// The volume envelope the voice's generators give, its times in seconds.
sampled::Envelope envelopeof(const Voice& v) {
    sampled::Envelope e;
    e.delay = seconds(v.gen(kDelayVol));
    e.attack = seconds(v.gen(kAttackVol));
    e.hold = seconds(v.gen(kHoldVol) + (kMiddleC - v.key) * v.gen(kKeyToHold));
    e.decay = seconds(v.gen(kDecayVol) + (kMiddleC - v.key) * v.gen(kKeyToDecay));
    e.sustain = std::clamp(v.gen(kSustainVol), 0, 1440);
    e.release = seconds(v.gen(kReleaseVol));
    return e;
}

// The zones of preset `index` and of the instruments it names. Returns "" or the failure.
std::string presetzones(const SoundFont& sf, size_t index, PresetZones& pr) {
    const Preset& p = sf.presets[index];
    pr.zones = zonelist(sf.pbags, sf.pgens, p.bag, sf.presets[index + 1].bag, kInstrument);
    for (const Zone& z : pr.zones) {
        if (z.target >= static_cast<int>(sf.instruments.size()) - 1) return "names an instrument that does not exist";
        std::vector<Zone> izs;
        if (z.target >= 0) {
            const size_t i = static_cast<size_t>(z.target);
            izs = zonelist(sf.ibags, sf.igens, sf.instruments[i].bag, sf.instruments[i + 1].bag, kSampleId);
            for (const Zone& iz : izs)
                if (iz.target >= static_cast<int>(sf.samples.size()) - 1)
                    return "instrument '" + sf.instruments[i].name + "' names a sample that does not exist";
        }
        pr.instzones.push_back(izs);
    }
    return "";
}

// One preset of the SoundFont as the sampled code reads it.
class FontPreset : public sampled::Preset {
public:
    FontPreset(const SoundFont& sf, size_t index) : sf_(sf), index_(index) {}
    std::string zones() { return presetzones(sf_, index_, pr_); }

    std::string name() const override { return sf_.presets[index_].name; }
    std::string voice(int key, bool& plays, sampled::Voice& out) const override {
        Voice v;
        plays = voicefor(sf_, pr_, key, v);
        if (!plays) return "";
        out.envelope = envelopeof(v);
        return slotfor(sf_, v, out.slot);
    }
    std::string samplename(int sample) const override { return sf_.samples[static_cast<size_t>(sample)].name; }
    const std::vector<int16_t>& frames() const override { return sf_.smpl; }

private:
    const SoundFont& sf_;
    size_t index_;
    PresetZones pr_;
};

// The SoundFont's presets, without the terminal record.
class Font : public sampled::Font {
public:
    explicit Font(const SoundFont& sf) : sf_(sf) {}
    size_t presets() const override { return sf_.presets.empty() ? 0 : sf_.presets.size() - 1; }
    std::string presetname(size_t index) const override { return sf_.presets[index].name; }
    int banknumber(size_t index) const override { return sf_.presets[index].bank; }
    int program(size_t index) const override { return sf_.presets[index].program; }
    std::string open(size_t index, std::unique_ptr<sampled::Preset>& out) const override {
        auto p = std::make_unique<FontPreset>(sf_, index);
        const std::string err = p->zones();
        if (err.empty()) out = std::move(p);
        return err;
    }

private:
    const SoundFont& sf_;
};

}  // namespace

std::string convert(const SoundFont& sf, size_t index, bank::XiInstrument& out) {
    FontPreset p(sf, index);
    const std::string err = p.zones();
    if (!err.empty()) return "preset '" + p.name() + "': " + err;
    return sampled::instrument(p, out);
}

std::string makebank(const std::string& path, Writer& w, Bank& out) {
    SoundFont sf;
    {
        std::vector<uint8_t> file;
        std::string err = load(path, file);
        if (!err.empty()) return err;
        err = parse(file, sf);
        if (!err.empty()) return path + ": " + err;
    }
    return sampled::makebank(path, Font(sf), w, out);
}

}  // namespace bankbuild::sf2
