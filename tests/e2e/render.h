// Renders shared by the end-to-end tests that listen to modules, and the level
// measures taken on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kRenderRate = 48000;

// Up to seconds of the module rendered by libopenmpt, mono at kRenderRate; empty when
// it does not load.
std::vector<float> openmptrender(const std::vector<uint8_t>& xm, double seconds);
// The same by libxmp.
std::vector<float> xmprender(const std::vector<uint8_t>& xm, double seconds);

// Both sides of a stereo render, sample by sample.
struct Stereo {
    std::vector<float> left, right;
    bool empty() const { return left.empty(); }
};

// Up to seconds of the module rendered by libopenmpt in stereo at kRenderRate, at full
// stereo separation; empty when it does not load.
Stereo openmptstereo(const std::vector<uint8_t>& xm, double seconds);

// Why FluidSynth cannot render here with the SoundFont sf2 (no fluidsynth on PATH, the
// SoundFont not readable); "" when it can.
std::string fluidsynthmissing(const std::string& sf2);

// FluidSynth's render of the MIDI file through the SoundFont sf2 at kRenderRate, at
// gain 1 with reverb and chorus off (the module has neither), to its last voice's end.
// Empty when fluidsynth fails or writes no WAV file that readwav takes; why says which.
Stereo fluidsynthrender(const std::vector<uint8_t>& midi, const std::string& sf2, std::string* why = nullptr);

// The samples of a WAV file of one or two channels, 16-bit PCM or 32-bit float (one
// channel gives the same samples to both sides); empty for anything else. rate gets the
// sample rate.
Stereo readwav(const std::vector<uint8_t>& wav, int* rate = nullptr);

// Both sides averaged.
std::vector<float> mono(const Stereo& s);

// The RMS level in dB against full scale (1.0) of x at kRenderRate from `from` to `to`
// seconds (clipped to x); -inf when that window is silent or empty.
double rmsdb(const std::vector<float>& x, double from, double to);

}  // namespace testsupport
