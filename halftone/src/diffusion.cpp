#include "diffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-pixel step belongs inside the line loop, also for two groups.
#if defined(__GNUC__)
#define INKBAND_HOT_INLINE [[gnu::always_inline]] inline
#else
#define INKBAND_HOT_INLINE inline
#endif

namespace inkband::halftone {

namespace {

// Four lanes of int32, one plane each (GCC and Clang vector extensions:
// SSE2 on x86-64, NEON on ARM).
using V4 = int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

V4 load(const int32_t* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(int32_t* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// m is all ones or all zeros per lane.
V4 select(V4 m, V4 a, V4 b) { return (m & a) | (~m & b); }

// How much of the tile's offset a value gets, in 1/kLevelOne: all of it at
// a level, where worms grow, an eighth halfway between two levels, where
// plain diffusion's textures are fine and noise would only blur the tone.
int32_t offsetWeight(int32_t v) {
    const int32_t f = v & (kLevelOne - 1);
    const int32_t fromLevel = 2 * std::min(f, kLevelOne - f);
    return kLevelOne - fromLevel + (fromLevel >> 3);
}

V4 offsetWeight(V4 v) {
    const V4 f = v & (kLevelOne - 1);
    const V4 g = kLevelOne - f;
    const V4 fromLevel = select(f < g, f, g) << 1;
    return kLevelOne - fromLevel + (fromLevel >> 3);
}

// The threshold offset: the tile's value times the weight, both below 2^15.
V4 offset(V4 tile, V4 weight) {
#if defined(__SSE2__)
    return V4(_mm_madd_epi16(__m128i(tile), __m128i(weight))) >> kLevelShift;
#else
    return (tile * weight) >> kLevelShift;
#endif
}

// Writes four lanes' levels (0 .. 7) into their planes' lines.
inline void putLevels(const std::array<uint8_t*, kLanes>& out, std::size_t x, V4 levels) {
#if defined(__SSE2__)
    const __m128i words = _mm_packs_epi32(__m128i(levels), __m128i(levels));
    const auto bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    out[0][x] = static_cast<uint8_t>(bytes);
    out[1][x] = static_cast<uint8_t>(bytes >> 8);
    out[2][x] = static_cast<uint8_t>(bytes >> 16);
    out[3][x] = static_cast<uint8_t>(bytes >> 24);
#else
    for (std::size_t l = 0; l < kLanes; ++l) out[l][x] = static_cast<uint8_t>(levels[l]);
#endif
}

struct Group {
    const int32_t* values;
    const int32_t* bias;
    const int32_t* cur;
    int32_t* nxt;
    std::array<uint8_t*, kLanes> out;
    V4 top, full;
    V4 carry{}, pending{}, started{};

    // Error cells are at index pixel + 1; cells 0 and n + 1 are guards.
    template <int Step, std::size_t Stride>
    INKBAND_HOT_INLINE void pixel(int c, bool atStart) {
        const std::size_t at = static_cast<std::size_t>(c - 1) * Stride;
        const V4 v = load(values + at);
        // Everything but the error carried along the row is summed first,
        // to keep the chain from pixel to pixel short.
        const V4 below = v + load(cur + static_cast<std::size_t>(c) * Stride);
        const V4 tile = load(bias + static_cast<std::size_t>((c - 1) & (kTileSize - 1)) * Stride);
        const V4 biased = below + (kLevelOne / 2 + offset(tile, offsetWeight(v)));
        const V4 fixed = (v == 0) | (v == full);
        const V4 want = below + carry;
        V4 level = (biased + carry) >> kLevelShift;
        // Only the two levels around the value: an offset never turns a
        // tone next to a level into dots of the levels beyond it.
        const V4 low = ((v - 1) >> kLevelShift) & (v > 0);
        level = select(level < low, low, level);
        level = select(level > low + 1, low + 1, level);
        const V4 err = ~fixed & (want - (level << kLevelShift));
        carry = ((err << 3) - err) >> 4;
        putLevels(out, static_cast<std::size_t>(c - 1), select(fixed, v >> kLevelShift, level));
        const V4 e1 = err >> 4;
        const V4 e5 = ((err << 2) + err) >> 4;
        const V4 e3 = err - carry - e1 - e5;
        if (atStart) {
            // Nothing lies behind the row's start: that share goes below.
            pending = started + e5 + e3;
        } else {
            store(nxt + static_cast<std::size_t>(c - Step) * Stride, pending + e3);
            pending = started + e5;
        }
        started = e1;
    }

    // What the row's end would push past the page goes to the pixel below
    // it, so that no ink is lost at the edges.
    template <std::size_t Stride>
    void finish(int last) {
        store(nxt + static_cast<std::size_t>(last) * Stride, pending + started + carry);
    }
};

template <int Step, std::size_t Groups>
void runGroups(std::array<Group, 2> groups, int n) {
    constexpr std::size_t kStride = Groups * kLanes;
    const int first = Step > 0 ? 1 : n;
    const int last = Step > 0 ? n : 1;
    for (std::size_t g = 0; g < Groups; ++g) groups[g].pixel<Step, kStride>(first, true);
    for (int c = first + Step; c != last + Step; c += Step) {
        for (std::size_t g = 0; g < Groups; ++g) groups[g].pixel<Step, kStride>(c, false);
    }
    for (std::size_t g = 0; g < Groups; ++g) groups[g].finish<kStride>(last);
}

// A single plane: the same steps on plain integers, whose chain is shorter
// than a vector's.
template <int Step, bool Binary>
void runSingle(const int32_t* values, const int32_t* bias, const int32_t* cur, int32_t* nxt, uint8_t* levels,
               int32_t top, int n) {
    const int first = Step > 0 ? 1 : n;
    const int last = Step > 0 ? n : 1;
    const int32_t full = top << kLevelShift;
    int32_t carry = 0, pending = 0, started = 0;
    for (int c = first;; c += Step) {
        const int32_t v = values[c - 1];
        const int32_t below = v + cur[c];
        const int32_t biased =
            below + kLevelOne / 2 + ((bias[(c - 1) & (kTileSize - 1)] * offsetWeight(v)) >> kLevelShift);
        const bool fixed = v == 0 || v == full;
        const int32_t want = below + carry;
        int32_t level;
        if constexpr (Binary) {
            level = biased + carry >= kLevelOne ? 1 : 0;
        } else {
            const int32_t low = v > 0 ? (v - 1) >> kLevelShift : 0;
            level = std::clamp<int32_t>((biased + carry) >> kLevelShift, low, low + 1);
        }
        const int32_t err = fixed ? 0 : want - (level << kLevelShift);
        carry = (err * 7) >> 4;
        levels[c - 1] = static_cast<uint8_t>(fixed ? v >> kLevelShift : level);
        const int32_t e1 = err >> 4;
        const int32_t e5 = (err * 5) >> 4;
        const int32_t e3 = err - carry - e1 - e5;
        if (c == first) {
            pending = started + e5 + e3;
        } else {
            nxt[c - Step] = pending + e3;
            pending = started + e5;
        }
        started = e1;
        if (c == last) break;
    }
    nxt[last] = pending + started + carry;
}

}  // namespace

Diffuser::Diffuser(const std::vector<int>& levels, uint32_t width, double modulation)
    : width_(width),
      planes_(std::min<std::size_t>(levels.size(), 2 * kLanes)),
      groups_(planes_ > kLanes ? 2 : 1),
      stride_(groups_ * kLanes) {
    if (planes_ == 1) stride_ = 1;
    top_.assign(std::max<std::size_t>(stride_, kLanes), 0);
    for (std::size_t p = 0; p < planes_; ++p) top_[p] = levels[p] - 1;
    values_.assign(std::size_t{width} * stride_, 0);
    spare_.assign(width, 0);
    rowA_.assign((std::size_t{width} + 2) * stride_, 0);
    rowB_.assign((std::size_t{width} + 2) * stride_, 0);
    current_ = rowA_.data();
    next_ = rowB_.data();
    // Each plane reads the tile at its own offset, so that the planes' dots
    // do not fall on the same places.
    const BlueNoiseTile& tile = blueNoiseTile();
    const double amplitude = modulation * kModulation * kLevelOne / 2048.0;
    bias_.assign(std::size_t{kTileSize} * kTileSize * stride_, 0);
    for (std::size_t y = 0; y < kTileSize; ++y) {
        for (std::size_t x = 0; x < kTileSize; ++x) {
            for (std::size_t p = 0; p < planes_; ++p) {
                const int16_t t = tile[((y + p * 41) % kTileSize) * kTileSize + (x + p * 23) % kTileSize];
                bias_[(y * kTileSize + x) * stride_ + p] += static_cast<int32_t>(std::lround(t * amplitude));
            }
        }
    }
}

void Diffuser::reset() {
    std::fill(rowA_.begin(), rowA_.end(), 0);
    std::fill(rowB_.begin(), rowB_.end(), 0);
}

void Diffuser::run(uint8_t* const* out, std::size_t planes, uint32_t line) {
    planes = std::min(planes, planes_);
    const int32_t* biasRow = bias_.data() + (line % kTileSize) * kTileSize * stride_;
    std::array<Group, 2> groups{};
    for (std::size_t g = 0; g < groups_; ++g) {
        V4 top;
        std::memcpy(&top, top_.data() + g * kLanes, sizeof top);
        std::array<uint8_t*, kLanes> lines{};
        // Lanes without a plane, or whose plane the caller does not take,
        // write into a spare line.
        for (std::size_t l = 0; l < kLanes; ++l) {
            const std::size_t p = g * kLanes + l;
            lines[l] = p < planes ? out[p] : spare_.data();
        }
        groups[g] = Group{
            values_.data() + g * kLanes, biasRow + g * kLanes, current_ + g * kLanes, next_ + g * kLanes, lines, top,
            top << kLevelShift};
    }
    const int n = static_cast<int>(width_);
    const bool forward = line % 2 == 0;
    if (stride_ == 1) {
        const int32_t* v = values_.data();
        uint8_t* o = planes > 0 ? out[0] : spare_.data();
        if (top_[0] == 1) {
            forward ? runSingle<1, true>(v, biasRow, current_, next_, o, 1, n)
                    : runSingle<-1, true>(v, biasRow, current_, next_, o, 1, n);
        } else {
            forward ? runSingle<1, false>(v, biasRow, current_, next_, o, top_[0], n)
                    : runSingle<-1, false>(v, biasRow, current_, next_, o, top_[0], n);
        }
    } else if (groups_ == 1) {
        forward ? runGroups<1, 1>(groups, n) : runGroups<-1, 1>(groups, n);
    } else {
        forward ? runGroups<1, 2>(groups, n) : runGroups<-1, 2>(groups, n);
    }
    std::swap(current_, next_);
}

}  // namespace inkband::halftone
