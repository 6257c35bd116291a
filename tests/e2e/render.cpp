/*
 * Turns test inputs into float samples at kRenderRate. XM modules are rendered in memory through
 * libopenmpt (mono or stereo) and libxmp (mono). MIDI goes through the fluidsynth program: the
 * file is written to a scratch directory, rendered there, and the resulting WAV is parsed back
 * into two channels. Helpers mix stereo down to mono and measure a window's RMS level in dB. Every
 * renderer returns an empty result when it cannot load or run.
 */
#include "e2e/render.h"

#include <libopenmpt/libopenmpt.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "support/midibuilder.h"
#include "support/run.h"

namespace testsupport {

namespace {

// Returns null when libopenmpt cannot parse the bytes. Callers must destroy any module it returns.
openmpt_module* load(const std::vector<uint8_t>& xm) {
    openmpt_module* mod = openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr);
    // Stereo separation is a player setting; the default may not be full in every version.
    if (mod) openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
    return mod;
}

}  // namespace

// Sizes the output for the requested time and reads until it is full or the library yields nothing
// more. It then trims to what was read, so a song that ends after half the time returns half as
// many samples.
std::vector<float> openmptrender(const std::vector<uint8_t>& xm, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * kRenderRate));
    openmpt_module* mod = load(xm);
    if (!mod) return {};
    size_t got = 0;
    while (got < out.size()) {
        size_t n = openmpt_module_read_float_mono(mod, kRenderRate, out.size() - got, out.data() + got);
        if (n == 0) break;
        got += n;
    }
    openmpt_module_destroy(mod);
    out.resize(got);
    return out;
}

// Whole 4800-sample buffers are appended, so the result can exceed seconds × kRenderRate by up to
// 4799 samples. Int16 samples are scaled by 1/32768 into [-1, 1). Each cleanup call runs only when
// the step it undoes succeeded.
std::vector<float> xmprender(const std::vector<uint8_t>& xm, double seconds) {
    std::vector<float> out;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())) == 0) {
        if (xmp_start_player(ctx, kRenderRate, XMP_FORMAT_MONO) == 0) {
            std::vector<int16_t> buf(4800);
            // xmp_play_buffer takes its size in bytes, hence the sizeof factor. A nonzero return
            // ends the loop.
            while (out.size() < seconds * kRenderRate &&
                   xmp_play_buffer(ctx, buf.data(), static_cast<int>(buf.size() * sizeof(int16_t)), 1) == 0)
                for (int16_t v : buf) out.push_back(v / 32768.0f);
            xmp_end_player(ctx);
        }
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return out;
}

// Same reading loop as openmptrender into planar left and right buffers; both are trimmed to the
// same frame count.
Stereo openmptstereo(const std::vector<uint8_t>& xm, double seconds) {
    Stereo s;
    s.left.resize(static_cast<size_t>(seconds * kRenderRate));
    s.right.resize(s.left.size());
    openmpt_module* mod = load(xm);
    if (!mod) return {};
    size_t got = 0;
    while (got < s.left.size()) {
        size_t n = openmpt_module_read_float_stereo(mod, kRenderRate, s.left.size() - got, s.left.data() + got,
                                                    s.right.data() + got);
        if (n == 0) break;
        got += n;
    }
    openmpt_module_destroy(mod);
    s.left.resize(got);
    s.right.resize(got);
    return s;
}

// An empty string means both the program and the SoundFont are available; otherwise the reason to
// skip.
std::string fluidsynthmissing(const std::string& sf2) {
    if (!onpath("fluidsynth")) return "fluidsynth is not installed";
    if (access(sf2.c_str(), R_OK) != 0) return sf2 + " is not installed";
    return "";
}

Stereo fluidsynthrender(const std::vector<uint8_t>& midi, const std::string& sf2, std::string* why) {
    std::string ignored;
    // With no why, reasons go to a local string, so the code below can assign them
    // unconditionally.
    std::string& reason = why ? *why : ignored;
    reason = fluidsynthmissing(sf2);
    if (!reason.empty()) return {};
    Scratch dir("fluidsynth");
    if (!writefile(dir.path("song.mid"), midi)) {
        reason = "cannot write " + dir.path("song.mid");
        return {};
    }
    RunOptions o;
    // Renders without a shell or MIDI input, quietly, with reverb and chorus off and a gain of 1.
    // The output is a float WAV at kRenderRate written by fast render to song.wav.
    o.args = {"-ni", "-q",
              "-R",  "0",
              "-C",  "0",
              "-g",  "1",
              "-r",  std::to_string(kRenderRate),
              "-O",  "float",
              "-T",  "wav",
              "-F",  dir.path("song.wav"),
              sf2,   dir.path("song.mid")};
    RunResult r = runprogram(findonpath("fluidsynth"), dir.dir, "", o);
    if (r.status != 0) {
        reason = "fluidsynth ended with status " + std::to_string(r.status) + ": " + r.err;
        return {};
    }
    int rate = 0;
    Stereo s = readwav(readfile(dir.path("song.wav")), &rate);
    // A WAV file at any other rate is refused, so callers can index samples by kRenderRate.
    if (s.empty() || rate != kRenderRate) {
        reason = "fluidsynth wrote no WAV file of " + std::to_string(kRenderRate) + " Hz";
        return {};
    }
    return s;
}

// Accepts only 16-bit PCM (format 1) or 32-bit float (format 3) with one or two channels. It
// returns at the first data chunk, so a data chunk before fmt fails with format 0.
Stereo readwav(const std::vector<uint8_t>& wav, int* rate) {
    bytes::Reader r(wav.data(), wav.size());
    char riff[4], wave[4];
    r.copy(riff, 4);
    r.u32le();
    r.copy(wave, 4);
    if (!r.ok() || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(wave, "WAVE", 4) != 0) return {};
    int format = 0, channels = 0, bits = 0;
    while (r.remaining() >= 8) {
        char id[4];
        r.copy(id, 4);
        const uint32_t len = r.u32le();
        // The body is clamped to what remains, so a truncated last chunk still yields its whole
        // frames.
        bytes::Reader chunk = r.sub(std::min<size_t>(len, r.remaining()));
        // An odd-length chunk is followed by a pad byte that is not counted in its length.
        if (len & 1) r.skip(1);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            format = chunk.u16le();
            channels = chunk.u16le();
            const uint32_t hz = chunk.u32le();
            if (rate) *rate = static_cast<int>(hz);
            chunk.skip(6);  // byte rate, block align
            bits = chunk.u16le();
            if (!chunk.ok()) return {};
        } else if (std::memcmp(id, "data", 4) == 0) {
            const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
            if ((!pcm16 && !float32) || channels < 1 || channels > 2) return {};
            Stereo s;
            // For example, stereo float is 2 × 4 = 8 bytes a frame. A partial frame at the end is
            // dropped.
            const size_t frame = static_cast<size_t>(channels) * (bits / 8);
            while (chunk.remaining() >= frame) {
                float v[2];
                for (int c = 0; c < channels; ++c) {
                    if (pcm16) {
                        v[c] = static_cast<int16_t>(chunk.u16le()) / 32768.0f;
                    } else {
                        const uint32_t u = chunk.u32le();
                        std::memcpy(&v[c], &u, sizeof v[c]);
                    }
                }
                s.left.push_back(v[0]);
                // For mono files channels − 1 is 0, so both sides get the same sample.
                s.right.push_back(v[channels - 1]);
            }
            return s;
        }
    }
    return {};
}

std::vector<float> mono(const Stereo& s) {
    std::vector<float> m(s.left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (s.left[i] + s.right[i]);
    return m;
}

// The window is clamped to the samples present. The result is 10·log10 of the mean square: a
// constant 0.5 gives 0.25, or about −6.02 dB. An empty or silent window gives −infinity.
double rmsdb(const std::vector<float>& x, double from, double to) {
    const size_t a = static_cast<size_t>(std::max(0.0, from) * kRenderRate);
    const size_t b = std::min(x.size(), static_cast<size_t>(std::max(0.0, to) * kRenderRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
    if (b <= a || sum <= 0) return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(sum / double(b - a));
}

}  // namespace testsupport
