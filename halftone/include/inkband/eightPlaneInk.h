// What each level of the eight-plane configuration inks.
//
// The configuration takes four input planes, C M Y k at 8, 8, 8 and 5
// levels, and the module prints each level as a pair of dot-size codes, one
// in each of the ink's two planes (C and C', ...). The ink a pixel gets is
// taken as proportional to the sum of its two codes, the drop volume, and
// the top level of each ink as its solid: a level's density is its code sum
// over the top level's. The halftoner aims at these densities (a patch's
// mean density is its ink), and `inkband render` draws a pixel's two codes
// with them, so that a ramp printed and rendered is the ramp asked for.

#ifndef INKBAND_EIGHTPLANEINK_H
#define INKBAND_EIGHTPLANEINK_H

#include <algorithm>
#include <array>
#include <cstdint>

namespace inkband::halftone {

// The input planes in their order, and their level counts.
inline constexpr std::array<char, 4> kEightPlaneInks{'C', 'M', 'Y', 'k'};
inline constexpr std::array<int, 4> kEightPlaneLevels{8, 8, 8, 5};

// The sum of the two codes the module prints for each level of each input
// plane (levels past a plane's count unused).
inline constexpr std::array<std::array<uint8_t, 8>, 4> kEightPlaneCodeSums{{
    {0, 1, 5, 6, 10, 11, 15, 19},
    {0, 1, 5, 6, 10, 11, 15, 19},
    {0, 1, 5, 6, 10, 11, 13, 16},
    {0, 1, 5, 6, 10, 0, 0, 0},
}};

// Index of an ink among the input planes, -1 for none.
constexpr int eightPlaneIndex(char ink) {
    for (int p = 0; p < 4; ++p) {
        if (kEightPlaneInks[static_cast<std::size_t>(p)] == ink) return p;
    }
    return -1;
}

// What a pixel inks (0 .. 1) whose two codes sum to `codeSum`, on the
// input plane `plane` (0 .. 3).
constexpr double eightPlaneCodeDensity(int plane, int codeSum) {
    const auto& sums = kEightPlaneCodeSums[static_cast<std::size_t>(plane)];
    const int top = sums[static_cast<std::size_t>(kEightPlaneLevels[static_cast<std::size_t>(plane)] - 1)];
    return std::min(1.0, static_cast<double>(codeSum) / top);
}

// What level `level` of `ink` inks (0 .. 1); 0 for an ink or level the
// configuration does not have.
constexpr double eightPlaneDensity(char ink, int level) {
    const int p = eightPlaneIndex(ink);
    if (p < 0 || level < 0 || level >= kEightPlaneLevels[static_cast<std::size_t>(p)]) return 0.0;
    return eightPlaneCodeDensity(p, kEightPlaneCodeSums[static_cast<std::size_t>(p)][static_cast<std::size_t>(level)]);
}

}  // namespace inkband::halftone

#endif
