// One FastTracker 2 extended instrument (.XI): read from its bytes into its parts, and
// an instrument written as those bytes; the layout is in common/xmlayout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/xmlayout.h"

namespace bank {

// An .XI image in its parts, read through bytes::Reader. Whatever the image lacks reads
// as zeros, so a damaged file still gives every part; what it held says how damaged it is.
class XiImage {
public:
    // The fixed part of the first size bytes of a file filesize bytes long.
    XiImage(const uint8_t* image, size_t size, uint64_t filesize);
    explicit XiImage(const std::vector<uint8_t>& image) : XiImage(image.data(), image.size(), image.size()) {}

    // After the fixed part: n sample headers, and where the sample data begins.
    void readheaders(size_t n);

    const uint8_t* fixed() const { return fixed_; }  // xi::kHeaderSize bytes
    size_t fixedheld() const { return fixedheld_; }
    bool signature() const;  // "Extended Instrument: " and the end-of-text mark
    int count() const;       // the sample count field
    // The sample count as the converter takes it: 1 + the largest keymap byte read as
    // signed, so that bytes 0x80 and up never raise it.
    int keymapped() const;
    int keymap(int note) const;  // the sample XM note 1..96 plays; -1 out of range

    size_t samples() const { return headers_.size() / xm::kSampleHeader; }
    size_t headersheld() const { return headersheld_; }  // whole headers the image holds
    uint8_t* header(size_t s) { return headers_.data() + xm::kSampleHeader * s; }
    const uint8_t* header(size_t s) const { return headers_.data() + xm::kSampleHeader * s; }
    // The fixed part's tail and the sample headers, as one block of a module instrument.
    std::vector<uint8_t> tailandheaders() const;
    uint32_t length(size_t s) const;
    uint32_t loopstart(size_t s) const;
    uint32_t looplength(size_t s) const;
    bool sixteenbit(size_t s) const { return header(s)[xm::kSmpType] & xm::kSixteenBit; }
    bool looped(size_t s) const { return (header(s)[xm::kSmpType] & xm::kLoopBits) != 0; }

    uint64_t datastart() const { return datastart_; }
    uint64_t dataheld() const { return dataheld_; }  // bytes of the file from datastart on
    // Where sample s's data begins within the data: the lengths before it summed.
    uint64_t dataoffset(size_t s) const;
    // Sample s's data, when the image in memory holds all of it; else null.
    const uint8_t* data(size_t s) const;
    // Holds each sample's length, and its loop inside it, to the data the file holds,
    // in order; 16-bit data cut to whole pairs. Returns the bytes of data kept.
    uint64_t fittodata();

private:
    const uint8_t* image_;
    size_t size_;
    uint64_t filesize_;
    uint8_t fixed_[xi::kHeaderSize] = {};
    size_t fixedheld_ = 0;
    std::vector<uint8_t> headers_;
    size_t headersheld_ = 0;
    uint64_t datastart_ = 0, dataheld_ = 0;
};

// A bound on the sample count of a file that is read: far past what any tracker
// writes, it keeps a damaged count from asking for a huge allocation.
constexpr int kXiCountBound = 128;
// The bytes that hold the fixed part and the most sample headers a keymap can ask for.
constexpr size_t kXiLongestHead = xi::kHeaderSize + xm::kSampleHeader * kXiCountBound;

// The sample XM note `note` plays in an .XI image; 0 when the image has no keymap there.
int xikeymap(const std::vector<uint8_t>& image, int note);

// The .XI file SAMPLES\<record>.XI of the bank in bankdir, read whole; false when the
// bank has no such file (as openbankxi finds it).
bool loadxi(const std::string& bankdir, const std::string& record, std::vector<uint8_t>& out);

// An instrument as the bank builder assembles it, written by encodexi.
constexpr int kXiMaxSamples = 16;      // FT2 masks keymap bytes to 0..15
constexpr int kXiMaxPoints = 12;
constexpr int kXiMaxTick = 32767;      // libxmp keeps envelope ticks as int16
constexpr int kXiMaxFadeout = 0xFFF;

struct XiSample {
    std::string name;            // at most 22 characters kept
    std::vector<int16_t> data;   // frames
    uint32_t loopstart = 0;      // frames
    uint32_t looplength = 0;     // frames; 0 = not looped
    uint8_t volume = 64;         // 0..64; a note's volume column replaces it
    int8_t finetune = 0;         // 1/128 semitone; FT2 uses only multiples of 8
    int8_t relnote = 0;          // semitones; 0 plays C-4 at 8363 Hz
    uint8_t pan = 0x80;
};

struct XiPoint {
    uint16_t tick;
    uint16_t value;  // 0..64 (volume), 0..63 (panning)
};

struct XiEnvelope {
    std::vector<XiPoint> points;  // ticks strictly rising from 0
    int sustain = -1;             // point index, -1 = none
    int loopstart = -1;           // point indexes of a loop, -1 = none
    int loopend = -1;
    bool on = false;
};

struct XiInstrument {
    std::string name;                // at most 22 characters kept
    uint8_t keymap[xi::kKeys] = {};  // sample index for each XM note
    XiEnvelope volume;
    XiEnvelope panning;
    uint8_t vibtype = 0, vibsweep = 0, vibdepth = 0, vibrate = 0;
    uint16_t fadeout = 0;
    std::vector<XiSample> samples;
};

// What would make a tracker or the converter play the instrument wrongly, or ""
// when nothing would: counts, keymap, tuning and note range, loops, envelopes.
std::string xiproblems(const XiInstrument& ins);

// The .XI file. The instrument must have no problems.
std::vector<uint8_t> encodexi(const XiInstrument& ins);

}  // namespace bank
