#include "diffusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

// The per-pixel step belongs inside the line loop, also for two groups.
#if defined(__GNUC__)
#define INKBAND_HOT_INLINE [[gnu::always_inline]] inline
#define INKBAND_HOT_LAMBDA __attribute__((always_inline))
#else
#define INKBAND_HOT_INLINE inline
#define INKBAND_HOT_LAMBDA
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

// Eight lanes for the prepass where the processor has AVX2 (x86-64 with
// GCC or Clang; chosen at run time).
#if defined(__GNUC__) && defined(__x86_64__)
#define INKBAND_WIDE_PREPASS 1
using V8 = int32_t __attribute__((vector_size(32)));

[[gnu::target("avx2"), gnu::always_inline]] inline V8 load8(const int32_t* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::target("avx2"), gnu::always_inline]] inline void store8(int32_t* p, V8 v) { std::memcpy(p, &v, sizeof v); }

[[gnu::target("avx2"), gnu::always_inline]] inline V8 select8(V8 m, V8 a, V8 b) { return (m & a) | (~m & b); }

[[gnu::target("avx2"), gnu::always_inline]] inline V8 min8(V8 a, V8 b) { return select8(a < b, a, b); }

[[gnu::target("avx2"), gnu::always_inline]] inline V8 join(V4 low, V4 high) {
    V8 v;
    std::memcpy(&v, &low, sizeof low);
    std::memcpy(reinterpret_cast<char*>(&v) + sizeof low, &high, sizeof high);
    return v;
}

[[gnu::target("avx2"), gnu::always_inline]] inline V4 half(V8 v, int which) {
    V4 h;
    std::memcpy(&h, reinterpret_cast<const char*>(&v) + which * sizeof h, sizeof h);
    return h;
}
#else
#define INKBAND_WIDE_PREPASS 0
#endif

// How much of the tile's offset a value gets, in 1/kLevelOne, by u, twice
// its distance from the nearest level (0 at a level, 1 halfway): 1 - 3u/8
// (5/8 halfway between two levels, where plain diffusion's textures are
// finer and noise costs more of the tone), and near a level a bump on top
// of that, 0.6 at the level, 2.5 at 0.057 of a level from it (where a
// highlight's dots settle into rows a few dots apart down the page) and
// gone at a tenth.
constexpr int32_t kNearLevel = kLevelOne / 5;
[[maybe_unused]] INKBAND_HOT_INLINE V4 offsetWeight(V4 v) {
    const V4 f = v & (kLevelOne - 1);
    const V4 g = kLevelOne - f;
    const V4 u = select(f < g, f, g) << 1;
    const V4 near = select(u < kNearLevel, u, V4{} + kNearLevel);
    const V4 rise = (kLevelOne * 3 / 5) + (near << 4) + ((near * 3) >> 2);
    const V4 left = kNearLevel - near;
    const V4 fall = (left << 5) - (left << 2) + ((left * 3) >> 2);
    const V4 bump = select(rise < fall, rise, fall);
    return kLevelOne - u + (u >> 1) + (u >> 3) + bump;
}

// The weights of two chunks; in SSE2 as eight 16-bit lanes, whose minimum
// and maximum are single steps.
INKBAND_HOT_INLINE std::array<V4, 2> offsetWeights(V4 a, V4 b) {
#if defined(__SSE2__)
    const __m128i f = _mm_packs_epi32(__m128i(a & (kLevelOne - 1)), __m128i(b & (kLevelOne - 1)));
    const __m128i u = _mm_slli_epi16(_mm_min_epi16(f, _mm_sub_epi16(_mm_set1_epi16(kLevelOne), f)), 1);
    const __m128i near = _mm_min_epi16(u, _mm_set1_epi16(kNearLevel));
    // Every step below 2^15: rise at most 16175, fall 23546.
    const __m128i rise = _mm_add_epi16(_mm_add_epi16(_mm_set1_epi16(kLevelOne * 3 / 5), _mm_slli_epi16(near, 4)),
                                       _mm_srai_epi16(_mm_add_epi16(near, _mm_slli_epi16(near, 1)), 2));
    const __m128i left = _mm_sub_epi16(_mm_set1_epi16(kNearLevel), near);
    const __m128i fall = _mm_add_epi16(_mm_sub_epi16(_mm_slli_epi16(left, 5), _mm_slli_epi16(left, 2)),
                                       _mm_srai_epi16(_mm_add_epi16(left, _mm_slli_epi16(left, 1)), 2));
    const __m128i w = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_set1_epi16(kLevelOne), u),
                                                  _mm_add_epi16(_mm_srli_epi16(u, 1), _mm_srli_epi16(u, 3))),
                                    _mm_min_epi16(rise, fall));
    return {V4(_mm_unpacklo_epi16(w, _mm_setzero_si128())), V4(_mm_unpackhi_epi16(w, _mm_setzero_si128()))};
#else
    return {offsetWeight(a), offsetWeight(b)};
#endif
}

// The threshold's lean: -(f - 1/2) / 2 of a level for a value a fraction f
// of the way from the level below it to the one above. Error diffusion
// sharpens what it prints (an edge's error runs on past it); leaning the
// threshold against the tone takes that back, and the print seen through
// the eye's blur comes closer to the picture. Near a level the lean falls
// to nothing, as 3/2 of u, twice the distance from the level (the two meet
// at u = 1/7): a threshold a quarter of a level nearer a sparse tone's
// value lets its dots come in pairs along the row.
// `fromLow`: the value less its level below; `u` from it (0 .. kLevelOne).
V4 lean(V4 fromLow) {
    const V4 u = select(fromLow < kLevelOne - fromLow, fromLow, kLevelOne - fromLow) << 1;
    const V4 full = (kLevelOne - u) >> 2;
    const V4 m = select(full < u + (u >> 1), full, u + (u >> 1));
    return select(fromLow < kLevelOne / 2, m, -m);
}

// Where no error came from above (white paper or solid ink there, or the
// page's top) and the tone is within kSeedBelow of the level below it, a
// pixel starts with the error it would carry inside a patch of its tone:
// the threshold's shift taken back and white noise a level wide in its
// place. A light patch's first dots then come at its top, not rows below
// it, and a thin light line across the page prints.
constexpr int32_t kSeedBelow = kLevelOne / 8;

// The threshold offset: the tile's value times the weight, both below 2^15.
V4 offset(V4 tile, V4 weight) {
#if defined(__SSE2__)
    return V4(_mm_madd_epi16(__m128i(tile), __m128i(weight))) >> kLevelShift;
#else
    return (tile * weight) >> kLevelShift;
#endif
}

// Writes four lanes' levels (0 .. 7) as bytes.
INKBAND_HOT_INLINE void putLevels(uint8_t* to, V4 levels) {
#if defined(__SSE2__)
    const __m128i words = _mm_packs_epi32(__m128i(levels), __m128i(levels));
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(to, &bytes, sizeof bytes);
#else
    for (std::size_t l = 0; l < kLanes; ++l) to[l] = static_cast<uint8_t>(levels[l]);
#endif
}

// Four lanes' levels (0 or 1) as the bits of a byte, lane l in bit l.
INKBAND_HOT_INLINE uint8_t levelBits(V4 levels) {
#if defined(__SSE2__)
    return static_cast<uint8_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(__m128i(levels), 31))));
#else
    return static_cast<uint8_t>(levels[0] | levels[1] << 1 | levels[2] << 2 | levels[3] << 3);
#endif
}

// The most pixels of a segment: a run of the line that reads the tile
// from one contiguous place.
constexpr std::size_t kSegment = kTileSize;

// Everything of a segment's pixels that does not depend on the error
// carried along the row, worked out ahead of the row's chain of error, four
// elements (lanes of a pixel, or pixels of a single plane) at a time: the
// value with the error from above (or the seed in its place), the rise the
// row's error must pass for the next level, and the level below the value.
// Returns whether a real plane's value in the segment or beside it is white
// or solid, which the plain pixel steps leave out.
struct Prepass {
    const int32_t* values;  // the segment's first element
    const int32_t* above;   // its error cells
    const int32_t* bias;
    const int32_t* seeds;
    const int32_t* loudBias;  // the offsets beside white
    int32_t* below;
    int32_t* rise;
    int32_t* lows;
    // Per lane of each group, after a run: whether the plane has white
    // paper in or beside the segment. With `Loud`, where the run takes
    // its offsets from loudBias.
    std::array<V4, 2> white{};
    bool loud = false;  // whether any lane has
    bool wide = false;  // eight elements a step (AVX2)

    // `n` pixels; `full` and `real` (lanes with a plane) per group of four
    // lanes. A single plane takes four pixels at a time, rounded up.
    template <std::size_t Stride, bool Binary>
    INKBAND_HOT_INLINE bool run(std::size_t n, const std::array<V4, 2>& full, const std::array<V4, 2>& real) {
        constexpr std::size_t kChunks = Stride == 1 ? 1 : Stride / kLanes;
        const std::size_t count = Stride == 1 ? n : n * Stride;
        findWhite<Stride>(n, real);
        std::array<V4, 2> solid{};
#if INKBAND_WIDE_PREPASS
        if (wide) {
            loud ? runWide<Stride, Binary, true>(count, full, solid)
                 : runWide<Stride, Binary, false>(count, full, solid);
        } else
#endif
        {
            loud ? runNarrow<Stride, Binary, true>(count, full, solid)
                 : runNarrow<Stride, Binary, false>(count, full, solid);
        }
        V4 any{};
        for (std::size_t g = 0; g < kChunks; ++g) any |= solid[g] & real[g];
        return loud || (any[0] | any[1] | any[2] | any[3]) != 0;
    }

    // Which lanes have white paper among the `count` elements (rounded up
    // as the steps below read them) or beside them.
    template <std::size_t Stride>
    INKBAND_HOT_INLINE void findWhite(std::size_t n, const std::array<V4, 2>& real) {
        constexpr std::size_t kChunks = Stride == 1 ? 1 : Stride / kLanes;
        const std::size_t count = Stride == 1 ? n : n * Stride;
        std::array<V4, 2> paper{};
        for (std::size_t i = 0; i < count; i += 2 * kLanes) {
            paper[0] |= load(values + i) == 0;
            paper[kChunks - 1] |= load(values + i + kLanes) == 0;
        }
        V4 anyWhite{};
        for (std::size_t g = 0; g < kChunks; ++g) {
            // The pixels beside the segment: their white moves error too.
            const std::size_t behind = Stride == 1 ? kLanes : Stride;
            paper[g] |= load(values + g * kLanes - behind) == 0;
            paper[g] |= load(values + g * kLanes + (Stride == 1 ? n : count)) == 0;
            white[g] = paper[g] & real[g];
            anyWhite |= white[g];
        }
        loud = (anyWhite[0] | anyWhite[1] | anyWhite[2] | anyWhite[3]) != 0;
        // A single plane's lanes are pixels of the one plane.
        if constexpr (Stride == 1) white[0] = V4{} - (loud ? 1 : 0);
    }

    // The `count` elements, two chunks of four at a time (their weights in
    // one register of eight), rounded up; solid values noted per lane.
    template <std::size_t Stride, bool Binary, bool Loud>
    INKBAND_HOT_INLINE void runNarrow(std::size_t count, const std::array<V4, 2>& full,
                                      std::array<V4, 2>& solid) const {
        constexpr std::size_t kChunks = Stride == 1 ? 1 : Stride / kLanes;
        for (std::size_t i = 0; i < count; i += 2 * kLanes) {
            const std::array<V4, 2> weight = offsetWeights(load(values + i), load(values + i + kLanes));
            for (std::size_t j = 0; j < 2; ++j) {
                const std::size_t g = kChunks == 2 ? j : 0;
                const std::size_t e = i + j * kLanes;
                const V4 v = load(values + e);
                const V4 up = load(above + e);
                // At two levels the level below a value is 0.
                const V4 low = Binary ? V4{} : ((v - 1) >> kLevelShift) & (v > 0);
                const V4 fromLow = v - (low << kLevelShift);
                const V4 tile = Loud ? select(white[g], load(loudBias + e), load(bias + e)) : load(bias + e);
                const V4 shift = offset(tile, weight[j]) + lean(fromLow);
                const V4 b = v + select((up == 0) & (fromLow < kSeedBelow), load(seeds + e) - shift, up);
                // Both counted from the level below, which the choice
                // between it and the next then does not need.
                const V4 base = b - (low << kLevelShift);
                store(below + e, base);
                store(rise + e, (kLevelOne / 2 - 1 - shift) - base);
                if constexpr (!Binary) store(lows + e, low);
                solid[g] |= v == full[g];
            }
        }
    }

#if INKBAND_WIDE_PREPASS
    // The same steps on eight elements at a time in one AVX2 register (two
    // pixels of one group, one pixel of two, or eight of a single plane):
    // the same values to the bit.
    template <std::size_t Stride, bool Binary, bool Loud>
    [[gnu::target("avx2")]] void runWide(std::size_t count, const std::array<V4, 2>& full,
                                         std::array<V4, 2>& solid) const {
        // Lanes 0-3 and 4-7: the same group but with two groups.
        constexpr std::size_t g1 = Stride == 2 * kLanes ? 1 : 0;
        const V8 top = join(full[0], full[g1]);
        const V8 shade = join(white[0], white[g1]);
        V8 atTop{};
        for (std::size_t i = 0; i < count; i += 2 * kLanes) {
            const V8 v = load8(values + i);
            const V8 up = load8(above + i);
            const V8 f = v & (kLevelOne - 1);
            const V8 u = min8(f, kLevelOne - f) << 1;
            const V8 near = min8(u, V8{} + kNearLevel);
            const V8 rising = (kLevelOne * 3 / 5) + (near << 4) + ((near * 3) >> 2);
            const V8 left = kNearLevel - near;
            const V8 falling = (left << 5) - (left << 2) + ((left * 3) >> 2);
            const V8 weight = kLevelOne - u + (u >> 1) + (u >> 3) + min8(rising, falling);
            const V8 low = Binary ? V8{} : ((v - 1) >> kLevelShift) & (v > 0);
            const V8 fromLow = v - (low << kLevelShift);
            const V8 tile = Loud ? select8(shade, load8(loudBias + i), load8(bias + i)) : load8(bias + i);
            // The lean as lean() takes it; u from the value's fraction is u
            // from fromLow (both 0 at a level and at white).
            const V8 leanFull = (kLevelOne - u) >> 2;
            const V8 leanBy = min8(leanFull, u + (u >> 1));
            const V8 shift = (V8(_mm256_madd_epi16(__m256i(tile), __m256i(weight))) >> kLevelShift) +
                             select8(fromLow < kLevelOne / 2, leanBy, -leanBy);
            const V8 b = v + select8((up == 0) & (fromLow < kSeedBelow), load8(seeds + i) - shift, up);
            const V8 base = b - (low << kLevelShift);
            store8(below + i, base);
            store8(rise + i, (kLevelOne / 2 - 1 - shift) - base);
            if constexpr (!Binary) store8(lows + i, low);
            atTop |= v == top;
        }
        solid[0] |= half(atTop, 0);
        solid[g1] |= half(atTop, 1);
    }
#endif
};

struct Group {
    const int32_t* values;
    const int32_t* below;  // the segment's, from the prepass
    const int32_t* rise;   // likewise
    const int32_t* lows;   // likewise
    const int32_t* swaps;  // the segment's place in the swap tile
    int32_t* nxt;
    uint8_t* levels;  // interleaved as the values, one byte each
    V4 full;
    V4 carry{}, pending{}, started{};

    // Pixel x of the line is at error cell c = x + 1 and at element i of
    // its segment; cells 0 and n + 1 are guards. `Special`: white or solid
    // may be in or beside the segment.
    template <std::size_t Stride, bool Binary, bool Special>
    INKBAND_HOT_INLINE void pixel(std::size_t c, std::size_t i, bool atStart) {
        const std::size_t at = (c - 1) * Stride;
        // The value, its error and its offset are counted from the level
        // below it: the pixel prints that level or the next, never one
        // beyond, so that an offset never turns a tone next to a level
        // into dots of the levels beyond it.
        // The next level where the error carried along the row passes the
        // pixel's rise, its threshold less all the rest of the sum.
        const V4 next = carry > load(rise + i * Stride);
        const V4 sum = load(below + i * Stride) + carry;
        V4 err = sum - (next & kLevelOne);
        V4 level = next & 1;
        if constexpr (!Binary) level += load(lows + i * Stride);
        if constexpr (Special) {
            const V4 v = load(values + at);
            const V4 fixed = (v == 0) | (v == full);
            err = ~fixed & err;
            level = select(fixed, v >> kLevelShift, level);
            carry = ((err << 3) - err) >> 4;
        } else {
            // The same as (err * 7) >> 4 (7 << kLevelShift is a multiple of
            // 16), with the choice of the level last in the chain.
            carry = (((sum << 3) - sum) >> 4) - (next & ((7 << kLevelShift) >> 4));
        }
        if constexpr (Binary && Stride == kLanes) {
            // One byte a pixel, plane p's level in bit p.
            levels[c - 1] = levelBits(level);
        } else {
            putLevels(levels + at, level);
        }
        V4 e1 = err >> 4;
        V4 e5 = ((err << 2) + err) >> 4;
        V4 e3 = err - carry - e1 - e5;
        {
            // Half of the pixels, by the tile, trade their two outer
            // shares below (3 and 1 sixteenths): the rows that a
            // highlight's or a midtone's dots settle into lose their order
            // with no noise added to the threshold.
            const V4 trade = (e3 - e1) & load(swaps + i * Stride);
            e1 += trade;
            e3 -= trade;
        }
        if constexpr (Special) {
            // Shares bound for white paper, which would drop them, go below.
            const V4 aheadWhite = load(values + at + Stride) == 0;
            const V4 behindWhite = load(values + at - Stride) == 0;
            e5 += (aheadWhite & (carry + e1)) + (behindWhite & e3);
            carry = ~aheadWhite & carry;
            e1 = ~aheadWhite & e1;
            e3 = ~behindWhite & e3;
        }
        if (atStart) {
            // Nothing lies behind the row's start: that share goes on
            // along the row.
            carry += e3;
        } else {
            store(nxt + (c - 1) * Stride, pending + e3);
        }
        pending = started + e5;
        started = e1;
    }

    // What the row's end would push past the page goes to the pixel below
    // it, so that no ink is lost at the edges.
    template <std::size_t Stride>
    void finish(std::size_t last) {
        store(nxt + last * Stride, pending + started + carry);
    }
};

template <std::size_t Stride, bool Binary, bool Special>
INKBAND_HOT_INLINE std::array<Group, 2> runSegment(std::array<Group, 2> groups, std::size_t c0, std::size_t n) {
    // The groups are copies of the caller's, which the stores of the loop
    // cannot reach: their error stays in registers.
    constexpr std::size_t kGroups = Stride / kLanes;
    std::size_t i = 0;
    if (c0 == 1) {
        for (std::size_t g = 0; g < kGroups; ++g) groups[g].pixel<Stride, Binary, Special>(c0, 0, true);
        i = 1;
    }
    for (; i < n; ++i) {
        for (std::size_t g = 0; g < kGroups; ++g) groups[g].pixel<Stride, Binary, Special>(c0 + i, i, false);
    }
    return groups;
}

// A single plane: the same steps on plain integers, whose chain is shorter
// than a vector's.
struct Chain {
    int32_t carry = 0, pending = 0, started = 0;
};

template <bool Binary, bool Special>
Chain runSingle(const int32_t* values, const int32_t* below, const int32_t* rise, const int32_t* lows,
                const int32_t* swaps, int32_t* nxt, uint8_t* levels, int32_t full, std::size_t c0, std::size_t n,
                Chain chain) {
    int32_t carry = chain.carry, pending = chain.pending, started = chain.started;
    // The row's first pixel, where nothing lies behind, is taken apart
    // from the loop.
    const auto step = [&](std::size_t i, bool atStart) INKBAND_HOT_LAMBDA {
        const std::size_t c = c0 + i;
        const int32_t sum = below[i] + carry;
        // All ones where the row's error passes the rise (both stay within
        // a few levels, so the difference does not overflow); a mask, not a
        // comparison, which the compiler would make a branch that the
        // dither's choices defeat.
        const int32_t next = (rise[i] - carry) >> 31;
        int32_t err = sum - (next & kLevelOne);
        int32_t level = next & 1;
        if constexpr (!Binary) level += lows[i];
        if constexpr (Special) {
            const int32_t v = values[c - 1];
            if (v == 0 || v == full) {
                err = 0;
                level = v >> kLevelShift;
            }
            carry = (err * 7) >> 4;
        } else {
            // The same as (err * 7) >> 4, as 7 << kLevelShift is a multiple
            // of 16, with the choice of the level last in the chain.
            carry = ((sum * 7) >> 4) - (next & ((7 << kLevelShift) >> 4));
        }
        levels[c - 1] = static_cast<uint8_t>(level);
        int32_t e1 = err >> 4;
        int32_t e5 = (err * 5) >> 4;
        int32_t e3 = err - carry - e1 - e5;
        const int32_t trade = (e3 - e1) & swaps[i];
        e1 += trade;
        e3 -= trade;
        if constexpr (Special) {
            if (values[c] == 0) {
                e5 += carry + e1;
                carry = e1 = 0;
            }
            if (values[static_cast<std::ptrdiff_t>(c) - 2] == 0) {  // at the first pixel: the lead before the row
                e5 += e3;
                e3 = 0;
            }
        }
        if (atStart) {
            carry += e3;
        } else {
            nxt[c - 1] = pending + e3;
        }
        pending = started + e5;
        started = e1;
    };
    std::size_t i = 0;
    if (c0 == 1 && n > 0) step(i++, true);
    for (; i < n; ++i) step(i, false);
    return {carry, pending, started};
}

// The planes of interleaved levels, from pixel `first` on, into their lines.
// The planes of levels given as bits, plane p in bit p of each pixel's byte.
void splitBits(const uint8_t* bits, std::size_t planes, uint32_t width, uint8_t* const* out) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    for (; x + 16 <= width; x += 16) {
        __m128i b;
        std::memcpy(&b, bits + x, sizeof b);
        for (std::size_t p = 0; p < planes; ++p) {
            const __m128i plane = _mm_and_si128(_mm_srl_epi16(b, _mm_cvtsi32_si128(static_cast<int>(p))), one);
            std::memcpy(out[p] + x, &plane, sizeof plane);
        }
    }
#endif
    for (; x < width; ++x) {
        for (std::size_t p = 0; p < planes; ++p) out[p][x] = (bits[x] >> p) & 1;
    }
}

void deinterleave(const uint8_t* levels, std::size_t stride, std::size_t planes, uint32_t width, uint8_t* const* out) {
    uint32_t x = 0;
    if (stride == 1) {
        std::memcpy(out[0], levels, width);
        return;
    }
#if defined(__SSE2__)
    if (stride == kLanes || stride == 2 * kLanes) {
        const __m128i mask = _mm_set1_epi32(0xFF);
        for (; x + 16 <= width; x += 16) {
            for (std::size_t g = 0; g * kLanes < planes; ++g) {
                // Four pixels' words of the group's lanes in each.
                __m128i q[4];
                for (std::size_t k = 0; k < 4; ++k) {
                    const uint8_t* at = levels + (std::size_t{x} + 4 * k) * stride;
                    if (stride == kLanes) {
                        std::memcpy(&q[k], at, sizeof q[k]);
                    } else {
                        __m128 a, b;
                        std::memcpy(&a, at, sizeof a);
                        std::memcpy(&b, at + sizeof a, sizeof b);
                        q[k] = _mm_castps_si128(g == 0 ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))
                                                       : _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                    }
                }
                for (std::size_t p = g * kLanes; p < std::min(planes, (g + 1) * kLanes); ++p) {
                    const __m128i s = _mm_cvtsi32_si128(static_cast<int>(8 * (p - g * kLanes)));
                    const __m128i lo = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(q[0], s), mask),
                                                       _mm_and_si128(_mm_srl_epi32(q[1], s), mask));
                    const __m128i hi = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(q[2], s), mask),
                                                       _mm_and_si128(_mm_srl_epi32(q[3], s), mask));
                    const __m128i bytes = _mm_packus_epi16(lo, hi);
                    std::memcpy(out[p] + x, &bytes, sizeof bytes);
                }
            }
        }
    }
#endif
    for (; x < width; ++x) {
        for (std::size_t p = 0; p < planes; ++p) out[p][x] = levels[std::size_t{x} * stride + p];
    }
}

// A well-mixed hash of a block's place (the finaliser of a 32-bit
// multiplicative hash).
uint32_t blockHash(uint32_t bx, uint32_t by) {
    uint32_t h = bx * 0x9E3779B1u ^ (by + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

}  // namespace

Diffuser::Diffuser(const std::vector<int>& levels, uint32_t width, double modulation)
    : width_(width),
      planes_(std::min<std::size_t>(levels.size(), 2 * kLanes)),
      groups_(planes_ > kLanes ? 2 : 1),
      stride_(groups_ * kLanes) {
    if (planes_ == 1) stride_ = 1;
#if INKBAND_WIDE_PREPASS
    wide_ = __builtin_cpu_supports("avx2") != 0;
#endif
    top_.assign(2 * kLanes, 0);
    for (std::size_t p = 0; p < planes_; ++p) top_[p] = levels[p] - 1;
    padded_ = width + kLeftPad + kRightPad;
    // Guards at both ends, wide enough for the four-pixel reads of a single
    // plane; each line fills them with its end pixels.
    lead_ = std::max(stride_, 2 * kLanes);
    const std::size_t elements = lead_ + (std::size_t{padded_} + 1) * stride_ + 2 * kLanes;
    values_.assign(elements, 0);
    levels_.assign(std::size_t{padded_} * stride_ + kLanes, 0);
    below_.assign(kSegment * stride_ + 2 * kLanes, 0);
    rise_.assign(below_.size(), 0);
    lows_.assign(below_.size(), 0);
    rowA_.assign(elements, 0);
    rowB_.assign(elements, 0);
    current_ = rowA_.data();
    next_ = rowB_.data();
    // Each plane reads the tile at its own offset, so that the planes' dots
    // do not fall on the same places.
    const BlueNoiseTile& tile = blueNoiseTile();
    const double amplitude = modulation * kModulation * kLevelOne / 2048.0;
    const double amplitudeBesideWhite = modulation * kModulationBesideWhite * kLevelOne / 2048.0;
    // A segment reads a few elements past its end.
    bias_.assign(std::size_t{kTileSize} * kTileSize * stride_ + 2 * kLanes, 0);
    biasBesideWhite_.assign(bias_.size(), 0);
    seedTile_.assign(bias_.size(), 0);
    swapTile_.assign(bias_.size(), 0);
    for (std::size_t y = 0; y < kTileSize; ++y) {
        for (std::size_t x = 0; x < kTileSize; ++x) {
            for (std::size_t p = 0; p < planes_; ++p) {
                // Mostly blue noise, which costs the print's closeness to
                // the picture least, and some white from a hash: blue
                // alone leaves a faint ring of dots at its principal
                // distance in the lightest tones.
                const uint32_t h = blockHash(static_cast<uint32_t>(x * kTileSize + y), static_cast<uint32_t>(p + 99));
                const double white = static_cast<double>(h % 4096) - 2048;
                const double blue = tile[((y + p * 41) % kTileSize) * kTileSize + (x + p * 23) % kTileSize];
                const auto t = static_cast<int16_t>(std::lround(kBlueShare * blue + (1 - kBlueShare) * white));
                bias_[(y * kTileSize + x) * stride_ + p] = static_cast<int32_t>(std::lround(t * amplitude));
                biasBesideWhite_[(y * kTileSize + x) * stride_ + p] =
                    static_cast<int32_t>(std::lround(t * amplitudeBesideWhite));
                const uint32_t s = blockHash(static_cast<uint32_t>(x * kTileSize + y), static_cast<uint32_t>(p + 7));
                seedTile_[(y * kTileSize + x) * stride_ + p] = static_cast<int32_t>(
                    std::lround((static_cast<double>(s % 4096) - 2048) * std::min(1.0, modulation)));
                const uint32_t trade =
                    blockHash(static_cast<uint32_t>(x * kTileSize + y), static_cast<uint32_t>(p + 53));
                swapTile_[(y * kTileSize + x) * stride_ + p] = modulation > 0 && (trade >> 31) != 0 ? -1 : 0;
            }
        }
    }
}

void Diffuser::reset() {
    std::fill(rowA_.begin(), rowA_.end(), 0);
    std::fill(rowB_.begin(), rowB_.end(), 0);
}

// A line of white paper prints 0 and passes no share of error on: every
// cell it writes for the line below is 0, and the cells it does not write
// (the guards) are 0 from the start.
void Diffuser::afterWhiteLine() {
    std::fill(next_, next_ + rowA_.size(), 0);
    std::swap(current_, next_);
}

template <std::size_t Stride, bool Binary>
void Diffuser::diffuse(uint32_t line) {
    std::array<V4, 2> full{}, real{};
    for (std::size_t g = 0; g < 2; ++g) {
        V4 top;
        std::memcpy(&top, top_.data() + g * kLanes, sizeof top);
        full[g] = top << kLevelShift;
        real[g] = top > 0;
        if constexpr (Stride == 1) {
            full[g] = V4{} + (top_[0] << kLevelShift);
            real[g] = V4{} - 1;
        }
    }
    int32_t* const values = values_.data() + lead_;
    std::array<Group, 2> groups{};
    for (std::size_t g = 0; g < groups_; ++g) {
        groups[g] = Group{values + g * kLanes,
                          below_.data() + g * kLanes,
                          rise_.data() + g * kLanes,
                          lows_.data() + g * kLanes,
                          nullptr,
                          next_ + g * kLanes,
                          levels_.data() + g * kLanes,
                          full[g]};
    }
    Chain chain;
    // Each block of kTileSize x kTileSize pixels reads the tile from its
    // own place, chosen by a hash of the block, so that nothing repeats
    // down or across the page. The blocks of each row of blocks start at
    // their own place too, so that their seams do not line up in columns.
    // A block is one or two segments, as its place in the tile wraps.
    const uint32_t blockRow = line / kTileSize;
    const uint32_t stagger = blockHash(0xFFFFu, blockRow) % kTileSize;
    uint32_t x0 = 0;
    for (uint32_t block = 0; x0 < padded_; ++block) {
        const uint32_t h = blockHash(block, blockRow);
        const uint32_t oy = (h / kTileSize) % kTileSize;
        // The first block is cut short by the stagger.
        const uint32_t begin = block == 0 ? stagger : 0;
        uint32_t ox = (h + begin) % kTileSize;
        const uint32_t end = x0 + std::min<uint32_t>(kTileSize - begin, padded_ - x0);
        const std::size_t row = ((line + oy) % kTileSize) * kTileSize * Stride;
        while (x0 < end) {
            const uint32_t n = std::min(end - x0, kTileSize - ox);
            const std::size_t e = std::size_t{x0} * Stride;
            Prepass pre{values + e,
                        current_ + e + Stride,
                        bias_.data() + row + std::size_t{ox} * Stride,
                        seedTile_.data() + row + std::size_t{ox} * Stride,
                        biasBesideWhite_.data() + row + std::size_t{ox} * Stride,
                        below_.data(),
                        rise_.data(),
                        lows_.data()};
            pre.wide = wide_;
            const bool special = pre.run<Stride, Binary>(n, full, real);
            const int32_t* swaps = swapTile_.data() + row + std::size_t{ox} * Stride;
            if constexpr (Stride == 1) {
                auto single = special ? runSingle<Binary, true> : runSingle<Binary, false>;
                chain = single(values, below_.data(), rise_.data(), lows_.data(), swaps, next_, levels_.data(),
                               full[0][0], x0 + 1, n, chain);
            } else {
                for (std::size_t g = 0; g < groups_; ++g) groups[g].swaps = swaps + g * kLanes;
                groups = special ? runSegment<Stride, Binary, true>(groups, x0 + 1, n)
                                 : runSegment<Stride, Binary, false>(groups, x0 + 1, n);
            }
            x0 += n;
            ox = 0;
        }
    }
    if constexpr (Stride == 1) {
        next_[padded_] = chain.pending + chain.started + chain.carry;
    } else {
        for (std::size_t g = 0; g < Stride / kLanes; ++g) groups[g].finish<Stride>(padded_);
    }
}

void Diffuser::run(uint8_t* const* out, std::size_t planes, uint32_t line) {
    planes = std::min(planes, planes_);
    // The margins repeat the line's end pixels.
    int32_t* const v = values_.data() + lead_;
    for (std::size_t x = 0; x < kLeftPad; ++x) {
        std::memcpy(v + x * stride_, v + kLeftPad * stride_, stride_ * sizeof(int32_t));
    }
    for (std::size_t x = 0; x < kRightPad; ++x) {
        std::memcpy(v + (padded_ - 1 - x) * stride_, v + (padded_ - 1 - kRightPad) * stride_,
                    stride_ * sizeof(int32_t));
    }
    // So do the guards beyond them: white there would read as white paper
    // beside the line's ends, whose rules and stronger noise printed a light
    // patch's edge columns off its tone.
    for (std::size_t e = 0; e < lead_; ++e) values_[e] = v[e % stride_];
    for (std::size_t e = lead_ + std::size_t{padded_} * stride_; e < values_.size(); ++e)
        values_[e] = v[(padded_ - 1) * stride_ + (e - lead_) % stride_];
    // Every plane at two levels (lanes without a plane never print).
    const bool binary = std::all_of(top_.begin(), top_.begin() + static_cast<std::ptrdiff_t>(planes_),
                                    [](int32_t t) { return t == 1; });
    // Every line left to right: serpentine order shapes the error less
    // well (its print is 10-15 % farther from the picture through the
    // eye's blur), and the noise breaks up the textures it would prevent.
    if (stride_ == 1) {
        binary ? diffuse<1, true>(line) : diffuse<1, false>(line);
    } else if (groups_ == 1) {
        binary ? diffuse<kLanes, true>(line) : diffuse<kLanes, false>(line);
    } else {
        diffuse<2 * kLanes, false>(line);
    }
    std::swap(current_, next_);
    if (binary && stride_ == kLanes) {
        splitBits(levels_.data() + kLeftPad, planes, width_, out);
    } else {
        deinterleave(levels_.data() + kLeftPad * stride_, stride_, planes, width_, out);
    }
}

}  // namespace inkband::halftone
