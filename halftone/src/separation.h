// The built-in colour separation: from an input pixel's darkness or inks to
// the ink amount (0 .. 1) of every plane of the mode. Its rules are the ones
// the public header gives.

#ifndef INKBAND_HALFTONE_SEPARATION_H
#define INKBAND_HALFTONE_SEPARATION_H

#include <array>
#include <span>

#include "diffusion.h"
#include "inkband/halftone.h"

namespace inkband::halftone {

inline constexpr int kMaxPlanes = 5;

class Separation {
public:
    Separation(std::span<const PlaneTarget> planes, const Options& options);

    // Ink amounts 0 .. 1 for each plane, in the targets' order.
    using Inks = std::array<float, kMaxPlanes>;

    // `dark`: 1 - lightness, 0 .. 1.
    void fromGray(float dark, Inks& out) const;
    // Darkness per channel (1 - r, 1 - g, 1 - b), 0 .. 1.
    void fromRgb(float c, float m, float y, Inks& out) const;
    // Ink amounts, 0 .. 1.
    void fromCmyk(float c, float m, float y, float k, Inks& out) const;

    // Separates a line of `width` pixels of `space` at 8 or 16 bits into
    // fixed-point plane values: values[p][x] = round(ink * scale(p)), where
    // scale(p) = (levels - 1) << kLevelShift.
    void line(const void* samples, Space space, int bitsPerSample, uint32_t width,
              std::span<int32_t* const> values) const;

    std::size_t planes() const { return planes_; }
    float scale(std::size_t p) const { return scale_[p]; }

private:
    // Gives black amount `b` to the black planes and limits the total.
    inline void finish(float c, float m, float y, float b, Inks& out) const;

    std::size_t planes_;
    std::array<float, kMaxPlanes> scale_{};
    // Plane values for each 8-bit gray sample.
    std::array<std::array<int32_t, 256>, kMaxPlanes> gray8_{};

    // Plane index of each ink, -1 where the mode has none.
    int c_ = -1, m_ = -1, y_ = -1, bigK_ = -1, smallK_ = -1;
    float inkLimit_;
    float secondBlackUpTo_;
};

}  // namespace inkband::halftone

#endif
