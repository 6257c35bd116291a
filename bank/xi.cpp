// The .XI codec: an image read into its parts, an instrument written, and the rules an
// instrument must keep to play right in FT2-style players.
#include "bank/xi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bank/instrlist.h"
#include "common/bytes.h"

namespace bank {

namespace {

constexpr char kSignature[] = "Extended Instrument: ";
constexpr uint8_t kEofMark = 0x1A;
constexpr char kTrackerName[] = "pelomar-bank";
constexpr uint16_t kFormatVersion = 0x0102;

uint32_t u32at(const uint8_t* p) { return bytes::Reader(p, 4).u32le(); }

}  // namespace

// Only the fixed part is copied. fixed_ starts zeroed, so bytes the image lacks stay zero, and
// fixedheld_ records how many were real.
XiImage::XiImage(const uint8_t* image, size_t size, uint64_t filesize)
    : image_(image), size_(size), filesize_(filesize) {
    bytes::Reader r(image, size);
    fixedheld_ = std::min(r.remaining(), sizeof fixed_);
    if (fixedheld_ > 0) r.copy(fixed_, fixedheld_);
}

// Must run before samples(), header(), data() or fittodata() mean anything, since headers_ is
// sized here to n zeroed headers. Only whole headers raise headersheld_. datastart_ follows from
// n, and dataheld_ from filesize_, so an image holding only the file's first bytes still knows how
// much data the file has.
void XiImage::readheaders(size_t n) {
    headers_.assign(xm::kSampleHeader * n, 0);
    bytes::Reader r(image_, size_);
    headersheld_ = 0;
    if (r.skip(xi::kHeaderSize)) {
        while (headersheld_ < n && r.remaining() >= xm::kSampleHeader)
            r.copy(header(headersheld_++), xm::kSampleHeader);
        // The part of a header the image cuts short is still what the file holds.
        if (headersheld_ < n && r.remaining() > 0) r.copy(header(headersheld_), r.remaining());
    }
    datastart_ = xi::kHeaderSize + headers_.size();
    dataheld_ = filesize_ > datastart_ ? filesize_ - datastart_ : 0;
}

bool XiImage::signature() const {
    return std::memcmp(fixed_, kSignature, xi::kSignatureLength) == 0 && fixed_[xi::kEof] == kEofMark;
}

int XiImage::count() const { return bytes::Reader(fixed_ + xi::kSampleCount, 2).u16le(); }

// An all-zero keymap gives 1; a byte 0x85 reads as -123 and leaves the maximum alone.
int XiImage::keymapped() const {
    int m = 0;
    for (int k = 0; k < xi::kKeys; ++k) m = std::max<int>(m, static_cast<int8_t>(fixed_[xi::kKeymap + k]));
    return m + 1;
}

// Returns the raw byte, 0..255, so callers compare it with the sample count themselves.
int XiImage::keymap(int note) const {
    if (note < 1 || note > xi::kKeys) return -1;
    return fixed_[xi::kKeymap + static_cast<size_t>(note - 1)];
}

std::vector<uint8_t> XiImage::tailandheaders() const {
    std::vector<uint8_t> out(xi::kHeaderTailLength + headers_.size());
    std::memcpy(out.data(), fixed_ + xi::kHeaderTail, xi::kHeaderTailLength);
    if (!headers_.empty()) std::memcpy(out.data() + xi::kHeaderTailLength, headers_.data(), headers_.size());
    return out;
}

uint32_t XiImage::length(size_t s) const { return u32at(header(s) + xm::kSmpLength); }
uint32_t XiImage::loopstart(size_t s) const { return u32at(header(s) + xm::kSmpLoopStart); }
uint32_t XiImage::looplength(size_t s) const { return u32at(header(s) + xm::kSmpLoopLength); }

// Summed in 64 bits, so 128 lengths near 4 GiB cannot wrap; lengths 100 and 200 put sample 2 at
// offset 300.
uint64_t XiImage::dataoffset(size_t s) const {
    uint64_t at = 0;
    for (size_t i = 0; i < s; ++i) at += length(i);
    return at;
}

const uint8_t* XiImage::data(size_t s) const {
    const uint64_t at = datastart_ + dataoffset(s);
    bytes::Reader r(image_, size_);
    // at is compared with size_ before the cast to size_t, so a large sum cannot wrap into a small
    // offset; the whole declared length must then lie inside the image.
    if (at > size_ || !r.skip(static_cast<size_t>(at)) || length(s) > r.remaining()) return nullptr;
    return r.position();
}

// Hands dataheld_ to the samples in order: each keeps its length while it fits, the first that
// does not gets what is left, and later ones get 0. With 151 bytes held and two 16-bit samples of
// 100, the second drops to 50, and one byte goes unused. The loop start is clamped to the new
// length, and the loop length to what follows the start.
uint64_t XiImage::fittodata() {
    uint64_t left = dataheld_, total = 0;
    for (size_t s = 0; s < samples(); ++s) {
        uint8_t* h = header(s);
        uint32_t len = length(s);
        if (len > left) {
            len = static_cast<uint32_t>(left);
            if (sixteenbit(s)) len &= ~1u;  // 16-bit data comes in whole pairs
            uint32_t start = loopstart(s), loop = looplength(s);
            if (start > len) start = len;
            if (loop > len - start) loop = len - start;
            bytes::put32le(h + xm::kSmpLength, len);
            bytes::put32le(h + xm::kSmpLoopStart, start);
            bytes::put32le(h + xm::kSmpLoopLength, loop);
        }
        left -= len;
        total += len;
    }
    return total;
}

// A note outside 1..96 maps to sample 0.
int xikeymap(const std::vector<uint8_t>& image, int note) {
    const int k = XiImage(image).keymap(note);
    return k < 0 ? 0 : k;
}

// out is cleared only after the file opens, so a false return leaves it as it was.
bool loadxi(const std::string& bankdir, const std::string& record, std::vector<uint8_t>& out) {
    FILE* f = openbankxi(bankdir, ("SAMPLES\\" + record + ".XI").c_str());
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
    std::fclose(f);
    return true;
}

namespace {

// The first failure wins: count, on-without-points, each point's value, tick and order, then the
// indexes. A sustain or loop start of -1 passes, and without a loop start the loop end is ignored.
// With four points, a loop of 1..3 passes, and a loop of 2..2 fails.
std::string envproblems(const XiEnvelope& e, int maxvalue, const std::string& what) {
    if (e.points.size() > static_cast<size_t>(kXiMaxPoints)) return what + " envelope has more than 12 points";
    if (e.on && e.points.empty()) return what + " envelope is on without points";
    for (size_t p = 0; p < e.points.size(); ++p) {
        if (e.points[p].value > maxvalue) return what + " envelope value out of range";
        if (e.points[p].tick > kXiMaxTick) return what + " envelope tick past 32767";
        if (p == 0 ? e.points[p].tick != 0 : e.points[p].tick <= e.points[p - 1].tick)
            return what + " envelope ticks must start at 0 and rise";
    }
    if (e.sustain >= static_cast<int>(e.points.size())) return what + " envelope sustain point past the last point";
    if (e.loopstart >= 0 && (e.loopstart >= e.loopend || e.loopend >= static_cast<int>(e.points.size())))
        return what + " envelope loop out of order";
    return "";
}

// Each point takes 4 bytes at pointsat: tick, then value, both little-endian.
void putenvelope(uint8_t* x, size_t pointsat, const XiEnvelope& e) {
    for (size_t p = 0; p < e.points.size(); ++p) {
        bytes::put16le(x + pointsat + 4 * p, e.points[p].tick);
        bytes::put16le(x + pointsat + 4 * p + 2, e.points[p].value);
    }
}

// Sustain and loop bits are set only when the envelope is on, so an off envelope writes 0 whatever
// its indexes hold.
uint8_t envtype(const XiEnvelope& e) {
    uint8_t t = e.on ? xi::kEnvOn : 0;
    if (e.on && e.sustain >= 0) t |= xi::kEnvSustain;
    if (e.on && e.loopstart >= 0) t |= xi::kEnvLoop;
    return t;
}

// -1 (none) is stored as 0; the type byte from envtype tells a player whether the index counts.
uint8_t index(int i) { return static_cast<uint8_t>(i < 0 ? 0 : i); }

}  // namespace

std::string xiproblems(const XiInstrument& ins) {
    const int n = static_cast<int>(ins.samples.size());
    if (n < 1 || n > kXiMaxSamples) return "needs 1 to 16 samples, has " + std::to_string(n);
    // The converter counts samples as 1 + the largest keymap byte, so each one must be mapped.
    std::vector<bool> used(static_cast<size_t>(n), false);
    for (int k = 0; k < xi::kKeys; ++k) {
        // Tested before used[] is indexed, so a byte past the sample count never reaches the
        // vector.
        if (ins.keymap[k] >= n) return "keymap names a sample that does not exist";
        used[ins.keymap[k]] = true;
    }
    for (int s = 0; s < n; ++s)
        if (!used[static_cast<size_t>(s)]) return "sample " + std::to_string(s) + " is on no key";

    for (int s = 0; s < n; ++s) {
        const XiSample& smp = ins.samples[static_cast<size_t>(s)];
        const std::string which = "sample " + std::to_string(s) + ": ";
        if (smp.finetune % 8 != 0) return which + "finetune not a multiple of 8";
        if (smp.relnote < -48 || smp.relnote > 71) return which + "relative note out of range";
        if (smp.volume > 64) return which + "volume above 64";
        // encodexi stores twice the frame count as a 32-bit byte length, and 0x3FFFFFFF frames is
        // the most that still fits.
        if (smp.data.size() > 0x3FFFFFFF) return which + "too long";
        if (smp.looplength && static_cast<uint64_t>(smp.loopstart) + smp.looplength > smp.data.size())
            return which + "loop past the end";
        // FT2 drops a note that lands outside C-0..A#9 after the relative note.
        for (int k = 0; k < xi::kKeys; ++k) {
            // Key index k is note k + 1: with relnote -5, key index 2 (note 3) lands on -2 and
            // fails.
            int note = k + 1 + smp.relnote;
            if (ins.keymap[k] == s && (note < 1 || note > 119))
                return which + "note " + std::to_string(k + 1) + " would be silent";
        }
    }
    // The panning envelope is checked only when the volume one passed.
    std::string e = envproblems(ins.volume, 64, "volume");
    if (e.empty()) e = envproblems(ins.panning, 63, "panning");
    if (!e.empty()) return e;
    // Without the volume envelope a key-off cuts the sound dead.
    if (!ins.volume.on) return "volume envelope off";
    if (ins.fadeout > kXiMaxFadeout) return "fadeout above 0xFFF";
    if (ins.vibtype > 3 || ins.vibdepth > 15 || ins.vibrate > 63) return "auto-vibrato out of range";
    return "";
}

// Writes the fixed part, then every sample header, then every sample's data in the same order, the
// layout that dataoffset reads back as summed lengths. The instrument and tracker names are padded
// with spaces.
std::vector<uint8_t> encodexi(const XiInstrument& ins) {
    std::vector<uint8_t> x(xi::kHeaderSize, 0);
    uint8_t* h = x.data();
    bytes::puttext(h, xi::kSignatureLength, kSignature);
    bytes::puttext(h + xi::kName, xm::kInsNameLength, ins.name.c_str(), ' ');
    h[xi::kEof] = kEofMark;
    bytes::puttext(h + xi::kTracker, xm::kNameLength, kTrackerName, ' ');
    bytes::put16le(h + xi::kVersion, kFormatVersion);
    for (int k = 0; k < xi::kKeys; ++k) h[xi::kKeymap + k] = ins.keymap[k];
    putenvelope(h, xi::kVolEnv, ins.volume);
    putenvelope(h, xi::kPanEnv, ins.panning);
    h[xi::kVolPoints] = static_cast<uint8_t>(ins.volume.points.size());
    h[xi::kPanPoints] = static_cast<uint8_t>(ins.panning.points.size());
    h[xi::kVolSustain] = index(ins.volume.sustain);
    h[xi::kVolLoopStart] = index(ins.volume.loopstart);
    h[xi::kVolLoopEnd] = index(ins.volume.loopend);
    h[xi::kPanSustain] = index(ins.panning.sustain);
    h[xi::kPanLoopStart] = index(ins.panning.loopstart);
    h[xi::kPanLoopEnd] = index(ins.panning.loopend);
    h[xi::kVolType] = envtype(ins.volume);
    h[xi::kPanType] = envtype(ins.panning);
    h[xi::kVibType] = ins.vibtype;
    h[xi::kVibSweep] = ins.vibsweep;
    h[xi::kVibDepth] = ins.vibdepth;
    h[xi::kVibRate] = ins.vibrate;
    bytes::put16le(h + xi::kFadeout, ins.fadeout);
    // 274..295 stay zero: the converter drops 276..277 and moves the rest into the
    // XM header, where a non-zero byte 241 would switch on OpenMPT's MIDI output.
    bytes::put16le(h + xi::kSampleCount, static_cast<uint16_t>(ins.samples.size()));

    for (const XiSample& s : ins.samples) {
        uint8_t sh[xm::kSampleHeader] = {};
        // Frames are 16-bit, so the length and loop points are written in bytes, twice the frame
        // counts; a loop length of 0 leaves the sample unlooped.
        bytes::put32le(sh + xm::kSmpLength, static_cast<uint32_t>(2 * s.data.size()));
        bytes::put32le(sh + xm::kSmpLoopStart, 2 * s.loopstart);
        bytes::put32le(sh + xm::kSmpLoopLength, 2 * s.looplength);
        sh[xm::kSmpVolume] = s.volume;
        sh[xm::kSmpFinetune] = static_cast<uint8_t>(s.finetune);
        sh[xm::kSmpType] = static_cast<uint8_t>(xm::kSixteenBit | (s.looplength ? xm::kLoopForward : 0));
        sh[xm::kSmpPan] = s.pan;
        sh[xm::kSmpRelNote] = static_cast<uint8_t>(s.relnote);
        const std::string name = s.name.substr(0, xm::kInsNameLength);
        // FT2 keeps the name's length here; it also keeps this byte clear of 0xAD,
        // which other players take for a compressed sample.
        sh[xm::kSmpReserved] = static_cast<uint8_t>(name.size());
        bytes::puttext(sh + xm::kSmpName, xm::kInsNameLength, name.c_str());
        x.insert(x.end(), sh, sh + xm::kSampleHeader);
    }
    // Each frame is stored as its difference from the one before, starting from 0 and wrapping in
    // 16 bits: frames 100, 90 become 100 and 0xFFF6.
    for (const XiSample& s : ins.samples) {
        uint16_t prev = 0;
        for (int16_t v : s.data) {
            uint16_t cur = static_cast<uint16_t>(v);
            bytes::put16le(x, static_cast<uint16_t>(cur - prev));
            prev = cur;
        }
    }
    return x;
}

}  // namespace bank
