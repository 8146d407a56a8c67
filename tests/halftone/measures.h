// What a person sees in a halftoned patch, measured: the pattern that
// repeats (the blurred patch correlated with itself shifted) and a plain
// textbook Floyd-Steinberg to compare with.
// Shared by the tests and the quality benchmark.

#ifndef INKBAND_TESTS_HALFTONE_MEASURES_H
#define INKBAND_TESTS_HALFTONE_MEASURES_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "eyeBlur.h"

namespace inkband::halftone::test {

// In-place radix-2 FFT (size a power of two); `inverse` leaves the result
// unscaled.
inline void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The largest normalised correlation of the blurred image (eye blur,
// margins of `margin` pixels cut off) with itself shifted sideways or
// down by `from` .. `to` pixels. A patch without variance after the blur
// (a solid, or a texture too fine to survive it) has none: 0.
inline double largestShiftCorrelation(const std::vector<double>& image, uint32_t width, uint32_t height, int from,
                                      int to, uint32_t margin = 16, int* where = nullptr) {
    const std::vector<double> blurred = eyeBlur(image, width, height);
    const uint32_t w = width - 2 * margin, h = height - 2 * margin;
    std::vector<double> a(std::size_t{w} * h);
    double mean = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            mean += a[std::size_t{y} * w + x] = blurred[std::size_t{y + margin} * width + x + margin];
        }
    }
    mean /= static_cast<double>(a.size());
    double variance = 0;
    for (double& v : a) {
        v -= mean;
        variance += v * v;
    }
    variance /= static_cast<double>(a.size());
    // Below this the blurred patch is flat to the eye (a spread of 1/1000
    // of full ink).
    if (variance < 1e-6) return 0;
    double largest = -1;
    // Sums of products at every lag along rows (sideways) and columns (down).
    for (int direction = 0; direction < 2; ++direction) {
        const uint32_t lines = direction == 0 ? h : w, length = direction == 0 ? w : h;
        std::size_t n = 1;
        while (n < 2 * length) n <<= 1;
        std::vector<double> sums(length, 0.0);
        std::vector<std::complex<double>> buffer(n);
        auto at = [&](uint32_t l, uint32_t i) {
            if (l >= lines) return 0.0;
            return direction == 0 ? a[std::size_t{l} * w + i] : a[std::size_t{i} * w + l];
        };
        // Two lines at once, one the real part and one the imaginary: the
        // sum of their power spectra is (|Z(k)|^2 + |Z(n-k)|^2) / 2.
        std::vector<std::complex<double>> power(n);
        for (uint32_t l = 0; l < lines; l += 2) {
            std::fill(buffer.begin(), buffer.end(), 0.0);
            for (uint32_t i = 0; i < length; ++i) buffer[i] = {at(l, i), at(l + 1, i)};
            fft(buffer, false);
            for (std::size_t k = 0; k < n; ++k) power[k] = (std::norm(buffer[k]) + std::norm(buffer[(n - k) % n])) / 2;
            fft(power, true);
            for (uint32_t s = 0; s < length; ++s) sums[s] += power[s].real() / static_cast<double>(n);
        }
        for (int s = from; s <= to && s < static_cast<int>(length); ++s) {
            const double pairs = static_cast<double>(lines) * (length - static_cast<uint32_t>(s));
            const double r = sums[static_cast<std::size_t>(s)] / (pairs * variance);
            if (r > largest) {
                largest = r;
                // Where: the shift, negative for one down.
                if (where) *where = direction == 0 ? s : -s;
            }
        }
    }
    return largest;
}

// Textbook Floyd-Steinberg: raster order, the nearest of `levels` levels,
// weights 7, 3, 5, 1 / 16, error past the page's edges lost. `density[l]`
// is what level l inks (0 .. 1; empty: l / (levels - 1)); the result is in
// ink.
inline std::vector<double> textbookFloydSteinberg(const std::vector<double>& ink, uint32_t width, uint32_t height,
                                                  int levels, const std::vector<double>& density = {}) {
    std::vector<double> d = density;
    if (d.empty()) {
        for (int l = 0; l < levels; ++l) d.push_back(static_cast<double>(l) / (levels - 1));
    }
    std::vector<double> work = ink, out(ink.size());
    const int w = static_cast<int>(width);
    for (uint32_t y = 0; y < height; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t{y} * width + static_cast<std::size_t>(x);
            const double v = work[i];
            double best = d[0];
            for (double level : d) {
                if (std::abs(level - v) < std::abs(best - v)) best = level;
            }
            out[i] = best;
            const double e = v - best;
            if (x + 1 < w) work[i + 1] += e * 7 / 16;
            if (y + 1 < height) {
                if (x > 0) work[i + width - 1] += e * 3 / 16;
                work[i + width] += e * 5 / 16;
                if (x + 1 < w) work[i + width + 1] += e * 1 / 16;
            }
        }
    }
    return out;
}

inline double blurredRmsError(const std::vector<double>& printed, const std::vector<double>& blurredTarget,
                              uint32_t width, uint32_t height) {
    const std::vector<double> b = eyeBlur(printed, width, height);
    double sum = 0;
    for (std::size_t i = 0; i < b.size(); ++i) sum += (b[i] - blurredTarget[i]) * (b[i] - blurredTarget[i]);
    return std::sqrt(sum / static_cast<double>(b.size()));
}

}  // namespace inkband::halftone::test

#endif
