// The shared way from a sampled source's presets to a bank: layer choice, keymap,
// pitch fitting, envelope, caps, drum sounds and the bank's programs and kits.
#include "bankbuild/sampled.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "bankbuild/envelope.h"
#include "bankbuild/kitsound.h"
#include "bankbuild/pitch.h"

namespace bankbuild::sampled {

namespace {

constexpr int kPercussionBank = 128;

// Tunings far outside what a tracker can play still convert without overflow;
// the instrument's check then reports the notes it cannot reach.
int relnoteof(long tq) { return static_cast<int>(std::clamp(std::floor(tq / 128.0), -128.0, 127.0)); }

// XM never plays past a forward loop, so the data ends with it.
long lastof(const Slot& s) { return s.looped ? s.loopend : s.end; }

bank::XiSample makesample(const Preset& p, const Slot& s) {
    bank::XiSample x;
    x.name = p.samplename(s.sample);
    const std::vector<int16_t>& frames = p.frames();
    const long last = lastof(s);
    // A note's volume column replaces the sample volume, so the zone's attenuation goes into the data.
    const double gain = std::pow(10.0, -s.attenuation / 200.0);
    x.data.reserve(static_cast<size_t>(last - s.start));
    for (long i = s.start; i < last; ++i)
        x.data.push_back(static_cast<int16_t>(std::lround(frames[static_cast<size_t>(i)] * gain)));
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

// The volume envelope and fadeout of one voice, for BPM 125.
void makeenvelope(const Envelope& e, bank::XiInstrument& ins) {
    const double delay = e.delay, attack = e.attack, hold = e.hold, decay = e.decay;
    const int sustain = e.sustain;  // cB below the peak
    const double release = e.release;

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
    // Released notes fade out in a straight line, over the time the source's
    // release takes to fall about 20 dB.
    const double fade = 0.2 * release;
    ins.fadeout = envelope::fadeout(fade);
    if (sustained && fade * envelope::kTicksPerSecond < 32768.0 / bank::kXiMaxFadeout)
        sh.at(sh.end() + std::max(fade, 1 / envelope::kTicksPerSecond), 0);
    ins.volume = sh.make();
}

// A drum note is held this long before its release, when its zone sustains; the
// sound then plays out on its own, as a one-shot hit must.
constexpr double kDrumHeld = 1.0;
constexpr double kDrumLongest = 4.0;  // seconds of sound kept at most
constexpr double kDrumQuietest = -60; // dB: the sound ends below this

// The key's zone played as a one-shot: the sample from its start, loops repeated,
// shaped by the zone's volume envelope with a release after kDrumHeld, at the
// zone's level.
std::vector<int16_t> drumdata(const Preset& p, const Voice& v, double playrate) {
    const Slot& s = v.slot;
    const Envelope& e = v.envelope;
    const double delay = e.delay, attack = e.attack, hold = e.hold, decay = e.decay;
    const int sustain = e.sustain;
    const double release = std::max(e.release, 0.001);
    const std::vector<int16_t>& frames = p.frames();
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
        if (src >= s.end || t > kDrumLongest || out.size() > kMaxSampleFrames) break;
        const double db = t < kDrumHeld ? envdb(t) : heldlevel - 100 * (t - kDrumHeld) / release;
        if (db < kDrumQuietest && t > delay + attack) break;
        const double a = gain * std::pow(10.0, db / 20);
        out.push_back(static_cast<int16_t>(std::lround(frames[static_cast<size_t>(src)] * a)));
    }
    if (out.empty()) out.push_back(0);
    return out;
}

std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Printable, trimmed, short enough for the kit file.
std::string kitname(const Font& font, size_t index) {
    std::string n;
    for (char c : font.presetname(index)) n += (c >= 0x20 && c < 0x7F) ? c : ' ';
    while (!n.empty() && n.back() == ' ') n.pop_back();
    while (!n.empty() && n.front() == ' ') n.erase(n.begin());
    n = n.substr(0, bank::kits::kMaxKitName);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n.empty() ? "Kit " + std::to_string(font.program(index)) : n;
}

// The preset of index, its zones checked, or the failure with the preset named.
std::string openpreset(const Font& font, size_t index, std::unique_ptr<Preset>& out) {
    const std::string err = font.open(index, out);
    return err.empty() ? "" : "preset '" + font.presetname(index) + "': " + err;
}

}  // namespace

int chooselayer(const std::vector<Layer>& layers, int& pan) {
    int chosen = -1;
    bool foundright = false;
    int quietest = 0;
    double panned = 0, weight = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        const double amplitude = std::pow(10.0, -std::clamp(l.attenuation, 0, 1440) / 200.0);
        panned += amplitude * std::clamp(l.pan, -500, 500);
        weight += amplitude;
        if (chosen < 0 || (foundright && !l.right) || (l.right == foundright && l.attenuation < quietest)) {
            chosen = static_cast<int>(i);
            foundright = l.right;
            quietest = l.attenuation;
        }
    }
    if (chosen >= 0) pan = static_cast<int>(std::lround(panned / weight));
    return chosen;
}

std::string drumkey(const Preset& p, int key, DrumKey& out) {
    out.plays = false;
    Voice v;
    bool plays = false;
    std::string err = p.voice(key, plays, v);
    if (!err.empty()) return "preset '" + p.name() + "': " + err;
    if (!plays) return "";
    const Slot& s = v.slot;
    // The rate at which XM note key - 11 plays the data, as the transpose rounds it.
    const double playrate = 8363.0 * std::pow(2.0, (key - 11 - 49) / 12.0 + static_cast<double>(s.tq) / 1536.0);
    const std::string name = p.samplename(s.sample);
    std::vector<int16_t> data = drumdata(p, v, playrate);
    // Tuned far up, four seconds are many frames.
    if (data.size() > kMaxSampleFrames)
        return "preset '" + p.name() + "': key " + std::to_string(key) + " plays sample '" + name +
               "' longer than the limit of " + std::to_string(kMaxSampleFrames) + " frames";
    out.ins = kitsound::make(name, std::move(data), static_cast<double>(s.tq), key, static_cast<uint8_t>(s.pan));
    out.plays = true;
    return "";
}

// The sample data is made only after every sample's fitted length has passed the cap.
std::string instrument(const Preset& p, bank::XiInstrument& out, uint64_t* size) {
    const std::string what = "preset '" + p.name() + "': ";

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
        bool plays = false;
        std::string err = p.voice(key, plays, v);
        if (!err.empty()) return what + err;
        if (!plays) continue;
        const Slot& s = v.slot;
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
    out.name = p.name();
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
        if (frames > kMaxSampleFrames)
            return what + "sample '" + p.samplename(sl.sample) + "' would be " +
                   std::to_string(frames) + " frames long once resampled for its notes; the limit is " +
                   std::to_string(kMaxSampleFrames);
        bytes += xi::kSampleHeader + 2 * static_cast<uint64_t>(frames);
    }
    if (size) {
        *size = bytes;
        return "";
    }
    for (size_t s = 0; s < slotof.size(); ++s) {
        out.samples.push_back(makesample(p, slots[slotof[s]]));
        pitch::fitnotes(out.samples[s], keys[s].first, keys[s].second);
    }
    makeenvelope(envvoice.envelope, out);
    return "";
}

std::string makebank(const std::string& path, const Font& font, Writer& w, Bank& out) {
    int presetof[kEntries];
    std::fill(std::begin(presetof), std::end(presetof), -1);
    for (size_t i = 0; i < font.presets(); ++i) {
        const int program = font.program(i);
        if (font.banknumber(i) == 0 && program < kEntries && presetof[program] < 0)
            presetof[program] = static_cast<int>(i);
    }
    int anyprogram = -1;
    for (int p = 0; p < kEntries && anyprogram < 0; ++p)
        if (presetof[p] >= 0) anyprogram = p;
    if (anyprogram < 0) return path + ": no presets in bank 0 (General MIDI melodic sounds)";
    // A program the font lacks plays its family's first preset, or any.
    auto standin = [&](int p) {
        for (int q = p & ~7; q < (p | 7) + 1; ++q)
            if (presetof[q] >= 0) return q;
        return anyprogram;
    };

    // The whole bank's size before anything is written, each program counted
    // (equal ones too) and the default, which copies program 0's instrument.
    uint64_t planned[kEntries] = {};
    uint64_t total = 0;
    for (int p = 0; p < kEntries; ++p) {
        if (presetof[p] < 0) continue;
        std::unique_ptr<Preset> preset;
        std::string err = openpreset(font, static_cast<size_t>(presetof[p]), preset);
        if (err.empty()) {
            bank::XiInstrument scratch;
            err = instrument(*preset, scratch, &planned[p]);
        }
        if (!err.empty()) return path + ": " + err;
        total += planned[p];
        if (total > kMaxBankBytes)
            return path + ": preset '" + font.presetname(static_cast<size_t>(presetof[p])) + "' (program " +
                   std::to_string(p) + ") takes the bank past its limit of " + mib(kMaxBankBytes) +
                   ": the programs up to it need " + mib(total);
    }
    if (total + planned[standin(0)] > kMaxBankBytes)
        return path + ": the default instrument takes the bank past its limit of " + mib(kMaxBankBytes);

    std::string err = w.open();
    if (!err.empty()) return err;
    uint64_t prints[kEntries] = {};
    for (int p = 0; p < kEntries; ++p) {
        Entry& e = out.entries[static_cast<size_t>(p)];
        if (presetof[p] < 0) continue;
        std::vector<uint8_t> x;
        {
            bank::XiInstrument ins;
            std::unique_ptr<Preset> preset;
            err = openpreset(font, static_cast<size_t>(presetof[p]), preset);
            if (err.empty()) err = instrument(*preset, ins);
            if (!err.empty()) return path + ": " + err;
            const std::string bad = bank::xiproblems(ins);
            if (!bad.empty()) return path + ": preset '" + ins.name + "' cannot be played right: " + bad;
            e.name = ins.name;
            x = bank::encodexi(ins);
        }
        if (x.size() != planned[p])
            return "internal error: preset '" + e.name + "' came out another size than measured";
        // Everything past the name: two programs that come out equal share an entry.
        prints[p] = fingerprint(x, xi::kName + xm::kInsNameLength);
        out.alias[static_cast<size_t>(p)] = static_cast<uint8_t>(p);
        for (int q = 0; q < p; ++q) {
            const Entry& earlier = out.entries[static_cast<size_t>(q)];
            if (!earlier.record.empty() && planned[q] == x.size() && prints[q] == prints[p] &&
                w.samexi(earlier.record, x, xi::kName + xm::kInsNameLength)) {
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
    for (int p = 0; p < kEntries; ++p) {
        if (presetof[p] >= 0) continue;
        const int stand = standin(p);
        out.alias[static_cast<size_t>(p)] = out.alias[static_cast<size_t>(stand)];
        out.entries[static_cast<size_t>(p)].name = "(none: plays " + out.entries[static_cast<size_t>(stand)].name + ")";
    }
    {
        KitFiles files(out, w);
        err = makekits(font, out, files);
        if (!err.empty()) return path + ": " + err;
    }
    return w.defaultfrom(out.entries[out.alias[0]].record);
}

std::string makekits(const Font& font, Bank& out, KitFiles& files) {
    for (size_t i = 0; i < font.presets(); ++i) {
        const int program = font.program(i);
        if (font.banknumber(i) != kPercussionBank || program > 127 || out.kits.find(program)) continue;
        bank::kits::Kit kit;
        kit.program = static_cast<uint8_t>(program);
        kit.name = kitname(font, i);
        std::unique_ptr<Preset> preset;
        const std::string bad = openpreset(font, i, preset);
        if (!bad.empty()) return bad;
        for (int key = bank::kits::kLowestKey; key <= bank::kits::kHighestKey; ++key) {
            DrumKey d;
            std::string err = drumkey(*preset, key, d);
            if (!err.empty()) return err;
            if (!d.plays) continue;
            // Only the key's own note is ever played.
            const int relnote = d.ins.samples[0].relnote, note = key - 11 + relnote;
            if (note < 1 || note > 119 || relnote < -48 || relnote > 71)
                return "kit '" + kit.name + "' key " + std::to_string(key) + " is tuned past what XM can play";
            const std::string record = files.add(bank::encodexi(d.ins), err);
            if (!err.empty()) return err;
            kit.keys.push_back(bank::kits::Key{static_cast<uint8_t>(key), record, d.volume, d.ins.samples[0].pan});
        }
        if (!kit.keys.empty()) out.kits.kits.push_back(std::move(kit));
    }
    return "";
}

}  // namespace bankbuild::sampled
