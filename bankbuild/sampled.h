// What every sampled source (recorded samples, and zones that lay them over the keyboard)
// shares on its way into a bank: the layer a key keeps, the keymap within the .XI limits,
// pitch fitting, the volume envelope, the size caps, drum sounds, and the bank itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bank/xi.h"
#include "bankbuild/bank.h"

namespace bankbuild::sampled {

constexpr int kMiddleC = 60;

// One layer a key would start, as the source's zones give it.
struct Layer {
    bool right = false;   // the right half of a stereo pair
    int attenuation = 0;  // centibels
    int pan = 0;          // -500 (left) to 500 (right)
};

// The layer an XM instrument keeps of those a key starts: the loudest (a quiet layer
// under the main sound is the one to lose), taking the left or mono half of a stereo
// pair, and the first of equals; -1 when there are none. pan is where the layers sound
// together, their pans weighted by amplitude: a pair panned to both sides is centred,
// not on the side of the half that is kept.
int chooselayer(const std::vector<Layer>& layers, int& pan);

// What a key plays, in the source's sample frames: two keys with equal slots share one XM sample.
struct Slot {
    int sample = 0;  // the source's sample, for its name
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

// A volume envelope as sampled sources describe it: delay, attack, hold, decay and
// release in seconds, the sustain level in centibels below the peak (0..1440).
struct Envelope {
    double delay = 0, attack = 0, hold = 0, decay = 0, release = 0;
    int sustain = 0;
};

// The sound a key starts: its slot and its envelope.
struct Voice {
    Slot slot;
    Envelope envelope;
};

// One preset of a sampled source, its zones already checked.
class Preset {
public:
    virtual ~Preset() = default;
    virtual std::string name() const = 0;
    // The voice MIDI key `key` starts; plays is false when the preset has none there.
    // Returns "" or the failure.
    virtual std::string voice(int key, bool& plays, Voice& out) const = 0;
    virtual std::string samplename(int sample) const = 0;
    // The frames the slots point into.
    virtual const std::vector<int16_t>& frames() const = 0;
};

// The presets of a sampled source, as General MIDI banks number them.
class Font {
public:
    virtual ~Font() = default;
    virtual size_t presets() const = 0;
    virtual std::string presetname(size_t index) const = 0;
    virtual int banknumber(size_t index) const = 0;  // 0: melodic, 128: percussion
    virtual int program(size_t index) const = 0;
    // Preset index, its zones checked. Returns "" or what is wrong with them.
    virtual std::string open(size_t index, std::unique_ptr<Preset>& out) const = 0;
};

// The instrument that plays the preset, or with size set only the size of its .XI
// file, found without making any sample data. Returns "" or the failure, which
// includes a sample longer than kMaxSampleFrames once fitted to its notes.
std::string instrument(const Preset& p, bank::XiInstrument& out, uint64_t* size = nullptr);

// One drum key of a kit preset as a one-shot sound at its natural pitch.
struct DrumKey {
    bool plays = false;       // the preset has a zone for the key
    bank::XiInstrument ins;   // one sample; XM note key - 11 plays it
    uint8_t volume = 64;      // the key's volume in the kit; the zone's level is in the data
};
std::string drumkey(const Preset& p, int key, DrumKey& out);

// The bank of the 128 programs of bank 0 of the font read from path; programs whose
// instruments come out the same share one entry; and the drum kits of bank 128. A
// font whose programs would pass the caps is refused before w is opened; after that
// each .XI, kit sounds included, is put into w as it is made, and out gets the
// aliases, names, records and kits (no .XI bytes) for w.commit. Returns "" or the failure.
std::string makebank(const std::string& path, const Font& font, Writer& w, Bank& out);

// The percussion presets (bank 128) as kits of out, by program: every key with a
// zone from 12 to 107, its sound put into files as it is made. Returns "" or the
// failure, which includes a sound longer than kMaxSampleFrames.
std::string makekits(const Font& font, Bank& out, KitFiles& files);

}  // namespace bankbuild::sampled
