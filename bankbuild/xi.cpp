// The .XI writer and the rules an instrument must keep to play right in FT2-style players.
#include "bankbuild/xi.h"

#include "common/bytes.h"

namespace xi {

namespace {

constexpr char kSignature[] = "Extended Instrument: ";
constexpr char kTrackerName[] = "pelomar-bank";
constexpr uint16_t kFormatVersion = 0x0102;

// Returns the first rule an envelope breaks, or "" when it breaks none. `what` prefixes the
// message.
std::string envproblems(const Envelope& e, int maxvalue, const std::string& what) {
    if (e.points.size() > static_cast<size_t>(kMaxPoints)) return what + " envelope has more than 12 points";
    if (e.on && e.points.empty()) return what + " envelope is on without points";
    for (size_t p = 0; p < e.points.size(); ++p) {
        if (e.points[p].value > maxvalue) return what + " envelope value out of range";
        if (e.points[p].tick > kMaxTick) return what + " envelope tick past 32767";
        // The first tick must be 0 and each later tick strictly greater. Ticks 0, 10, 10 fail at
        // the third point.
        if (p == 0 ? e.points[p].tick != 0 : e.points[p].tick <= e.points[p - 1].tick)
            return what + " envelope ticks must start at 0 and rise";
    }
    // A sustain of −1 passes, since it is below any size.
    if (e.sustain >= static_cast<int>(e.points.size())) return what + " envelope sustain point past the last point";
    // The loop is checked only when loopstart is set; it then needs loopstart < loopend < the
    // point count.
    if (e.loopstart >= 0 && (e.loopstart >= e.loopend || e.loopend >= static_cast<int>(e.points.size())))
        return what + " envelope loop out of order";
    return "";
}

// Four bytes per point, tick then value. Slots past points.size() keep the zeros the header was
// filled with, so the count must already be checked against kMaxPoints.
void putenvelope(uint8_t* x, size_t pointsat, const Envelope& e) {
    for (size_t p = 0; p < e.points.size(); ++p) {
        bytes::put16le(x + pointsat + 4 * p, e.points[p].tick);
        bytes::put16le(x + pointsat + 4 * p + 2, e.points[p].value);
    }
}

// The sustain and loop bits are set only when the envelope itself is on.
uint8_t envtype(const Envelope& e) {
    uint8_t t = e.on ? kEnvOn : 0;
    if (e.on && e.sustain >= 0) t |= kEnvSustain;
    if (e.on && e.loopstart >= 0) t |= kEnvLoop;
    return t;
}

// A byte cannot hold −1, so "none" is written as 0; the type byte from envtype says whether the
// index counts.
uint8_t index(int i) { return static_cast<uint8_t>(i < 0 ? 0 : i); }

}  // namespace

// Checks run in a fixed order and the first failure is returned.
std::string problems(const Instrument& ins) {
    const int n = static_cast<int>(ins.samples.size());
    if (n < 1 || n > kMaxSamples) return "needs 1 to 16 samples, has " + std::to_string(n);
    // The converter counts samples as 1 + the largest keymap byte, so each one must be mapped.
    std::vector<bool> used(static_cast<size_t>(n), false);
    for (int k = 0; k < kKeys; ++k) {
        // keymap bytes are unsigned, so this single comparison catches every bad index.
        if (ins.keymap[k] >= n) return "keymap names a sample that does not exist";
        used[ins.keymap[k]] = true;
    }
    for (int s = 0; s < n; ++s)
        if (!used[static_cast<size_t>(s)]) return "sample " + std::to_string(s) + " is on no key";

    for (int s = 0; s < n; ++s) {
        const Sample& smp = ins.samples[static_cast<size_t>(s)];
        const std::string which = "sample " + std::to_string(s) + ": ";
        // C++ keeps the sign of the remainder, so −16 passes and −4 is rejected.
        if (smp.finetune % 8 != 0) return which + "finetune not a multiple of 8";
        if (smp.relnote < -48 || smp.relnote > 71) return which + "relative note out of range";
        if (smp.volume > 64) return which + "volume above 64";
        // This bound keeps the byte length, twice the frame count, within the 32-bit field.
        if (smp.data.size() > 0x3FFFFFFF) return which + "too long";
        // Widened to 64 bits so that loopstart + looplength cannot wrap.
        if (smp.looplength && static_cast<uint64_t>(smp.loopstart) + smp.looplength > smp.data.size())
            return which + "loop past the end";
        // FT2 drops a note that lands outside C-0..A#9 after the relative note.
        for (int k = 0; k < kKeys; ++k) {
            // With relnote −48, key index 0 gives note −47, which is silent if sample s is mapped
            // there.
            int note = k + 1 + smp.relnote;
            if (ins.keymap[k] == s && (note < 1 || note > 119))
                return which + "note " + std::to_string(k + 1) + " would be silent";
        }
    }
    std::string e = envproblems(ins.volume, 64, "volume");
    if (e.empty()) e = envproblems(ins.panning, 63, "panning");
    if (!e.empty()) return e;
    // Without the volume envelope a key-off cuts the sound dead.
    if (!ins.volume.on) return "volume envelope off";
    if (ins.fadeout > kMaxFadeout) return "fadeout above 0xFFF";
    if (ins.vibtype > 3 || ins.vibdepth > 15 || ins.vibrate > 63) return "auto-vibrato out of range";
    return "";
}

std::vector<uint8_t> encode(const Instrument& ins) {
    // The header starts zero-filled, so every field not written below stays 0.
    std::vector<uint8_t> x(kHeaderSize, 0);
    uint8_t* h = x.data();
    bytes::puttext(h, kSignatureLength, kSignature);
    bytes::puttext(h + kName, xm::kInsNameLength, ins.name.c_str(), ' ');
    h[kEof] = 0x1A;
    bytes::puttext(h + kTracker, 20, kTrackerName, ' ');
    bytes::put16le(h + kVersion, kFormatVersion);
    for (int k = 0; k < kKeys; ++k) h[kKeymap + k] = ins.keymap[k];
    putenvelope(h, kVolEnv, ins.volume);
    putenvelope(h, kPanEnv, ins.panning);
    h[kVolPoints] = static_cast<uint8_t>(ins.volume.points.size());
    h[kPanPoints] = static_cast<uint8_t>(ins.panning.points.size());
    h[kVolSustain] = index(ins.volume.sustain);
    h[kVolLoopStart] = index(ins.volume.loopstart);
    h[kVolLoopEnd] = index(ins.volume.loopend);
    h[kPanSustain] = index(ins.panning.sustain);
    h[kPanLoopStart] = index(ins.panning.loopstart);
    h[kPanLoopEnd] = index(ins.panning.loopend);
    h[kVolType] = envtype(ins.volume);
    h[kPanType] = envtype(ins.panning);
    h[kVibType] = ins.vibtype;
    h[kVibSweep] = ins.vibsweep;
    h[kVibDepth] = ins.vibdepth;
    h[kVibRate] = ins.vibrate;
    bytes::put16le(h + kFadeout, ins.fadeout);
    // 274..295 stay zero: the converter drops 276..277 and moves the rest into the
    // XM header, where a non-zero byte 241 would switch on OpenMPT's MIDI output.
    bytes::put16le(h + kSampleCount, static_cast<uint16_t>(ins.samples.size()));

    // All sample headers come first, then all sample data, both in sample order.
    for (const Sample& s : ins.samples) {
        uint8_t sh[kSampleHeader] = {};
        // The lengths and loop fields are in bytes: two per 16-bit frame.
        bytes::put32le(sh + xm::kSmpLength, static_cast<uint32_t>(2 * s.data.size()));
        bytes::put32le(sh + xm::kSmpLoopStart, 2 * s.loopstart);
        bytes::put32le(sh + xm::kSmpLoopLength, 2 * s.looplength);
        sh[xm::kSmpVolume] = s.volume;
        sh[xm::kSmpFinetune] = static_cast<uint8_t>(s.finetune);
        sh[xm::kSmpType] = static_cast<uint8_t>(kSixteenBit | (s.looplength ? kLoopForward : 0));
        sh[xm::kSmpPan] = s.pan;
        sh[xm::kSmpRelNote] = static_cast<uint8_t>(s.relnote);
        const std::string name = s.name.substr(0, xm::kInsNameLength);
        // FT2 keeps the name's length here; it also keeps this byte clear of 0xAD,
        // which other players take for a compressed sample.
        sh[xm::kSmpReserved] = static_cast<uint8_t>(name.size());
        bytes::puttext(sh + xm::kSmpName, xm::kInsNameLength, name.c_str());
        x.insert(x.end(), sh, sh + kSampleHeader);
    }
    for (const Sample& s : ins.samples) {
        // Each frame is stored as its difference from the one before, in wrapping 16-bit
        // arithmetic; prev starts at 0 again for each sample. Frames 100 and 90 become 100 and
        // 0xFFF6.
        uint16_t prev = 0;
        for (int16_t v : s.data) {
            uint16_t cur = static_cast<uint16_t>(v);
            bytes::put16le(x, static_cast<uint16_t>(cur - prev));
            prev = cur;
        }
    }
    return x;
}

}  // namespace xi
