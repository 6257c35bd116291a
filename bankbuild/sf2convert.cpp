// SoundFont 2 presets as .XI instruments: the samples a preset plays across the
// keyboard, their tuning, loops, level and pan, and one volume envelope.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "bankbuild/envelope.h"
#include "bankbuild/kitsound.h"
#include "bankbuild/pitch.h"
#include "bankbuild/sf2.h"

namespace bankbuild::sf2 {

namespace {

constexpr int kVelocity = 100;  // presets are taken as a mezzo-forte note plays them
constexpr int kMiddleC = 60;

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

// The voice of key that an XM instrument keeps: of the layers the key would start,
// the loudest (a quiet layer under the main sound is the one to lose), taking the
// left or mono half of a stereo pair, and the first of equals. It plays where the
// layers sound together, their pans weighted by amplitude: a pair panned to both sides
// is centred, not on the side of the half that is kept.
bool voicefor(const SoundFont& sf, const PresetZones& pr, int key, Voice& out) {
    bool found = false, foundright = false;
    int quietest = 0;
    double panned = 0, weight = 0;
    for (size_t i = 0; i < pr.zones.size(); ++i) {
        const Zone& pz = pr.zones[i];
        if (pz.target < 0 || !pz.plays(key)) continue;
        const std::vector<Zone>& izs = pr.instzones[i];
        for (const Zone& iz : izs) {
            if (iz.target < 0 || !iz.plays(key)) continue;
            Voice v{&pz, globalof(pr.zones), &iz, globalof(izs), key};
            const bool right = sf.samples[static_cast<size_t>(iz.target)].type & kRightSample;
            const int attenuation = v.gen(kAttenuation);
            const double amplitude = std::pow(10.0, -std::clamp(attenuation, 0, 1440) / 200.0);
            panned += amplitude * std::clamp(v.gen(kPan), -500, 500);
            weight += amplitude;
            if (!found || (foundright && !right) || (right == foundright && attenuation < quietest)) {
                out = v;
                found = true;
                foundright = right;
                quietest = attenuation;
            }
        }
    }
    if (found) out.pan = static_cast<int>(std::lround(panned / weight));
    return found;
}

// What a key plays: two keys with equal slots share one XM sample.
struct Slot {
    int sample = 0;
    long start = 0, end = 0, loopstart = 0, loopend = 0;
    bool looped = false;
    long tq = 0;  // transpose in 1/128 semitone, a multiple of 8
    int attenuation = 0;
    int pan = 0x80;
    int root = kMiddleC;
    bool operator==(const Slot& o) const {
        return sample == o.sample && start == o.start && end == o.end && loopstart == o.loopstart &&
               loopend == o.loopend && looped == o.looped && tq == o.tq && attenuation == o.attenuation && pan == o.pan;
    }
};

std::string slotfor(const SoundFont& sf, const Voice& v, Slot& s) {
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

// Tunings far outside what a tracker can play still convert without overflow;
// the instrument's check then reports the notes it cannot reach.
int relnoteof(long tq) { return static_cast<int>(std::clamp(std::floor(tq / 128.0), -128.0, 127.0)); }

// XM never plays past a forward loop, so the data ends with it.
long lastof(const Slot& s) { return s.looped ? s.loopend : s.end; }

bank::XiSample makesample(const SoundFont& sf, const Slot& s) {
    bank::XiSample x;
    x.name = sf.samples[static_cast<size_t>(s.sample)].name;
    const long last = lastof(s);
    // A note's volume column replaces the sample volume, so the zone's attenuation goes into the data.
    const double gain = std::pow(10.0, -s.attenuation / 200.0);
    x.data.reserve(static_cast<size_t>(last - s.start));
    for (long i = s.start; i < last; ++i)
        x.data.push_back(static_cast<int16_t>(std::lround(sf.smpl[static_cast<size_t>(i)] * gain)));
    if (s.looped) {
        x.loopstart = static_cast<uint32_t>(s.loopstart - s.start);
        x.looplength = static_cast<uint32_t>(s.loopend - s.loopstart);
    }
    x.pan = static_cast<uint8_t>(s.pan);
    const int relnote = relnoteof(s.tq);
    x.relnote = static_cast<int8_t>(relnote);
    x.finetune = static_cast<int8_t>(std::clamp(s.tq - 128.0 * relnote, -128.0, 120.0));
    return x;
}

double seconds(int timecents) { return timecents <= -12000 ? 0.0 : std::pow(2.0, timecents / 1200.0); }

// The volume envelope and fadeout of one voice, for BPM 125.
void makeenvelope(const Voice& v, bank::XiInstrument& ins) {
    const double delay = seconds(v.gen(kDelayVol));
    const double attack = seconds(v.gen(kAttackVol));
    const double hold = seconds(v.gen(kHoldVol) + (kMiddleC - v.key) * v.gen(kKeyToHold));
    const double decay = seconds(v.gen(kDecayVol) + (kMiddleC - v.key) * v.gen(kKeyToDecay));
    const int sustain = std::clamp(v.gen(kSustainVol), 0, 1440);  // cB below the peak
    const double release = seconds(v.gen(kReleaseVol));

    envelope::Shape sh;
    if (envelope::ticks(delay) >= 1) {
        sh.at(0, 0);
        sh.at(delay, 0);
    }
    if (envelope::ticks(attack) >= 1 && sh.end() == 0) sh.at(0, 0);
    sh.at(delay + attack, 1);
    if (envelope::ticks(hold) >= 1) sh.at(sh.end() + hold, 1);
    if (sustain > 0) {
        // Decay time is the time for the whole 100 dB, in a straight line in dB.
        const double to = sustain >= 1000 ? 0.0 : std::pow(10.0, -sustain / 200.0);
        const double falldb = sustain >= 1000 ? 100.0 : sustain / 10.0;
        if (envelope::ticks(decay * falldb / 100) >= 1)
            sh.fall(to, decay / 100);
        else
            sh.at(sh.end(), to);
    }
    const bool sustained = sustain < 1000;
    if (sustained) sh.sustainhere();
    // Released notes fade out in a straight line, over the time the SoundFont
    // release takes to fall about 20 dB.
    const double fade = 0.2 * release;
    ins.fadeout = envelope::fadeout(fade);
    if (sustained && fade * envelope::kTicksPerSecond < 32768.0 / bank::kXiMaxFadeout)
        sh.at(sh.end() + std::max(fade, 1 / envelope::kTicksPerSecond), 0);
    ins.volume = sh.make();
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

// A drum note is held this long before its release, when its zone sustains; the
// sound then plays out on its own, as a one-shot hit must.
constexpr double kDrumHeld = 1.0;
constexpr double kDrumLongest = 4.0;  // seconds of sound kept at most
constexpr double kDrumQuietest = -60; // dB: the sound ends below this

// The key's zone played as a one-shot: the sample from its start, loops repeated,
// shaped by the zone's volume envelope with a release after kDrumHeld, at the
// zone's level.
std::vector<int16_t> drumdata(const SoundFont& sf, const Voice& v, const Slot& s, double playrate) {
    const double delay = seconds(v.gen(kDelayVol)), attack = seconds(v.gen(kAttackVol));
    const double hold = seconds(v.gen(kHoldVol) + (kMiddleC - v.key) * v.gen(kKeyToHold));
    const double decay = seconds(v.gen(kDecayVol) + (kMiddleC - v.key) * v.gen(kKeyToDecay));
    const int sustain = std::clamp(v.gen(kSustainVol), 0, 1440);
    const double release = std::max(seconds(v.gen(kReleaseVol)), 0.001);
    const double floordb = sustain >= 1000 ? -100.0 : -sustain / 10.0;
    auto envdb = [&](double t) {
        if (t < delay) return -200.0;
        double u = t - delay;
        if (u < attack) return 20 * std::log10(std::max(u / attack, 1e-10));
        u -= attack;
        if (u < hold) return 0.0;
        u -= hold;
        return decay > 0 ? std::max(-100 * u / decay, floordb) : floordb;
    };
    const double heldlevel = envdb(kDrumHeld);
    // The zone's attenuation goes into the data, where it keeps every step of the
    // volume column for the velocity.
    const double gain = std::pow(10.0, -s.attenuation / 200.0);
    std::vector<int16_t> out;
    const long looplen = s.looped ? s.loopend - s.loopstart : 0;
    for (long i = 0;; ++i) {
        const double t = i / playrate;
        long src = s.start + i;
        if (looplen > 0 && src >= s.loopend) src = s.loopstart + (src - s.loopend) % looplen;
        // One frame past the cap is enough to refuse the sound.
        if (src >= s.end || t > kDrumLongest || out.size() > bankbuild::kMaxSampleFrames) break;
        const double db = t < kDrumHeld ? envdb(t) : heldlevel - 100 * (t - kDrumHeld) / release;
        if (db < kDrumQuietest && t > delay + attack) break;
        const double a = gain * std::pow(10.0, db / 20);
        out.push_back(static_cast<int16_t>(std::lround(sf.smpl[static_cast<size_t>(src)] * a)));
    }
    if (out.empty()) out.push_back(0);
    return out;
}

}  // namespace

std::string drumkey(const SoundFont& sf, size_t index, int key, DrumKey& out) {
    out.plays = false;
    PresetZones pr;
    std::string err = presetzones(sf, index, pr);
    if (!err.empty()) return "preset '" + sf.presets[index].name + "': " + err;
    Voice v;
    if (!voicefor(sf, pr, key, v)) return "";
    Slot s;
    err = slotfor(sf, v, s);
    if (!err.empty()) return "preset '" + sf.presets[index].name + "': " + err;
    // The rate at which XM note key - 11 plays the data, as the transpose rounds it.
    const double playrate = 8363.0 * std::pow(2.0, (key - 11 - 49) / 12.0 + static_cast<double>(s.tq) / 1536.0);
    const std::string name = sf.samples[static_cast<size_t>(s.sample)].name;
    std::vector<int16_t> data = drumdata(sf, v, s, playrate);
    // Tuned far up, four seconds are many frames.
    if (data.size() > bankbuild::kMaxSampleFrames)
        return "preset '" + sf.presets[index].name + "': key " + std::to_string(key) + " plays sample '" + name +
               "' longer than the limit of " + std::to_string(bankbuild::kMaxSampleFrames) + " frames";
    out.ins = kitsound::make(name, std::move(data), static_cast<double>(s.tq), key, static_cast<uint8_t>(s.pan));
    out.plays = true;
    return "";
}

namespace {

// convert, or with size set only the size of the .XI file: the sample data is made
// only after every sample's fitted length has passed the cap.
std::string build(const SoundFont& sf, size_t index, bank::XiInstrument& out, uint64_t* size) {
    const Preset& p = sf.presets[index];
    const std::string what = "preset '" + p.name + "': ";
    PresetZones pr;
    std::string zerr = presetzones(sf, index, pr);
    if (!zerr.empty()) return what + zerr;

    // Each XM note's slot; -1 where the preset plays nothing.
    std::vector<Slot> slots;
    std::vector<int> counts;
    int keyslot[xi::kKeys];
    Voice envvoice;
    int envdistance = 1000;
    for (int n = 1; n <= xi::kKeys; ++n) {
        const int key = n + 11;
        keyslot[n - 1] = -1;
        Voice v;
        if (!voicefor(sf, pr, key, v)) continue;
        Slot s;
        std::string err = slotfor(sf, v, s);
        if (!err.empty()) return what + err;
        size_t i = 0;
        while (i < slots.size() && !(slots[i] == s)) ++i;
        if (i == slots.size()) {
            slots.push_back(s);
            counts.push_back(0);
        }
        counts[i]++;
        keyslot[n - 1] = static_cast<int>(i);
        if (std::abs(key - kMiddleC) < envdistance) {
            envdistance = std::abs(key - kMiddleC);
            envvoice = v;
        }
    }

    out = bank::XiInstrument();
    out.name = p.name;
    if (slots.empty()) {
        // Nothing to play: one empty sample, so the converter still has an instrument.
        out.samples.push_back(bank::XiSample());
        out.samples[0].name = "silence";
        out.volume.on = true;
        out.volume.points = {{0, 64}};
        if (size) *size = xi::kHeaderSize + xi::kSampleHeader;
        return "";
    }

    // FT2 plays at most 16 samples: keep those that cover the most keys (then those
    // nearest middle C); the other keys go to the kept sample with the nearest root.
    std::vector<int> order(slots.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (counts[a] != counts[b]) return counts[a] > counts[b];
        return std::abs(slots[a].root - kMiddleC) < std::abs(slots[b].root - kMiddleC);
    });
    std::vector<bool> kept(slots.size(), false);
    for (size_t i = 0; i < order.size() && i < static_cast<size_t>(bank::kXiMaxSamples); ++i) kept[order[i]] = true;
    for (int& k : keyslot) {
        if (k < 0 || kept[k]) continue;
        const int key = static_cast<int>(&k - keyslot) + 12;
        int best = -1;
        for (size_t i = 0; i < slots.size(); ++i)
            if (kept[i] && (best < 0 || std::abs(slots[i].root - key) < std::abs(slots[best].root - key)))
                best = static_cast<int>(i);
        k = best;
    }
    // Keys the preset does not play take the nearest key's sample.
    int filled[xi::kKeys];
    for (int n = 0; n < xi::kKeys; ++n) {
        filled[n] = keyslot[n];
        for (int d = 1; filled[n] < 0 && d < xi::kKeys; ++d) {
            if (n - d >= 0 && keyslot[n - d] >= 0) filled[n] = keyslot[n - d];
            else if (n + d < xi::kKeys && keyslot[n + d] >= 0) filled[n] = keyslot[n + d];
        }
    }
    // Samples numbered in keyboard order.
    std::vector<int> number(slots.size(), -1);
    std::vector<size_t> slotof;
    for (int n = 0; n < xi::kKeys; ++n) {
        int& num = number[static_cast<size_t>(filled[n])];
        if (num < 0) {
            num = static_cast<int>(slotof.size());
            slotof.push_back(static_cast<size_t>(filled[n]));
        }
        out.keymap[n] = static_cast<uint8_t>(num);
    }
    // Pitch fitting may double a sample up to eight times: its length is checked
    // before the data is made.
    std::vector<std::pair<int, int>> keys(slotof.size(), {999, 0});
    for (int n = 1; n <= xi::kKeys; ++n) {
        auto& k = keys[out.keymap[n - 1]];
        k = {std::min(k.first, n), std::max(k.second, n)};
    }
    uint64_t bytes = xi::kHeaderSize;
    for (size_t s = 0; s < slotof.size(); ++s) {
        const Slot& sl = slots[slotof[s]];
        const size_t frames = pitch::fittedframes(relnoteof(sl.tq), static_cast<size_t>(lastof(sl) - sl.start),
                                                  keys[s].first, keys[s].second);
        if (frames > bankbuild::kMaxSampleFrames)
            return what + "sample '" + sf.samples[static_cast<size_t>(sl.sample)].name + "' would be " +
                   std::to_string(frames) + " frames long once resampled for its notes; the limit is " +
                   std::to_string(bankbuild::kMaxSampleFrames);
        bytes += xi::kSampleHeader + 2 * static_cast<uint64_t>(frames);
    }
    if (size) {
        *size = bytes;
        return "";
    }
    for (size_t s = 0; s < slotof.size(); ++s) {
        out.samples.push_back(makesample(sf, slots[slotof[s]]));
        pitch::fitnotes(out.samples[s], keys[s].first, keys[s].second);
    }
    makeenvelope(envvoice, out);
    return "";
}

}  // namespace

std::string convert(const SoundFont& sf, size_t index, bank::XiInstrument& out) {
    return build(sf, index, out, nullptr);
}

std::string measure(const SoundFont& sf, size_t index, uint64_t& bytes) {
    bank::XiInstrument scratch;
    return build(sf, index, scratch, &bytes);
}

namespace {

std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

std::string makebank(const std::string& path, bankbuild::Writer& w, bankbuild::Bank& out) {
    SoundFont sf;
    {
        std::vector<uint8_t> file;
        std::string err = load(path, file);
        if (!err.empty()) return err;
        err = parse(file, sf);
        if (!err.empty()) return path + ": " + err;
    }

    int presetof[bankbuild::kEntries];
    std::fill(std::begin(presetof), std::end(presetof), -1);
    for (size_t i = 0; i + 1 < sf.presets.size(); ++i) {
        const Preset& p = sf.presets[i];
        if (p.bank == 0 && p.program < bankbuild::kEntries && presetof[p.program] < 0) presetof[p.program] = static_cast<int>(i);
    }
    int anyprogram = -1;
    for (int p = 0; p < bankbuild::kEntries && anyprogram < 0; ++p)
        if (presetof[p] >= 0) anyprogram = p;
    if (anyprogram < 0) return path + ": no presets in bank 0 (General MIDI melodic sounds)";
    // A program the SoundFont lacks plays its family's first preset, or any.
    auto standin = [&](int p) {
        for (int q = p & ~7; q < (p | 7) + 1; ++q)
            if (presetof[q] >= 0) return q;
        return anyprogram;
    };

    // The whole bank's size before anything is written, each program counted
    // (equal ones too) and the default, which copies program 0's instrument.
    uint64_t planned[bankbuild::kEntries] = {};
    uint64_t total = 0;
    for (int p = 0; p < bankbuild::kEntries; ++p) {
        if (presetof[p] < 0) continue;
        std::string err = measure(sf, static_cast<size_t>(presetof[p]), planned[p]);
        if (!err.empty()) return path + ": " + err;
        total += planned[p];
        if (total > bankbuild::kMaxBankBytes)
            return path + ": preset '" + sf.presets[static_cast<size_t>(presetof[p])].name + "' (program " +
                   std::to_string(p) + ") takes the bank past its limit of " + mib(bankbuild::kMaxBankBytes) +
                   ": the programs up to it need " + mib(total);
    }
    if (total + planned[standin(0)] > bankbuild::kMaxBankBytes)
        return path + ": the default instrument takes the bank past its limit of " + mib(bankbuild::kMaxBankBytes);

    std::string err = w.open();
    if (!err.empty()) return err;
    uint64_t prints[bankbuild::kEntries] = {};
    for (int p = 0; p < bankbuild::kEntries; ++p) {
        bankbuild::Entry& e = out.entries[static_cast<size_t>(p)];
        if (presetof[p] < 0) continue;
        std::vector<uint8_t> x;
        {
            bank::XiInstrument ins;
            err = convert(sf, static_cast<size_t>(presetof[p]), ins);
            if (!err.empty()) return path + ": " + err;
            const std::string bad = bank::xiproblems(ins);
            if (!bad.empty()) return path + ": preset '" + ins.name + "' cannot be played right: " + bad;
            e.name = ins.name;
            x = bank::encodexi(ins);
        }
        if (x.size() != planned[p]) return "internal error: preset '" + e.name + "' came out another size than measured";
        // Everything past the name: two programs that come out equal share an entry.
        prints[p] = bankbuild::fingerprint(x, xi::kName + 22);
        out.alias[static_cast<size_t>(p)] = static_cast<uint8_t>(p);
        for (int q = 0; q < p; ++q) {
            const bankbuild::Entry& earlier = out.entries[static_cast<size_t>(q)];
            if (!earlier.record.empty() && planned[q] == x.size() && prints[q] == prints[p] &&
                w.samexi(earlier.record, x, xi::kName + 22)) {
                out.alias[static_cast<size_t>(p)] = static_cast<uint8_t>(q);
                break;
            }
        }
        if (out.alias[static_cast<size_t>(p)] == p) {
            char record[16];
            std::snprintf(record, sizeof record, "GM%03d", p);
            e.record = record;
            err = w.putxi(e.record, x);
            if (!err.empty()) return err;
        }
    }
    for (int p = 0; p < bankbuild::kEntries; ++p) {
        if (presetof[p] >= 0) continue;
        const int stand = standin(p);
        out.alias[static_cast<size_t>(p)] = out.alias[static_cast<size_t>(stand)];
        out.entries[static_cast<size_t>(p)].name = "(none: plays " + out.entries[static_cast<size_t>(stand)].name + ")";
    }
    {
        bankbuild::KitFiles files(out, w);
        err = makekits(sf, out, files);
        if (!err.empty()) return path + ": " + err;
    }
    return w.defaultfrom(out.entries[out.alias[0]].record);
}

}  // namespace bankbuild::sf2
