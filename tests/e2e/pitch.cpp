#include "e2e/pitch.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Normalised autocorrelation finds the period to a fraction of a sample: the shortest
// lag that correlates nearly as well as the best, so that a lag of two periods, which
// correlates as well as one, never wins. 0 when nothing correlates clearly.
double roughperiod(const double* w, size_t size, size_t shortest, size_t longest) {
    const size_t n = size - longest - 1;  // every lag up to longest + 1 fits
    std::vector<double> r(longest + 2, 0.0);
    double e0 = 0;
    for (size_t i = 0; i < n; ++i) e0 += w[i] * w[i];
    for (size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
        double c = 0, e1 = 0;
        for (size_t i = 0; i < n; ++i) {
            c += w[i] * w[i + lag];
            e1 += w[i + lag] * w[i + lag];
        }
        r[lag] = e0 > 0 && e1 > 0 ? c / std::sqrt(e0 * e1) : 0;
    }
    double best = 0;
    for (size_t lag = shortest; lag <= longest; ++lag) best = std::max(best, r[lag]);
    if (best < 0.5) return 0;
    for (size_t lag = shortest; lag <= longest; ++lag) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        const double den = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        return lag + (den != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / den : 0);
    }
    return 0;
}

// How much of x one sinusoid of f cycles a sample explains, in a least-squares fit
// weighted by h. Unlike the windowed spectrum's peak, which the mirror image at -f pulls
// off by a cent or more when the window holds only a few periods, the fit's best f is
// the tone's own.
double fit(const std::vector<double>& x, const std::vector<double>& h, double f) {
    double xc = 0, xs = 0, cc = 0, ss = 0, cs = 0;
    const double step = 2 * kPi * f;
    // A rotating phasor: one complex multiply a sample instead of a sine and a cosine.
    const double rc = std::cos(step), rs = std::sin(step);
    double c = 1, s = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double hx = h[i] * x[i];
        xc += hx * c;
        xs += hx * s;
        cc += h[i] * c * c;
        ss += h[i] * s * s;
        cs += h[i] * c * s;
        const double t = c * rc - s * rs;
        s = c * rs + s * rc;
        c = t;
    }
    const double det = cc * ss - cs * cs;
    return det > 0 ? (xc * xc * ss - 2 * xc * xs * cs + xs * xs * cc) / det : 0;
}

}  // namespace

double fundamentalhz(const std::vector<float>& x, int rate, double from, double to, double low, double high) {
    if (rate <= 0 || low <= 0 || high <= low || from < 0 || to <= from) return 0;
    const size_t a = static_cast<size_t>(std::lround(from * rate));
    const size_t b = std::min(x.size(), static_cast<size_t>(std::lround(to * rate)));
    const size_t shortest = std::max<size_t>(2, static_cast<size_t>(std::floor(rate / high)));
    const size_t longest = static_cast<size_t>(std::ceil(rate / low));
    if (b <= a || b - a < 2 * longest + 2) return 0;

    std::vector<double> w(x.begin() + a, x.begin() + b);
    double mean = 0;
    for (double v : w) mean += v;
    mean /= w.size();
    for (double& v : w) v -= mean;

    const double period = roughperiod(w.data(), w.size(), shortest, longest);
    if (period <= 0) return 0;

    // The best-fitting sinusoid near 1/period, to well under a cent. The Hann weights keep
    // the overtones' leakage far below the fundamental's. The rough period may be a few
    // tenths of a percent off (a square's autocorrelation peaks in a point), more than a
    // bin of a long window: a scan in half bins over a quarter tone either side finds the
    // main lobe (two bins either side of the peak), inside which the fit has a single
    // maximum for the search to close in on.
    const size_t n = w.size();
    std::vector<double> h(n);
    for (size_t i = 0; i < n; ++i) h[i] = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / n);
    const double bin = 1.0 / n, rough = 1 / period;
    double centre = rough, top = -1;
    for (double f = rough * 0.97; f <= rough * 1.03; f += bin / 2) {
        const double m = fit(w, h, f);
        if (m > top) top = m, centre = f;
    }
    double lo = centre - bin, hi = centre + bin;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double mc = fit(w, h, c), md = fit(w, h, d);
    while (hi - lo > 1e-7 * lo) {
        if (mc > md) {
            hi = d;
            d = c;
            md = mc;
            c = hi - g * (hi - lo);
            mc = fit(w, h, c);
        } else {
            lo = c;
            c = d;
            mc = md;
            d = lo + g * (hi - lo);
            md = fit(w, h, d);
        }
    }
    return (lo + hi) / 2 * rate;
}

double centsfrom(double hz, double reference) { return 1200 * std::log2(hz / reference); }

}  // namespace testsupport

