// Multi-level error diffusion of one plane line.
//
// The method: serpentine Floyd-Steinberg (weights 7, 3, 5, 1 / 16), its
// threshold modulated by a blue-noise tile. Plain Floyd-Steinberg draws
// worms in highlights and shadows and locks into regular textures near
// simple fractions of a level; a small blue-noise offset on the threshold
// breaks both up while the diffusion still carries every bit of the error,
// so the tone stays exact and the noise stays high-frequency. It was chosen
// over variable coefficients because it costs one table load per sample and
// keeps the kernel short enough for 150 million samples a second on one
// core. The strength of the offset follows the tone's place between two
// levels: strongest near a level, where worms grow, weaker in between.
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

// Threshold offset amplitude by the tone's place between two levels, in
// 64 steps of kLevelOne / 64.
using ModulationTable = std::array<int32_t, 64>;
ModulationTable modulationTable(double strength);

class PlaneDiffuser {
public:
    PlaneDiffuser(int levels, uint32_t width, int plane);

    // Clears the carried error.
    void reset();

    // Halftones one line of values 0 .. (levels - 1) << kLevelShift into
    // levels; `line` counts the page's lines and sets the direction.
    void run(const int32_t* values, uint8_t* out, uint32_t line, const ModulationTable& modulation);

private:
    template <int Step>
    void runDirected(const int32_t* values, uint8_t* out, const int16_t* tileRow,
                     const ModulationTable& modulation);

    int top_;
    uint32_t width_;
    int tileX_, tileY_;
    const BlueNoiseTile& tile_;
    // Error for this line and for the next, with one guard cell at each end.
    std::vector<int32_t> rowA_, rowB_;
    int32_t* current_;
    int32_t* next_;
};

}  // namespace inkband::halftone

#endif
