// Multi-level error diffusion of a line of every plane.
//
// The method: serpentine Floyd-Steinberg (weights 7, 3, 5, 1 / 16), its
// threshold modulated by a blue-noise tile. Plain Floyd-Steinberg draws
// worms in highlights and shadows and locks into regular textures near
// simple fractions of a level; a blue-noise offset on the threshold breaks
// both up while the diffusion still carries every bit of the error, so the
// tone stays exact and the noise stays high-frequency. It was chosen over
// variable coefficients because it costs one table load per sample outside
// the diffusion's chain and keeps that chain short: the planes diffuse side
// by side in SIMD lanes, well over 150 million samples a second on one
// core. The offset spans +-kModulation of a level at strength 1 where the
// tone is at a level, where worms grow, and an eighth of that halfway
// between two levels, where the plain textures are fine. A pixel prints
// one of the two levels around its value, so that no offset scatters far
// levels into a tone.
//
// Values are ink in fixed point: level l is l << kLevelShift. A value of 0
// (paper white) always prints 0 and a value at the top level always prints
// the top level; neither passes error on, so white paper stays clean beside
// any tone and solid ink stays solid.

#ifndef INKBAND_HALFTONE_DIFFUSION_H
#define INKBAND_HALFTONE_DIFFUSION_H

#include <array>
#include <cstdint>
#include <vector>

#include "blueNoise.h"

namespace inkband::halftone {

inline constexpr int kLevelShift = 12;
inline constexpr int32_t kLevelOne = 1 << kLevelShift;
// Threshold offset at modulation strength 1, in levels.
inline constexpr double kModulation = 0.55;

// The error diffusion of all planes of a mode. Four planes share one SIMD
// register, so that one chain of error from pixel to pixel serves them all.
class Diffuser {
public:
    // levels[p] is plane p's level count (at most 8 planes); `modulation`
    // the strength of the threshold offset.
    Diffuser(const std::vector<int>& levels, uint32_t width, double modulation);

    // Clears the carried error.
    void reset();

    // Where the next line's values go: plane p of pixel x at
    // values()[x * stride() + p], 0 .. (levels - 1) << kLevelShift.
    int32_t* values() { return values_.data(); }
    std::size_t stride() const { return stride_; }

    // Halftones the values of the line into the levels of the first
    // `planes` planes. `line` counts the page's lines and sets the
    // direction.
    void run(uint8_t* const* out, std::size_t planes, uint32_t line);

private:
    uint32_t width_;
    std::size_t planes_;
    std::size_t groups_;
    std::size_t stride_;
    std::vector<int32_t> top_;  // per lane, 0 for lanes without a plane
    // Per pixel and lane: the value of this line.
    std::vector<int32_t> values_;
    // Where lanes without a plane put their levels.
    std::vector<uint8_t> spare_;
    // The blue-noise offset at full weight, by tile row, tile column and
    // lane, each plane at its own place in the tile.
    std::vector<int32_t> bias_;
    // Error for this line and for the next, per cell and lane, with a guard
    // cell at each end.
    std::vector<int32_t> rowA_, rowB_;
    int32_t* current_;
    int32_t* next_;
};

}  // namespace inkband::halftone

#endif
