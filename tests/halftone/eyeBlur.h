// The eye at print size: a Gaussian of sigma 1.5 pixels at 600 dpi
// (edges repeated), for the quality checks of the tests and the quality
// benchmark.

#ifndef INKBAND_TESTS_HALFTONE_EYEBLUR_H
#define INKBAND_TESTS_HALFTONE_EYEBLUR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace inkband::halftone::test {

inline std::vector<double> eyeBlur(const std::vector<double>& image, uint32_t width, uint32_t height) {
    constexpr int kReach = 5;
    double kernel[2 * kReach + 1];
    double sum = 0;
    for (int i = -kReach; i <= kReach; ++i) sum += kernel[i + kReach] = std::exp(-i * i / (2 * 1.5 * 1.5));
    for (double& k : kernel) k /= sum;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    auto pass = [&](const std::vector<double>& in, int dx, int dy) {
        std::vector<double> out(in.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double acc = 0;
                for (int i = -kReach; i <= kReach; ++i) {
                    const int xx = std::clamp(x + i * dx, 0, w - 1), yy = std::clamp(y + i * dy, 0, h - 1);
                    acc += kernel[i + kReach] * in[static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)];
                }
                out[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = acc;
            }
        }
        return out;
    };
    return pass(pass(image, 1, 0), 0, 1);
}

}  // namespace inkband::halftone::test

#endif
