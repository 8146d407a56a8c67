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

// How much of the tile's offset a value gets, in 1/kLevelOne: 5/8 halfway
// between two levels, where plain diffusion's textures are finer and noise
// costs more of the tone, rising to all of it towards a level, and to 1.6
// times that within a tenth of a level of one (kNearLevel from it, counted
// twice), where worms and strings of dots grow and where the eye's blur
// sees single dots whatever their places.
constexpr int32_t kNearLevel = kLevelOne / 5;
int32_t offsetWeight(int32_t v) {
    const int32_t f = v & (kLevelOne - 1);
    const int32_t fromLevel = 2 * std::min(f, kLevelOne - f);
    return kLevelOne - fromLevel + (fromLevel >> 1) + (fromLevel >> 3) + 3 * std::max(0, kNearLevel - fromLevel);
}

V4 offsetWeight(V4 v) {
    const V4 f = v & (kLevelOne - 1);
    const V4 g = kLevelOne - f;
    const V4 fromLevel = select(f < g, f, g) << 1;
    const V4 near = (kNearLevel - fromLevel) & (fromLevel < kNearLevel);
    return kLevelOne - fromLevel + (fromLevel >> 1) + (fromLevel >> 3) + (near << 1) + near;
}

// The threshold's lean: -(f - 1/2) / 2 of a level for a value a fraction f
// of the way from the level below it to the one above. Error diffusion
// sharpens what it prints (an edge's error runs on past it); leaning the
// threshold against the tone takes that back, and the print seen through
// the eye's blur comes closer to the picture.
int32_t lean(int32_t v, int32_t low) { return (-((v - (low << kLevelShift) - kLevelOne / 2) << 3)) >> 4; }

V4 lean(V4 v, V4 low) { return (-((v - (low << kLevelShift) - kLevelOne / 2) << 3)) >> 4; }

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
    const int32_t* seeds;
    const int32_t* cur;
    int32_t* nxt;
    std::array<uint8_t*, kLanes> out;
    V4 top, full;
    V4 carry{}, pending{}, started{};

    // Error cells are at index pixel + 1; cells 0 and n + 1 are guards.
    template <int Step, std::size_t Stride, bool Binary>
    INKBAND_HOT_INLINE void pixel(int c, bool atStart) {
        const std::size_t at = static_cast<std::size_t>(c - 1) * Stride;
        const V4 v = load(values + at);
        // Everything but the error carried along the row is summed first,
        // to keep the chain from pixel to pixel short.
        const V4 above = load(cur + static_cast<std::size_t>(c) * Stride);
        const V4 tile = load(bias + at);
        const V4 low = ((v - 1) >> kLevelShift) & (v > 0);
        const V4 shift = offset(tile, offsetWeight(v)) + lean(v, low);
        const V4 below =
            v + select((above == 0) & ((v - (low << kLevelShift)) < kSeedBelow), load(seeds + at) - shift, above);
        const V4 biased = below + (kLevelOne / 2 + shift);
        const V4 fixed = (v == 0) | (v == full);
        const V4 aheadWhite = load(values + at + static_cast<std::ptrdiff_t>(Step * Stride)) == 0;
        const V4 behindWhite = load(values + at - static_cast<std::ptrdiff_t>(Step * Stride)) == 0;
        const V4 want = below + carry;
        V4 level;
        if constexpr (Binary) {
            // Two levels: a comparison is the whole choice.
            level = (biased + carry > kLevelOne - 1) & 1;
        } else {
            level = (biased + carry) >> kLevelShift;
            // Only the two levels around the value: an offset never turns
            // a tone next to a level into dots of the levels beyond it.
            level = select(level < low, low, level);
            level = select(level > low + 1, low + 1, level);
        }
        const V4 err = ~fixed & (want - (level << kLevelShift));
        carry = ((err << 3) - err) >> 4;
        putLevels(out, static_cast<std::size_t>(c - 1), select(fixed, v >> kLevelShift, level));
        V4 e1 = err >> 4;
        V4 e5 = ((err << 2) + err) >> 4;
        V4 e3 = err - carry - e1 - e5;
        // Shares bound for white paper, which would drop them, go below.
        e5 += (aheadWhite & (carry + e1)) + (behindWhite & e3);
        carry = ~aheadWhite & carry;
        e1 = ~aheadWhite & e1;
        e3 = ~behindWhite & e3;
        if (atStart) {
            // Nothing lies behind the row's start: that share goes on
            // along the row.
            carry += e3;
            pending = started + e5;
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

template <int Step, std::size_t Groups, bool Binary>
void runGroups(std::array<Group, 2> groups, int n) {
    constexpr std::size_t kStride = Groups * kLanes;
    const int first = Step > 0 ? 1 : n;
    const int last = Step > 0 ? n : 1;
    for (std::size_t g = 0; g < Groups; ++g) groups[g].pixel<Step, kStride, Binary>(first, true);
    for (int c = first + Step; c != last + Step; c += Step) {
        for (std::size_t g = 0; g < Groups; ++g) groups[g].pixel<Step, kStride, Binary>(c, false);
    }
    for (std::size_t g = 0; g < Groups; ++g) groups[g].finish<kStride>(last);
}

// A single plane: the same steps on plain integers, whose chain is shorter
// than a vector's.
template <int Step, bool Binary>
void runSingle(const int32_t* values, const int32_t* bias, const int32_t* seeds, const int32_t* cur, int32_t* nxt,
               uint8_t* levels, int32_t top, int n) {
    const int first = Step > 0 ? 1 : n;
    const int last = Step > 0 ? n : 1;
    const int32_t full = top << kLevelShift;
    int32_t carry = 0, pending = 0, started = 0;
    for (int c = first;; c += Step) {
        const int32_t v = values[c - 1];
        const int32_t low = v > 0 ? (v - 1) >> kLevelShift : 0;
        const int32_t shift = ((bias[c - 1] * offsetWeight(v)) >> kLevelShift) + lean(v, low);
        const bool seeded = cur[c] == 0 && v - (low << kLevelShift) < kSeedBelow;
        const int32_t below = v + (seeded ? seeds[c - 1] - shift : cur[c]);
        const int32_t biased = below + kLevelOne / 2 + shift;
        const bool fixed = v == 0 || v == full;
        const int32_t want = below + carry;
        int32_t level;
        if constexpr (Binary) {
            level = biased + carry >= kLevelOne ? 1 : 0;
        } else {
            level = std::clamp<int32_t>((biased + carry) >> kLevelShift, low, low + 1);
        }
        const int32_t err = fixed ? 0 : want - (level << kLevelShift);
        carry = (err * 7) >> 4;
        levels[c - 1] = static_cast<uint8_t>(fixed ? v >> kLevelShift : level);
        int32_t e1 = err >> 4;
        int32_t e5 = (err * 5) >> 4;
        int32_t e3 = err - carry - e1 - e5;
        if (values[c - 1 + Step] == 0) {
            e5 += carry + e1;
            carry = e1 = 0;
        }
        if (values[c - 1 - Step] == 0) {
            e5 += e3;
            e3 = 0;
        }
        if (c == first) {
            carry += e3;
            pending = started + e5;
        } else {
            nxt[c - Step] = pending + e3;
            pending = started + e5;
        }
        started = e1;
        if (c == last) break;
    }
    nxt[last] = pending + started + carry;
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
    top_.assign(std::max<std::size_t>(stride_, kLanes), 0);
    for (std::size_t p = 0; p < planes_; ++p) top_[p] = levels[p] - 1;
    padded_ = width + 2 * kEdgePad;
    // A white guard pixel at each end.
    values_.assign((std::size_t{padded_} + 2) * stride_, 0);
    biasLine_.assign(std::size_t{padded_} * stride_, 0);
    seedLine_.assign(biasLine_.size(), 0);
    levels_.assign(std::max<std::size_t>(stride_, kLanes), std::vector<uint8_t>(padded_, 0));
    rowA_.assign((std::size_t{padded_} + 2) * stride_, 0);
    rowB_.assign((std::size_t{padded_} + 2) * stride_, 0);
    current_ = rowA_.data();
    next_ = rowB_.data();
    // Each plane reads the tile at its own offset, so that the planes' dots
    // do not fall on the same places.
    const BlueNoiseTile& tile = blueNoiseTile();
    const double amplitude = modulation * kModulation * kLevelOne / 2048.0;
    bias_.assign(std::size_t{kTileSize} * kTileSize * stride_, 0);
    seedTile_.assign(bias_.size(), 0);
    for (std::size_t y = 0; y < kTileSize; ++y) {
        for (std::size_t x = 0; x < kTileSize; ++x) {
            for (std::size_t p = 0; p < planes_; ++p) {
                // Mostly white noise from a hash, some blue: blue alone
                // leaves a faint ring of dots at its principal distance.
                const uint32_t h = blockHash(static_cast<uint32_t>(x * kTileSize + y), static_cast<uint32_t>(p + 99));
                const double white = static_cast<double>(h % 4096) - 2048;
                const double blue = tile[((y + p * 41) % kTileSize) * kTileSize + (x + p * 23) % kTileSize];
                const auto t = static_cast<int16_t>(std::lround(kBlueShare * blue + (1 - kBlueShare) * white));
                bias_[(y * kTileSize + x) * stride_ + p] += static_cast<int32_t>(std::lround(t * amplitude));
                const uint32_t s = blockHash(static_cast<uint32_t>(x * kTileSize + y), static_cast<uint32_t>(p + 7));
                seedTile_[(y * kTileSize + x) * stride_ + p] = static_cast<int32_t>(
                    std::lround((static_cast<double>(s % 4096) - 2048) * std::min(1.0, modulation)));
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
    // The line's offsets: each block of kTileSize x kTileSize pixels reads
    // the tile from its own place, chosen by a hash of the block, so that
    // nothing repeats down or across the page.
    // The blocks of each row of blocks start at their own place too, so
    // that their seams do not line up in columns.
    const uint32_t blockRow = line / kTileSize;
    const uint32_t stagger = blockHash(0xFFFFu, blockRow) % kTileSize;
    uint32_t x0 = 0;
    for (uint32_t block = 0; x0 < padded_; ++block) {
        const uint32_t h = blockHash(block, blockRow);
        const uint32_t oy = (h / kTileSize) % kTileSize;
        // The first block is cut short by the stagger.
        const uint32_t begin = block == 0 ? stagger : 0;
        const uint32_t ox = (h + begin) % kTileSize;
        const uint32_t n = std::min<uint32_t>(kTileSize - begin, padded_ - x0);
        const std::size_t row = ((line + oy) % kTileSize) * kTileSize * stride_;
        const uint32_t first = std::min(n, kTileSize - ox);
        for (const auto& [tile, to] :
             {std::pair{bias_.data(), biasLine_.data()}, std::pair{seedTile_.data(), seedLine_.data()}}) {
            std::memcpy(to + std::size_t{x0} * stride_, tile + row + std::size_t{ox} * stride_,
                        std::size_t{first} * stride_ * sizeof(int32_t));
            if (first < n) {
                std::memcpy(to + std::size_t{x0 + first} * stride_, tile + row,
                            std::size_t{n - first} * stride_ * sizeof(int32_t));
            }
        }
        x0 += n;
    }
    const int32_t* biasRow = biasLine_.data();
    // The margins repeat the line's end pixels.
    for (std::size_t x = 0; x < kEdgePad; ++x) {
        int32_t* v = values_.data() + stride_;
        std::memcpy(v + x * stride_, v + kEdgePad * stride_, stride_ * sizeof(int32_t));
        std::memcpy(v + (padded_ - 1 - x) * stride_, v + (padded_ - 1 - kEdgePad) * stride_, stride_ * sizeof(int32_t));
    }
    std::array<Group, 2> groups{};
    for (std::size_t g = 0; g < groups_; ++g) {
        V4 top;
        std::memcpy(&top, top_.data() + g * kLanes, sizeof top);
        std::array<uint8_t*, kLanes> lines{};
        for (std::size_t l = 0; l < kLanes; ++l)
            lines[l] = levels_[std::min(g * kLanes + l, levels_.size() - 1)].data();
        groups[g] = Group{values_.data() + stride_ + g * kLanes,
                          biasRow + g * kLanes,
                          seedLine_.data() + g * kLanes,
                          current_ + g * kLanes,
                          next_ + g * kLanes,
                          lines,
                          top,
                          top << kLevelShift};
    }
    const int n = static_cast<int>(padded_);
    // Every plane at two levels (lanes without a plane never print).
    const bool binary = std::all_of(top_.begin(), top_.begin() + static_cast<std::ptrdiff_t>(planes_),
                                    [](int32_t t) { return t == 1; });
    // Every line left to right: serpentine order shapes the error less
    // well (its print is 10-15 % farther from the picture through the
    // eye's blur), and the noise breaks up the textures it would prevent.
    const bool forward = true;
    if (stride_ == 1) {
        const int32_t* v = values_.data() + stride_;
        uint8_t* o = levels_[0].data();
        if (top_[0] == 1) {
            forward ? runSingle<1, true>(v, biasRow, seedLine_.data(), current_, next_, o, 1, n)
                    : runSingle<-1, true>(v, biasRow, seedLine_.data(), current_, next_, o, 1, n);
        } else {
            forward ? runSingle<1, false>(v, biasRow, seedLine_.data(), current_, next_, o, top_[0], n)
                    : runSingle<-1, false>(v, biasRow, seedLine_.data(), current_, next_, o, top_[0], n);
        }
    } else if (groups_ == 1) {
        if (binary) {
            forward ? runGroups<1, 1, true>(groups, n) : runGroups<-1, 1, true>(groups, n);
        } else {
            forward ? runGroups<1, 1, false>(groups, n) : runGroups<-1, 1, false>(groups, n);
        }
    } else {
        forward ? runGroups<1, 2, false>(groups, n) : runGroups<-1, 2, false>(groups, n);
    }
    std::swap(current_, next_);
    for (std::size_t p = 0; p < planes; ++p) std::memcpy(out[p], levels_[p].data() + kEdgePad, width_);
}

}  // namespace inkband::halftone
