#include "separation.h"

#include "inkband/eightPlaneInk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#define INKBAND_WIDE_CMYK8 1
#include <immintrin.h>
#else
#define INKBAND_WIDE_CMYK8 0
#endif

// The per-pixel steps belong inside the line loops.
#if defined(__GNUC__)
#define INKBAND_INLINE [[gnu::always_inline]] inline
#define INKBAND_AVX2_LAMBDA __attribute__((always_inline, target("avx2")))
#else
#define INKBAND_INLINE inline
#endif

namespace inkband::halftone {

namespace {

constexpr std::array<float, 256> darkTable() {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = 1.0f - static_cast<float>(v) / 255.0f;
    return t;
}

constexpr std::array<float, 256> kDark8 = darkTable();

// v / 255 for each 8-bit sample v, the same floats as the division.
constexpr std::array<float, 256> inkTable() {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<float>(v) / 255.0f;
    return t;
}

constexpr std::array<float, 256> kInk8 = inkTable();

// `scale` is the plane's top level in fixed point. With 5 levels it is 4 * 4096 = 16384, so ink
// 0.5 gives 8192, exactly level 2. Ink above 1 is cut to the top level.
int32_t fixedPoint(float ink, float scale) {
    // Clamped as an integer, without branches: a negative value's sign
    // bits clear it.
    const auto v = static_cast<int32_t>(ink * scale + 0.5f);
    return std::min(v & ~(v >> 31), static_cast<int32_t>(scale));
}

// Finds mul and add with (v * mul + add) >> 16 == table[v] for every v,
// the products within 31 bits; false when there are none.
bool linearFit(const std::array<int32_t, 256>& table, int32_t& mul, int32_t& add) {
    const double slope = (table[255] - table[0]) / 255.0 * 65536.0;
    for (int64_t m = static_cast<int64_t>(slope) - 2; m <= static_cast<int64_t>(slope) + 2; ++m) {
        // The adds that keep every v's product in its value's interval.
        int64_t low = INT64_MIN, high = INT64_MAX;
        for (int64_t v = 0; v < 256; ++v) {
            const int64_t t = table[static_cast<std::size_t>(v)];
            low = std::max(low, t * 65536 - v * m);
            high = std::min(high, (t + 1) * 65536 - 1 - v * m);
        }
        if (m >= 0 && low <= high && low >= 0 && 255 * m + low <= INT32_MAX) {
            mul = static_cast<int32_t>(m);
            add = static_cast<int32_t>(low);
            return true;
        }
    }
    return false;
}

}  // namespace

Separation::Separation(std::span<const PlaneTarget> planes, const Options& options)
    : planes_(planes.size()),
      inkLimit_(static_cast<float>(options.inkLimit)),
      secondBlackUpTo_(static_cast<float>(options.secondBlackUpTo)),
      secondBlackSpread_(options.secondBlackUpTo < 1.0 ? static_cast<float>(1.0 / (1.0 - options.secondBlackUpTo))
                                                       : 0.0f) {
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const int index = static_cast<int>(p);
        scale_[p] = static_cast<float>((planes[p].levels - 1) * kLevelOne);
        switch (planes[p].ink) {
            case 'C': c_ = index; break;
            case 'M': m_ = index; break;
            case 'Y': y_ = index; break;
            case 'K': bigK_ = index; break;
            case 'k': smallK_ = index; break;
            default: break;
        }
    }
    densities_ = planes.size() == kEightPlaneInks.size();
    for (std::size_t p = 0; p < planes.size() && densities_; ++p) {
        densities_ = planes[p].ink == kEightPlaneInks[p] && planes[p].levels == kEightPlaneLevels[p];
    }
    for (std::size_t p = 0; densities_ && p < planes_; ++p) {
        const int levels = planes[p].levels;
        const int32_t full = (levels - 1) * kLevelOne;
        std::vector<int16_t>& table = densityValues_[p];
        table.resize(static_cast<std::size_t>(full >> 3) + 1);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double ink = std::min(1.0, (static_cast<double>(i) * 8 + 4) / full);
            int l = 0;
            while (l + 2 < levels && eightPlaneDensity(planes[p].ink, l + 1) <= ink) ++l;
            const double lo = eightPlaneDensity(planes[p].ink, l), hi = eightPlaneDensity(planes[p].ink, l + 1);
            const double at = l + std::clamp((ink - lo) / (hi - lo), 0.0, 1.0);
            densityFull_[p] = full;
            table[i] =
                static_cast<int16_t>(std::clamp(static_cast<int32_t>(at * kLevelOne + 0.5), int32_t{1}, full - 1));
        }
    }
    for (int light = 1; light < 256; ++light) {
        const float k = blackFor(kDark8[static_cast<std::size_t>(light)]);
        black8_[static_cast<std::size_t>(light)] = k;
        lightScale8_[static_cast<std::size_t>(light)] = 1.0f / (255.0f * (1.0f - k));
    }
    rgb8Tables_ = c_ >= 0 && m_ >= 0 && y_ >= 0 && (bigK_ >= 0 || smallK_ >= 0) && planes_ >= 4;
    for (int light = 1; rgb8Tables_ && light < 256; ++light) {
        const auto l = static_cast<std::size_t>(light);
        // The black planes' inks of a grey of this lightness.
        Inks black{};
        finish(0.0f, 0.0f, 0.0f, black8_[l], black);
        float blackInk = 0.0f;
        for (std::size_t p = 0; p < planes_; ++p) {
            const char ink = planes[p].ink;
            if (ink == 'K' || ink == 'k') {
                rgbBlack8_[p][l] = fixedPoint(black[p], scale_[p]);
                blackInk += black[p];
            } else {
                rgbMul8_[p][l] = scale_[p] * lightScale8_[l];
            }
        }
        // The first four planes as one vector, where they are C, M, Y and
        // a black: value = add - sample * mul, 0 for black's sample.
        for (std::size_t p = 0; p < 4; ++p) {
            const bool black = planes[p].ink == 'K' || planes[p].ink == 'k';
            rgbAdd4_[l][p] = black ? static_cast<float>(rgbBlack8_[p][l]) : scale_[p];
            rgbMul4_[l][p] = black ? 0.0f : rgbMul8_[p][l];
        }
        // The colour inks sum to 3 - (r + g + b) * lightScale8_: past the
        // limit below this sum of the samples.
        rgbLimitSum8_[l] = (3.0f - (inkLimit_ - blackInk)) / lightScale8_[l];
    }
    Inks inks{};
    for (int v = 0; v < 256; ++v) {
        fromGray(1.0f - static_cast<float>(v) / 255.0f, inks);
        for (std::size_t p = 0; p < planes_; ++p)
            gray8_[p][static_cast<std::size_t>(v)] = fixedPoint(inks[p], scale_[p]);
    }
    const bool hasBlack = bigK_ >= 0 || smallK_ >= 0;
    gcr8_ = hasBlack && (c_ >= 0 || m_ >= 0 || y_ >= 0);
    cmyk8Tables_ = hasBlack && (c_ >= 0 || m_ >= 0 || y_ >= 0);
    colourPresent_ = {c_ >= 0, m_ >= 0, y_ >= 0};
    for (std::size_t p = 0; p < planes_; ++p) {
        const char ink = planes[p].ink;
        cmyk8Channel_[p] = ink == 'C' ? 0 : ink == 'M' ? 1 : ink == 'Y' ? 2 : 3;
    }
    for (int v = 0; v < 256; ++v) {
        const float ink = static_cast<float>(v) / 255.0f;
        // One ink alone is always within the limit.
        finish(ink, ink, ink, ink, inks);
        float black = 0.0f;
        for (std::size_t p = 0; p < planes_; ++p) {
            const auto s = static_cast<std::size_t>(v);
            if (cmyk8Channel_[p] == 3) {
                black += inks[p];
                cmyk8_[p][s] = fixedPoint(inks[p], scale_[p]);
            } else {
                cmyk8_[p][s] = fixedPoint(ink, scale_[p]);
            }
        }
        blackTotal8_[static_cast<std::size_t>(v)] = black * 255.0f;
    }
    // The largest sum of the colour samples that the black of each sample
    // leaves within the limit, in the same floats as the test itself.
    const float limit8 = inkLimit_ * 255.0f;
    for (std::size_t k = 0; k < 256; ++k) {
        colourRoom8_[k] = -1;
        for (int sum = 0; sum <= 3 * 255; ++sum) {
            if (static_cast<float>(sum) + blackTotal8_[k] <= limit8) colourRoom8_[k] = sum;
        }
    }
#if INKBAND_WIDE_CMYK8
    // C, M, Y and K, one black: the line's vector steps, where the
    // processor has AVX2.
    cmyk8Wide_ = cmyk8Tables_ && planes_ == 4 && c_ == 0 && m_ == 1 && y_ == 2 && bigK_ == 3 && smallK_ < 0 &&
                 __builtin_cpu_supports("avx2") != 0;
    // Its steps take each plane's table as (sample * mul + add) >> 16, and
    // the room K leaves as the room of no K less K; where a table or the
    // room is not so (checked for every sample), the scalar steps run.
    for (std::size_t p = 0; cmyk8Wide_ && p < 4; ++p) cmyk8Wide_ = linearFit(cmyk8_[p], cmyk8Mul_[p], cmyk8Add_[p]);
    for (std::size_t k = 0; cmyk8Wide_ && k < 256; ++k)
        cmyk8Wide_ = colourRoom8_[k] == colourRoom8_[0] - static_cast<int32_t>(k);
    // 16-bit RGB into C, M, Y and one black, likewise.
    rgb16Wide_ = planes_ == 4 && c_ == 0 && m_ == 1 && y_ == 2 &&
                 ((bigK_ == 3 && smallK_ < 0) || (smallK_ == 3 && bigK_ < 0)) && __builtin_cpu_supports("avx2") != 0;
#endif
}

// Black is kept whole and the colours share what the limit leaves. With limit 2.0, K at 0.8 and
// three colours at 0.8, the colours sum to 2.4 and are scaled by 1.2 / 2.4 = 0.5, to 0.4 each.
// Inks without a plane do not count towards the sum.
INKBAND_INLINE void Separation::finish(float c, float m, float y, float b, Inks& out) const {
    out.fill(0.0f);
    float bigK = b, smallK = 0.0f;
    if (smallK_ >= 0 && bigK_ >= 0) {
        // k alone up to the split; beyond it k stays and K covers the part of
        // the grey that k leaves: 1 - (1 - K)(1 - k) = b.
        smallK = std::min(b, secondBlackUpTo_);
        // With the split at 0.5 and b = 0.75, k is 0.5 and K is 0.25 * 2 = 0.5, and 1 - 0.5 * 0.5
        // gives 0.75 again. Below the split the difference is negative and K stays 0.
        bigK = std::max(0.0f, (b - secondBlackUpTo_) * secondBlackSpread_);
    } else if (smallK_ >= 0) {
        smallK = b;
        bigK = 0.0f;
    }
    const float black = (bigK_ >= 0 ? bigK : 0.0f) + (smallK_ >= 0 ? smallK : 0.0f);
    const float colour = (c_ >= 0 ? c : 0.0f) + (m_ >= 0 ? m : 0.0f) + (y_ >= 0 ? y : 0.0f);
    // The second test keeps the division below from meeting a zero sum. Black that exceeds the
    // limit alone is not reduced; it takes the colours to 0.
    if (black + colour > inkLimit_ && colour > 0.0f) {
        const float scale = std::max(0.0f, inkLimit_ - black) / colour;
        c *= scale;
        m *= scale;
        y *= scale;
    }
    if (c_ >= 0) out[static_cast<std::size_t>(c_)] = c;
    if (m_ >= 0) out[static_cast<std::size_t>(m_)] = m;
    if (y_ >= 0) out[static_cast<std::size_t>(y_)] = y;
    if (bigK_ >= 0) out[static_cast<std::size_t>(bigK_)] = bigK;
    if (smallK_ >= 0) out[static_cast<std::size_t>(smallK_)] = smallK;
}

// `dark` is 0 for white and 1 for black. Equal colours make the grey when the mode has no black;
// otherwise the colour planes stay empty.
INKBAND_INLINE void Separation::fromGray(float dark, Inks& out) const {
    if (bigK_ < 0 && smallK_ < 0) {
        finish(dark, dark, dark, 0.0f, out);
    } else {
        finish(0.0f, 0.0f, 0.0f, dark, out);
    }
}

INKBAND_INLINE void Separation::fromRgb(float c, float m, float y, Inks& out) const {
    const bool hasColour = c_ >= 0 || m_ >= 0 || y_ >= 0;
    if (bigK_ < 0 && smallK_ < 0) {
        finish(c, m, y, 0.0f, out);
        return;
    }
    if (!hasColour) {
        // Black only: the darkness a reader sees, by the luma weights.
        finish(0.0f, 0.0f, 0.0f, 0.299f * c + 0.587f * m + 0.114f * y, out);
        return;
    }
    // Grey component replacement along a curve: the grey part g of a colour
    // prints with black only past kBlackFrom, as blackFor(g); C, M and Y
    // print the rest. Coverage multiplies, so each colour ink covers what
    // black leaves of its channel: 1 - (1 - K)(1 - c') = c.
    const float g = std::min({c, m, y});
    if (g >= 1.0f) {
        finish(0.0f, 0.0f, 0.0f, 1.0f, out);
        return;
    }
    const float k = blackFor(g);
    const float rest = 1.0f / (1.0f - k);
    finish((c - k) * rest, (m - k) * rest, (y - k) * rest, k, out);
}

INKBAND_INLINE void Separation::fromRgb8(const uint8_t* rgb, Inks& out) const {
    if (!gcr8_) {
        fromRgb(kDark8[rgb[0]], kDark8[rgb[1]], kDark8[rgb[2]], out);
        return;
    }
    // The same separation in whole samples: the lightest channel sets the
    // grey, and c' = 1 - r / (255 (1 - K)) takes its divisor from a table.
    const uint8_t light = std::max({rgb[0], rgb[1], rgb[2]});
    if (light == 0) {
        finish(0.0f, 0.0f, 0.0f, 1.0f, out);
        return;
    }
    const float rest = lightScale8_[light];
    finish(1.0f - static_cast<float>(rgb[0]) * rest, 1.0f - static_cast<float>(rgb[1]) * rest,
           1.0f - static_cast<float>(rgb[2]) * rest, black8_[light], out);
}

INKBAND_INLINE void Separation::fromCmyk(float c, float m, float y, float k, Inks& out) const {
    const bool hasBlack = bigK_ >= 0 || smallK_ >= 0;
    const bool hasColour = c_ >= 0 || m_ >= 0 || y_ >= 0;
    if (!hasBlack) {
        // Black printed as the three colours over each other.
        finish(1.0f - (1.0f - c) * (1.0f - k), 1.0f - (1.0f - m) * (1.0f - k), 1.0f - (1.0f - y) * (1.0f - k), 0.0f,
               out);
    } else if (!hasColour) {
        const float r = (1.0f - c) * (1.0f - k), g = (1.0f - m) * (1.0f - k), b = (1.0f - y) * (1.0f - k);
        finish(0.0f, 0.0f, 0.0f, 1.0f - (0.299f * r + 0.587f * g + 0.114f * b), out);
    } else {
        finish(c, m, y, k, out);
    }
}

namespace {

template <typename Sample>
Sample sampleAt(const void* samples, std::size_t i) {
    // Lines need not be aligned for their sample type.
    Sample s;
    std::memcpy(&s, static_cast<const unsigned char*>(samples) + i * sizeof(Sample), sizeof(Sample));
    return s;
}

// `Dense`: the eight-plane densities taken as each value is stored.
template <typename Sample, Space S, std::size_t Planes, bool Dense = false>
void separateLine(const Separation& sep, const void* samples, uint32_t width, int32_t* values, std::size_t stride) {
    constexpr float kUnit = 1.0f / static_cast<float>(sizeof(Sample) == 1 ? 255 : 65535);
    std::array<float, Planes> scale{};
    for (std::size_t p = 0; p < Planes; ++p) scale[p] = sep.scale(p);
    Separation::Inks inks{};
    for (uint32_t x = 0; x < width; ++x) {
        if constexpr (S == Space::Gray) {
            sep.fromGray(1.0f - static_cast<float>(sampleAt<Sample>(samples, x)) * kUnit, inks);
        } else if constexpr (S == Space::RGB && sizeof(Sample) == 1) {
            sep.fromRgb8(static_cast<const uint8_t*>(samples) + std::size_t{x} * 3, inks);
        } else if constexpr (S == Space::RGB) {
            const std::size_t i = std::size_t{x} * 3;
            sep.fromRgb(1.0f - static_cast<float>(sampleAt<Sample>(samples, i)) * kUnit,
                        1.0f - static_cast<float>(sampleAt<Sample>(samples, i + 1)) * kUnit,
                        1.0f - static_cast<float>(sampleAt<Sample>(samples, i + 2)) * kUnit, inks);
        } else {
            const std::size_t i = std::size_t{x} * 4;
            sep.fromCmyk(static_cast<float>(sampleAt<Sample>(samples, i)) * kUnit,
                         static_cast<float>(sampleAt<Sample>(samples, i + 1)) * kUnit,
                         static_cast<float>(sampleAt<Sample>(samples, i + 2)) * kUnit,
                         static_cast<float>(sampleAt<Sample>(samples, i + 3)) * kUnit, inks);
        }
        int32_t* pixel = values + std::size_t{x} * stride;
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
        for (std::size_t p = 0; p < Planes; ++p) {
            const int32_t v = fixedPoint(inks[p], scale[p]);
            pixel[p] = Dense ? sep.density(p, v) : v;
        }
    }
}

template <typename Sample, Space S>
void separateLineWith(const Separation& sep, const void* samples, uint32_t width, int32_t* values, std::size_t stride) {
    // A fixed plane count keeps the stores free of loop branches.
    switch (sep.planes()) {
        case 1: separateLine<Sample, S, 1>(sep, samples, width, values, stride); break;
        case 2: separateLine<Sample, S, 2>(sep, samples, width, values, stride); break;
        case 3: separateLine<Sample, S, 3>(sep, samples, width, values, stride); break;
        case 4:
            sep.densities() ? separateLine<Sample, S, 4, true>(sep, samples, width, values, stride)
                            : separateLine<Sample, S, 4>(sep, samples, width, values, stride);
            break;
        default: separateLine<Sample, S, kMaxPlanes>(sep, samples, width, values, stride); break;
    }
}

// Turns the run-time colour space into a template argument. A space outside the three writes
// nothing; checkTargets() refuses it beforehand.
template <typename Sample>
void separateLineAs(const Separation& sep, Space space, const void* samples, uint32_t width, int32_t* values,
                    std::size_t stride) {
    switch (space) {
        case Space::Gray: separateLineWith<Sample, Space::Gray>(sep, samples, width, values, stride); break;
        case Space::RGB: separateLineWith<Sample, Space::RGB>(sep, samples, width, values, stride); break;
        case Space::CMYK: separateLineWith<Sample, Space::CMYK>(sep, samples, width, values, stride); break;
    }
}

}  // namespace

struct Cmyk8 {
    template <std::size_t Planes>
    static void line(const Separation& sep, const uint8_t* in, uint32_t width, int32_t* values, std::size_t stride) {
        const auto cp = sep.colourPresent_;
        // Each plane's table and channel, fixed for the line.
        std::array<const int32_t*, Planes> table{};
        std::array<std::size_t, Planes> channel{};
        for (std::size_t p = 0; p < Planes; ++p) {
            table[p] = sep.cmyk8_[p].data();
            channel[p] = sep.cmyk8Channel_[p];
        }
        Separation::Inks inks{};
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = in + std::size_t{x} * 4;
            int32_t* pixel = values + std::size_t{x} * stride;
            if (cp[0] * s[0] + cp[1] * s[1] + cp[2] * s[2] <= sep.colourRoom8_[s[3]]) {
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
                for (std::size_t p = 0; p < Planes; ++p) pixel[p] = table[p][s[channel[p]]];
            } else {
                sep.fromCmyk(kInk8[s[0]], kInk8[s[1]], kInk8[s[2]], kInk8[s[3]], inks);
                for (std::size_t p = 0; p < Planes; ++p) pixel[p] = fixedPoint(inks[p], sep.scale_[p]);
            }
        }
    }

#if INKBAND_WIDE_CMYK8
    // C, M, Y and K in that order, one black (Separation::cmyk8Wide_): two
    // pixels a step in one AVX2 register, the same values to the bit as
    // line<4>. A pixel within the ink limit takes its tables' values,
    // fixedPoint(sample / 255, scale); one past it takes fromCmyk's: its
    // colour inks scaled by (limit - K) / (C + M + Y) where the sum of its
    // inks passes the limit. Both are worked out for every pixel, in the
    // floats the scalar steps use, and the limit's test is the one the
    // tables' room was made by: sum of the colour samples + 255 K <= 255
    // limit.
    [[gnu::target("avx2")]] static void lineWide(const Separation& sep, const uint8_t* in, uint32_t width,
                                                 int32_t* values) {
        const __m256 scale = _mm256_setr_ps(sep.scale_[0], sep.scale_[1], sep.scale_[2], sep.scale_[3], sep.scale_[0],
                                            sep.scale_[1], sep.scale_[2], sep.scale_[3]);
        const __m256i top = _mm256_cvttps_epi32(scale);
        const __m256 limit = _mm256_set1_ps(sep.inkLimit_);
        const __m256 colourLanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
        const __m256 zero = _mm256_setzero_ps();
        const __m256i mul = _mm256_setr_epi32(sep.cmyk8Mul_[0], sep.cmyk8Mul_[1], sep.cmyk8Mul_[2], sep.cmyk8Mul_[3],
                                              sep.cmyk8Mul_[0], sep.cmyk8Mul_[1], sep.cmyk8Mul_[2], sep.cmyk8Mul_[3]);
        const __m256i add = _mm256_setr_epi32(sep.cmyk8Add_[0], sep.cmyk8Add_[1], sep.cmyk8Add_[2], sep.cmyk8Add_[3],
                                              sep.cmyk8Add_[0], sep.cmyk8Add_[1], sep.cmyk8Add_[2], sep.cmyk8Add_[3]);
        const __m256i roomAbove = _mm256_set1_epi32(sep.colourRoom8_[0] + 1);
        uint32_t x = 0;
        for (; x + 2 <= width; x += 2) {
            int64_t word;
            std::memcpy(&word, in + std::size_t{x} * 4, sizeof word);
            const __m256i bytes = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(word));
            // Within the limit, the tables' values by a product and a shift.
            __m256i fixed = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bytes, mul), add), 16);
            // The room left by K is the room of no K less K: the sum of a
            // pixel's four samples against the room of no K.
            const __m256i pairs = _mm256_hadd_epi32(bytes, bytes);
            const __m256i within = _mm256_cmpgt_epi32(roomAbove, _mm256_hadd_epi32(pairs, pairs));
            if (_mm256_movemask_epi8(within) == -1) {
                std::memcpy(values + std::size_t{x} * 4, &fixed, sizeof fixed);
                continue;
            }
            const __m256 samples = _mm256_cvtepi32_ps(bytes);
            const __m256 ink = _mm256_div_ps(samples, _mm256_set1_ps(255.0f));
            // Each pixel's C, M, Y and K in all four of its lanes.
            const __m256 c = _mm256_permute_ps(ink, 0x00), m = _mm256_permute_ps(ink, 0x55);
            const __m256 y = _mm256_permute_ps(ink, 0xAA), k = _mm256_permute_ps(ink, 0xFF);
            const __m256 colour = _mm256_add_ps(_mm256_add_ps(c, m), y);
            const __m256 over = _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(k, colour), limit, _CMP_GT_OQ),
                                              _mm256_cmp_ps(colour, zero, _CMP_GT_OQ));
            const __m256 use = _mm256_andnot_ps(_mm256_castsi256_ps(within), _mm256_and_ps(over, colourLanes));
            __m256 chosen = ink;
            if (_mm256_movemask_ps(use) != 0) {
                // Where it is not used, a pixel without colour divides by 0.
                const __m256 factor = _mm256_div_ps(_mm256_max_ps(zero, _mm256_sub_ps(limit, k)), colour);
                chosen = _mm256_blendv_ps(ink, _mm256_mul_ps(ink, factor), use);
            }
            const __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(chosen, scale), _mm256_set1_ps(0.5f)));
            fixed = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), top);
            std::memcpy(values + std::size_t{x} * 4, &fixed, sizeof fixed);
        }
        if (x < width) line<4>(sep, in + std::size_t{x} * 4, width - x, values + std::size_t{x} * 4, 4);
    }
#endif
};

// 8-bit RGB into a mode with C, M, Y and black: by the lightest channel L
// of a pixel, its black planes' values and each colour plane's value
// scale - sample * rgbMul8_[channel][L], unless the pixel is beyond the
// ink limit (or black), which takes the general way.
struct Rgb8 {
    template <std::size_t Planes>
    static void line(const Separation& sep, const uint8_t* in, uint32_t width, int32_t* values, std::size_t stride) {
        std::array<std::size_t, Planes> channel{};
        std::array<float, Planes> scale{};
        for (std::size_t p = 0; p < Planes; ++p) {
            channel[p] = sep.cmyk8Channel_[p];
            scale[p] = sep.scale_[p];
        }
        Separation::Inks inks{};
        // The first four planes C, M, Y and a black, in that order, take
        // one vector of four; the last pixel, whose four-byte read would
        // pass the line, the plain way.
#if defined(__SSE2__)
        const bool vector = channel[0] == 0 && channel[1] == 1 && channel[2] == 2 && channel[3] == 3;
        const __m128 top = _mm_setr_ps(scale[0], scale[1], scale[2], scale[3]);
        const __m128i lanes = _mm_setr_epi32(-1, -1, -1, 0);
#endif
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = in + std::size_t{x} * 3;
            int32_t* pixel = values + std::size_t{x} * stride;
            const uint8_t light = std::max({s[0], s[1], s[2]});
            const auto sum = static_cast<float>(s[0] + s[1] + s[2]);
            if (light == 0 || sum < sep.rgbLimitSum8_[light]) {
                sep.fromRgb8(s, inks);
                for (std::size_t p = 0; p < Planes; ++p) pixel[p] = fixedPoint(inks[p], scale[p]);
                continue;
            }
            std::size_t first = 0;
#if defined(__SSE2__)
            if (vector && x + 1 < width) {
                int32_t word;
                std::memcpy(&word, s, sizeof word);
                const __m128i zero = _mm_setzero_si128();
                const __m128i bytes =
                    _mm_and_si128(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero), lanes);
                __m128 v = _mm_sub_ps(_mm_loadu_ps(sep.rgbAdd4_[light].data()),
                                      _mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_loadu_ps(sep.rgbMul4_[light].data())));
                v = _mm_min_ps(_mm_add_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(0.5f)), top);
                const __m128i fixed = _mm_cvttps_epi32(v);
                std::memcpy(pixel, &fixed, sizeof fixed);
                first = 4;
            }
#endif
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
            for (std::size_t p = first; p < Planes; ++p) {
                if (channel[p] == 3) {
                    pixel[p] = sep.rgbBlack8_[p][light];
                } else {
                    const float v = scale[p] - static_cast<float>(s[channel[p]]) * sep.rgbMul8_[p][light];
                    pixel[p] = std::min(static_cast<int32_t>(std::max(v, 0.0f) + 0.5f), static_cast<int32_t>(scale[p]));
                }
            }
        }
    }
};

#if INKBAND_WIDE_CMYK8
// 16-bit RGB into C, M, Y and one black, in that order (Separation::rgb16Wide_):
// eight pixels a step, one lane each, in AVX2; the same floats as
// fromRgb and finish, step by step, so the same values to the bit. `Dense`:
// the eight-plane densities taken as the values are stored.
struct Rgb16 {
    template <bool Dense>
    [[gnu::target("avx2")]] static void line(const Separation& sep, const uint8_t* in, uint32_t width,
                                             int32_t* values) {
        constexpr float kUnit = 1.0f / 65535.0f;
        constexpr float kBlackSpan = 1.0f - kBlackFrom;
        const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
        const __m256 limit = _mm256_set1_ps(sep.inkLimit_);
        __m256 scale[4];
        __m256i top[4];
        for (std::size_t p = 0; p < 4; ++p) {
            scale[p] = _mm256_set1_ps(sep.scale_[p]);
            top[p] = _mm256_set1_epi32(static_cast<int32_t>(sep.scale_[p]));
        }
        // Each pixel's three samples, to one register each: bytes of 16-bit
        // words picked from the three loads of eight pixels.
        const __m128i r0 = _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
        const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
        const __m128i g0 = _mm_setr_epi8(2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1);
        const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13);
        const __m128i b0 = _mm_setr_epi8(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1);
        const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15);
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            __m128i a, b, c;
            const uint8_t* at = in + std::size_t{x} * 6;
            std::memcpy(&a, at, sizeof a);
            std::memcpy(&b, at + 16, sizeof b);
            std::memcpy(&c, at + 32, sizeof c);
            const auto pick = [&](__m128i m0, __m128i m1, __m128i m2) INKBAND_AVX2_LAMBDA {
                const __m128i words = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)),
                                                   _mm_shuffle_epi8(c, m2));
                return _mm256_sub_ps(
                    one, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words)), _mm256_set1_ps(kUnit)));
            };
            const __m256 cIn = pick(r0, r1, r2), mIn = pick(g0, g1, g2), yIn = pick(b0, b1, b2);
            // fromRgb: the grey part, its black by blackFor, the rest.
            const __m256 grey = _mm256_min_ps(_mm256_min_ps(cIn, mIn), yIn);
            const __m256 s = _mm256_div_ps(_mm256_sub_ps(grey, _mm256_set1_ps(kBlackFrom)), _mm256_set1_ps(kBlackSpan));
            const __m256 k =
                _mm256_and_ps(_mm256_cmp_ps(grey, _mm256_set1_ps(kBlackFrom), _CMP_GT_OQ), _mm256_mul_ps(s, s));
            const __m256 rest = _mm256_div_ps(one, _mm256_sub_ps(one, k));
            // Full grey: black alone (rest is infinite there).
            const __m256 black = _mm256_cmp_ps(grey, one, _CMP_GE_OQ);
            __m256 ink[4] = {_mm256_andnot_ps(black, _mm256_mul_ps(_mm256_sub_ps(cIn, k), rest)),
                             _mm256_andnot_ps(black, _mm256_mul_ps(_mm256_sub_ps(mIn, k), rest)),
                             _mm256_andnot_ps(black, _mm256_mul_ps(_mm256_sub_ps(yIn, k), rest)),
                             _mm256_blendv_ps(k, one, black)};
            // finish: the ink limit on the colour inks.
            const __m256 colour = _mm256_add_ps(_mm256_add_ps(ink[0], ink[1]), ink[2]);
            const __m256 over = _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(ink[3], colour), limit, _CMP_GT_OQ),
                                              _mm256_cmp_ps(colour, zero, _CMP_GT_OQ));
            if (_mm256_movemask_ps(over) != 0) {
                const __m256 factor = _mm256_div_ps(_mm256_max_ps(zero, _mm256_sub_ps(limit, ink[3])), colour);
                for (std::size_t p = 0; p < 3; ++p)
                    ink[p] = _mm256_blendv_ps(ink[p], _mm256_mul_ps(ink[p], factor), over);
            }
            alignas(32) int32_t fixed[4][8];
            for (std::size_t p = 0; p < 4; ++p) {
                const __m256i v =
                    _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(ink[p], scale[p]), _mm256_set1_ps(0.5f)));
                const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), top[p]);
                std::memcpy(fixed[p], &clamped, sizeof clamped);
            }
            int32_t* pixel = values + std::size_t{x} * 4;
            for (std::size_t j = 0; j < 8; ++j) {
                for (std::size_t p = 0; p < 4; ++p)
                    pixel[j * 4 + p] = Dense ? sep.density(p, fixed[p][j]) : fixed[p][j];
            }
        }
        if (x < width) {
            Dense ? separateLine<uint16_t, Space::RGB, 4, true>(sep, in + std::size_t{x} * 6, width - x,
                                                                values + std::size_t{x} * 4, 4)
                  : separateLine<uint16_t, Space::RGB, 4>(sep, in + std::size_t{x} * 6, width - x,
                                                          values + std::size_t{x} * 4, 4);
        }
    }
};
#endif

void Separation::toDensities(int32_t* values, std::size_t stride, uint32_t width) const {
    for (std::size_t p = 0; p < planes_; ++p) {
        const int16_t* table = densityValues_[p].data();
        const int32_t full = densityFull_[p];
        for (uint32_t x = 0; x < width; ++x) {
            int32_t& v = values[std::size_t{x} * stride + p];
            v = density(table, full, v);
        }
    }
}

void Separation::line(const void* samples, Space space, int bitsPerSample, uint32_t width, int32_t* values,
                      std::size_t stride) const {
    // The floating-point ways take the densities as they store.
    const bool floating = !(bitsPerSample == 8 && (space == Space::Gray || (space == Space::RGB && rgb8Tables_) ||
                                                   (space == Space::CMYK && cmyk8Tables_)));
    lineLinear(samples, space, bitsPerSample, width, values, stride);
    if (densities_ && !(floating && planes_ == 4)) toDensities(values, stride, width);
}

void Separation::lineLinear(const void* samples, Space space, int bitsPerSample, uint32_t width, int32_t* values,
                            std::size_t stride) const {
    if (bitsPerSample == 8 && space == Space::Gray) {
        const auto* in = static_cast<const uint8_t*>(samples);
        for (std::size_t p = 0; p < planes_; ++p) {
            const std::array<int32_t, 256>& table = gray8_[p];
            for (uint32_t x = 0; x < width; ++x) values[std::size_t{x} * stride + p] = table[in[x]];
        }
    } else if (bitsPerSample == 8 && space == Space::RGB && rgb8Tables_) {
        const auto* in = static_cast<const uint8_t*>(samples);
        planes_ == 4 ? Rgb8::line<4>(*this, in, width, values, stride)
                     : Rgb8::line<5>(*this, in, width, values, stride);
    } else if (bitsPerSample == 8 && space == Space::CMYK && cmyk8Tables_) {
        const auto* in = static_cast<const uint8_t*>(samples);
        switch (planes_) {
            case 2: Cmyk8::line<2>(*this, in, width, values, stride); break;
            case 3: Cmyk8::line<3>(*this, in, width, values, stride); break;
            case 4:
#if INKBAND_WIDE_CMYK8
                if (cmyk8Wide_ && stride == 4) {
                    Cmyk8::lineWide(*this, in, width, values);
                    break;
                }
#endif
                Cmyk8::line<4>(*this, in, width, values, stride);
                break;
            default: Cmyk8::line<kMaxPlanes>(*this, in, width, values, stride); break;
        }
    } else if (bitsPerSample == 8) {
        separateLineAs<uint8_t>(*this, space, samples, width, values, stride);
#if INKBAND_WIDE_CMYK8
    } else if (space == Space::RGB && rgb16Wide_ && stride == 4) {
        const auto* in = static_cast<const uint8_t*>(samples);
        densities_ ? Rgb16::line<true>(*this, in, width, values) : Rgb16::line<false>(*this, in, width, values);
#endif
    } else {
        separateLineAs<uint16_t>(*this, space, samples, width, values, stride);
    }
}

}  // namespace inkband::halftone
