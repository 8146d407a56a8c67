#include "separation.h"

#include <algorithm>
#include <cstring>

namespace inkband::halftone {

namespace {

int32_t fixedPoint(float ink, float scale) {
    return static_cast<int32_t>(std::clamp(ink, 0.0f, 1.0f) * scale + 0.5f);
}

}  // namespace

Separation::Separation(std::span<const PlaneTarget> planes, const Options& options)
    : planes_(planes.size()),
      inkLimit_(static_cast<float>(options.inkLimit)),
      secondBlackUpTo_(static_cast<float>(options.secondBlackUpTo)) {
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
    Inks inks{};
    for (int v = 0; v < 256; ++v) {
        fromGray(1.0f - static_cast<float>(v) / 255.0f, inks);
        for (std::size_t p = 0; p < planes_; ++p) gray8_[p][static_cast<std::size_t>(v)] = fixedPoint(inks[p], scale_[p]);
    }
}

inline void Separation::finish(float c, float m, float y, float b, Inks& out) const {
    out.fill(0.0f);
    float bigK = b, smallK = 0.0f;
    if (smallK_ >= 0 && bigK_ >= 0) {
        // k alone up to the split; beyond it k stays and K covers the part of
        // the grey that k leaves: 1 - (1 - K)(1 - k) = b.
        smallK = std::min(b, secondBlackUpTo_);
        bigK = b <= secondBlackUpTo_ ? 0.0f : (b - secondBlackUpTo_) / (1.0f - secondBlackUpTo_);
    } else if (smallK_ >= 0) {
        smallK = b;
        bigK = 0.0f;
    }
    const float black = (bigK_ >= 0 ? bigK : 0.0f) + (smallK_ >= 0 ? smallK : 0.0f);
    const float colour = (c_ >= 0 ? c : 0.0f) + (m_ >= 0 ? m : 0.0f) + (y_ >= 0 ? y : 0.0f);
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

void Separation::fromGray(float dark, Inks& out) const {
    if (bigK_ < 0 && smallK_ < 0) {
        finish(dark, dark, dark, 0.0f, out);
    } else {
        finish(0.0f, 0.0f, 0.0f, dark, out);
    }
}

void Separation::fromRgb(float c, float m, float y, Inks& out) const {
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
    // Grey component replacement: the grey part prints with black, the
    // colour that remains with two inks at most. Coverage multiplies, so
    // each colour ink covers what black leaves of its channel.
    const float k = std::min({c, m, y});
    if (k >= 1.0f) {
        finish(0.0f, 0.0f, 0.0f, 1.0f, out);
        return;
    }
    const float rest = 1.0f / (1.0f - k);
    finish((c - k) * rest, (m - k) * rest, (y - k) * rest, k, out);
}

void Separation::fromCmyk(float c, float m, float y, float k, Inks& out) const {
    const bool hasBlack = bigK_ >= 0 || smallK_ >= 0;
    const bool hasColour = c_ >= 0 || m_ >= 0 || y_ >= 0;
    if (!hasBlack) {
        // Black printed as the three colours over each other.
        finish(1.0f - (1.0f - c) * (1.0f - k), 1.0f - (1.0f - m) * (1.0f - k), 1.0f - (1.0f - y) * (1.0f - k),
               0.0f, out);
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

template <typename Sample, Space S>
void separateLine(const Separation& sep, const void* samples, uint32_t width, std::span<int32_t* const> values) {
    constexpr float kUnit = 1.0f / static_cast<float>(sizeof(Sample) == 1 ? 255 : 65535);
    const std::size_t planes = values.size();
    Separation::Inks inks{};
    for (uint32_t x = 0; x < width; ++x) {
        if constexpr (S == Space::Gray) {
            sep.fromGray(1.0f - static_cast<float>(sampleAt<Sample>(samples, x)) * kUnit, inks);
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
        for (std::size_t p = 0; p < planes; ++p) values[p][x] = fixedPoint(inks[p], sep.scale(p));
    }
}

template <typename Sample>
void separateLineAs(const Separation& sep, Space space, const void* samples, uint32_t width,
                    std::span<int32_t* const> values) {
    switch (space) {
        case Space::Gray: separateLine<Sample, Space::Gray>(sep, samples, width, values); break;
        case Space::RGB: separateLine<Sample, Space::RGB>(sep, samples, width, values); break;
        case Space::CMYK: separateLine<Sample, Space::CMYK>(sep, samples, width, values); break;
    }
}

}  // namespace

void Separation::line(const void* samples, Space space, int bitsPerSample, uint32_t width,
                      std::span<int32_t* const> values) const {
    if (bitsPerSample == 8 && space == Space::Gray) {
        const auto* in = static_cast<const uint8_t*>(samples);
        for (std::size_t p = 0; p < values.size(); ++p) {
            const std::array<int32_t, 256>& table = gray8_[p];
            for (uint32_t x = 0; x < width; ++x) values[p][x] = table[in[x]];
        }
    } else if (bitsPerSample == 8) {
        separateLineAs<uint8_t>(*this, space, samples, width, values);
    } else {
        separateLineAs<uint16_t>(*this, space, samples, width, values);
    }
}

}  // namespace inkband::halftone
