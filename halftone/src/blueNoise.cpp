#include "blueNoise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace inkband::halftone {

namespace {

constexpr int N = kTileSize;
constexpr int kArea = N * N;
// The filter reaches 3.2 sigma; beyond that its weight is below 1e-2.
constexpr int kReach = 8;
constexpr double kSigma = 2.5;

struct Pattern {
    std::vector<uint8_t> dot = std::vector<uint8_t>(kArea, 0);
    std::vector<double> energy = std::vector<double>(kArea, 0.0);
    std::array<double, (2 * kReach + 1) * (2 * kReach + 1)> kernel{};

    Pattern() {
        for (int dy = -kReach; dy <= kReach; ++dy) {
            for (int dx = -kReach; dx <= kReach; ++dx) {
                kernel[static_cast<std::size_t>((dy + kReach) * (2 * kReach + 1) + dx + kReach)] =
                    std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma));
            }
        }
    }

    void flip(int at) {
        const double sign = dot[static_cast<std::size_t>(at)] ? -1.0 : 1.0;
        dot[static_cast<std::size_t>(at)] ^= 1;
        const int x0 = at % N, y0 = at / N;
        for (int dy = -kReach; dy <= kReach; ++dy) {
            const int y = (y0 + dy + N) % N;
            for (int dx = -kReach; dx <= kReach; ++dx) {
                const int x = (x0 + dx + N) % N;
                energy[static_cast<std::size_t>(y * N + x)] +=
                    sign * kernel[static_cast<std::size_t>((dy + kReach) * (2 * kReach + 1) + dx + kReach)];
            }
        }
    }

    // The dot in the densest cluster (withDot) or the emptiest void.
    int extreme(bool withDot) const {
        int best = -1;
        for (int i = 0; i < kArea; ++i) {
            if ((dot[static_cast<std::size_t>(i)] != 0) != withDot) continue;
            if (best < 0 || (withDot ? energy[static_cast<std::size_t>(i)] > energy[static_cast<std::size_t>(best)]
                                     : energy[static_cast<std::size_t>(i)] < energy[static_cast<std::size_t>(best)])) {
                best = i;
            }
        }
        return best;
    }
};

BlueNoiseTile makeTile() {
    // Initial pattern: a tenth of the cells from a fixed linear congruential
    // sequence, then relaxed until moving the densest dot into the emptiest
    // void changes nothing.
    Pattern start;
    uint32_t seed = 12345;
    int ones = 0;
    while (ones < kArea / 10) {
        seed = seed * 1664525u + 1013904223u;
        const int at = static_cast<int>((seed >> 8) % kArea);
        if (!start.dot[static_cast<std::size_t>(at)]) {
            start.flip(at);
            ++ones;
        }
    }
    for (int guard = 0; guard < kArea; ++guard) {
        const int cluster = start.extreme(true);
        start.flip(cluster);
        const int voidAt = start.extreme(false);
        if (voidAt == cluster) {
            start.flip(cluster);
            break;
        }
        start.flip(voidAt);
    }

    std::vector<int> rank(kArea, -1);
    // Ranks below the initial count: remove the densest dot, one by one.
    Pattern shrink = start;
    for (int r = ones - 1; r >= 0; --r) {
        const int at = shrink.extreme(true);
        rank[static_cast<std::size_t>(at)] = r;
        shrink.flip(at);
    }
    // Ranks above it: fill the emptiest void, one by one.
    Pattern grow = start;
    for (int r = ones; r < kArea; ++r) {
        const int at = grow.extreme(false);
        rank[static_cast<std::size_t>(at)] = r;
        grow.flip(at);
    }

    BlueNoiseTile tile{};
    for (int i = 0; i < kArea; ++i) {
        tile[static_cast<std::size_t>(i)] = static_cast<int16_t>(rank[static_cast<std::size_t>(i)] - kArea / 2);
    }
    return tile;
}

}  // namespace

const BlueNoiseTile& blueNoiseTile() {
    static const BlueNoiseTile tile = makeTile();
    return tile;
}

}  // namespace inkband::halftone
