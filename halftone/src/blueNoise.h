// A 64 x 64 blue-noise threshold tile, made once per process by the
// void-and-cluster construction (Gaussian filter, sigma 2.5, wrapping
// around), from a fixed seed: the same tile on every run.

#ifndef INKBAND_HALFTONE_BLUENOISE_H
#define INKBAND_HALFTONE_BLUENOISE_H

#include <array>
#include <cstdint>

namespace inkband::halftone {

inline constexpr int kTileSize = 64;

// Ranks 0 .. 4095 centred on zero and scaled to -2048 .. 2047: every value
// once; neighbours in the tile differ strongly, and low values lie far from
// each other, as do high ones.
using BlueNoiseTile = std::array<int16_t, kTileSize * kTileSize>;

const BlueNoiseTile& blueNoiseTile();

}  // namespace inkband::halftone

#endif
