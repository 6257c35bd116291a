// Small deterministic signal tools for the synthesised sounds.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace bankbuild::synth {
namespace dsp {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoiseRate = 22050;

// xorshift32: the same noise on every run and every machine.
class Noise {
public:
    explicit Noise(uint32_t seed) : s_(seed ? seed : 0x9E3779B9u) {}
    double next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_ / 2147483648.0 - 1.0;
    }

private:
    uint32_t s_;
};

// One-pole filters, enough to colour noise.
class Lowpass {
public:
    Lowpass(double hz, double rate) : k_(hz >= rate / 2 ? 1.0 : 1.0 - std::exp(-2 * kPi * hz / rate)) {}
    double operator()(double x) { return y_ += k_ * (x - y_); }

private:
    double k_, y_ = 0;
};

class Bandpass {
public:
    Bandpass(double lo, double hi, double rate) : hp_(lo, rate), lp1_(hi, rate), lp2_(hi, rate) {}
    double operator()(double x) { return lp2_(lp1_(x - hp_(x))); }

private:
    Lowpass hp_, lp1_, lp2_;
};

inline std::vector<double> render(double seconds, const std::function<double(double t)>& f, double rate = kNoiseRate) {
    std::vector<double> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = f(static_cast<double>(i) / rate);
    return x;
}

// A sine whose frequency moves, for drum heads and chirps.
class Sweep {
public:
    explicit Sweep(double rate = kNoiseRate) : rate_(rate) {}
    double operator()(double hz) {
        phase_ += 2 * kPi * hz / rate_;
        return std::sin(phase_);
    }

private:
    double rate_;
    double phase_ = 0;
};

// Six detuned squares, the usual recipe for a metallic cymbal colour.
inline double metal(double t, double scale) {
    static const double kHz[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double s = 0;
    for (double hz : kHz) s += std::sin(2 * kPi * hz * scale * t) >= 0 ? 1 : -1;
    return s / 6;
}


}  // namespace dsp
}  // namespace bankbuild::synth
