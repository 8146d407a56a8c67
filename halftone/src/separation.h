// The built-in colour separation: from an input pixel's darkness or inks to
// the ink amount (0 .. 1) of every plane of the mode. Its rules are the ones
// the public header gives.

#ifndef INKBAND_HALFTONE_SEPARATION_H
#define INKBAND_HALFTONE_SEPARATION_H

#include <array>
#include <span>
#include <vector>

#include "diffusion.h"
#include "inkband/halftone.h"

namespace inkband::halftone {

inline constexpr int kMaxPlanes = 5;

// The grey level (darkness 0 .. 1) past which black joins C, M and Y in an
// RGB colour: lighter colours, pastels and skin print without black dots.
inline constexpr float kBlackFrom = 0.3f;

// The black of a colour whose grey part is g: none up to kBlackFrom, then
// rising smoothly (its slope starts at 0) to full black at g = 1.
constexpr float blackFor(float g) {
    if (g <= kBlackFrom) return 0.0f;
    const float s = (g - kBlackFrom) / (1.0f - kBlackFrom);
    return s * s;
}

class Separation {
public:
    Separation(std::span<const PlaneTarget> planes, const Options& options);

    // Ink amounts 0 .. 1 for each plane, in the targets' order.
    using Inks = std::array<float, kMaxPlanes>;

    // `dark`: 1 - lightness, 0 .. 1.
    void fromGray(float dark, Inks& out) const;
    // Darkness per channel (1 - r, 1 - g, 1 - b), 0 .. 1.
    void fromRgb(float c, float m, float y, Inks& out) const;
    // 8-bit light samples r, g, b.
    void fromRgb8(const uint8_t* rgb, Inks& out) const;
    // Ink amounts, 0 .. 1.
    void fromCmyk(float c, float m, float y, float k, Inks& out) const;

    // Separates a line of `width` pixels of `space` at 8 or 16 bits into
    // fixed-point plane values: values[x * stride + p] = round(ink *
    // scale(p)), where scale(p) = (levels - 1) << kLevelShift.
    void line(const void* samples, Space space, int bitsPerSample, uint32_t width, int32_t* values,
              std::size_t stride) const;

    std::size_t planes() const { return planes_; }
    // Whether plane values aim at the eight-plane densities, and plane p's
    // value v as its density's.
    bool densities() const { return densities_; }
    int32_t density(std::size_t p, int32_t v) const { return density(densityValues_[p].data(), densityFull_[p], v); }
    float scale(std::size_t p) const { return scale_[p]; }

private:
    void lineLinear(const void* samples, Space space, int bitsPerSample, uint32_t width, int32_t* values,
                    std::size_t stride) const;
    // Gives black amount `b` to the black planes and limits the total.
    void finish(float c, float m, float y, float b, Inks& out) const;

    // The eight-plane configuration's planes aim at their levels'
    // densities: a plane value v (linear in ink) becomes the value between
    // the two levels whose densities hold its ink, looked up by v >> 3.
    void toDensities(int32_t* values, std::size_t stride, uint32_t width) const;
    static int32_t density(const int16_t* table, int32_t full, int32_t v) {
        // White and solid stay as they are (a select, not a branch:
        // photographs cross these often).
        const int32_t looked = table[v >> 3];
        return v > 0 && v < full ? looked : v;
    }
    std::array<int32_t, kMaxPlanes> densityFull_{};
    // Values below 2^15, in 16 bits so that the tables stay in the cache.
    std::array<std::vector<int16_t>, kMaxPlanes> densityValues_{};
    bool densities_ = false;

    std::size_t planes_;
    std::array<float, kMaxPlanes> scale_{};
    // Plane values for each 8-bit gray sample.
    std::array<std::array<int32_t, 256>, kMaxPlanes> gray8_{};
    // 8-bit CMYK into a mode with black and colour: each plane's value by
    // the sample of its channel, while the pixel keeps within the ink limit.
    bool cmyk8Tables_ = false;
    bool cmyk8Wide_ = false;                          // C, M, Y, K in one AVX2 step (Cmyk8::lineWide)
    std::array<int32_t, 4> cmyk8Mul_{}, cmyk8Add_{};  // its tables as products
    bool rgb16Wide_ = false;                          // 16-bit RGB into C, M, Y and a black in AVX2 (Rgb16)
    bool gcr8_ = false;                               // RGB separates by grey component replacement
    std::array<std::array<int32_t, 256>, kMaxPlanes> cmyk8_{};
    std::array<std::size_t, kMaxPlanes> cmyk8Channel_{};
    std::array<int, 3> colourPresent_{};      // 1 where C, M, Y have a plane
    std::array<float, 256> blackTotal8_{};    // ink of the black planes, in 1/255
    std::array<int32_t, 256> colourRoom8_{};  // by K: colour samples' sum within the limit
    // RGB by the lightest channel L of a pixel: its black, and
    // 1 / (255 (1 - black)).
    std::array<float, 256> black8_{}, lightScale8_{};
    friend struct Cmyk8;
    // 8-bit RGB into C, M, Y and black, by the lightest channel (Rgb8).
    bool rgb8Tables_ = false;
    std::array<std::array<float, 256>, kMaxPlanes> rgbMul8_{};
    std::array<std::array<int32_t, 256>, kMaxPlanes> rgbBlack8_{};
    std::array<float, 256> rgbLimitSum8_{};
    std::array<std::array<float, 4>, 256> rgbAdd4_{}, rgbMul4_{};
    friend struct Rgb8;
    friend struct Rgb16;

    // Plane index of each ink, -1 where the mode has none.
    int c_ = -1, m_ = -1, y_ = -1, bigK_ = -1, smallK_ = -1;
    float inkLimit_;
    float secondBlackUpTo_;
    float secondBlackSpread_;  // 1 / (1 - secondBlackUpTo_)
};

}  // namespace inkband::halftone

#endif
