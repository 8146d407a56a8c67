// Wide scans over line bytes: portable, SSE2 and AVX2 builds.
#include "coding/wideScan.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define INKBAND_WIDE_X86 1
#include <emmintrin.h>
// The AVX2 build needs the compiler's per-function target attribute. It is
// left out of Windows builds: there the compiler cannot align the stack for
// 32-byte spills, so 32-byte code is not safe in every function.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define INKBAND_WIDE_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace inkband {
namespace {

// ---- Portable: eight bytes at a time --------------------------------------

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    // A cast to uint64_t* would need an aligned address and break the aliasing rules; memcpy works
    // at any p.
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Multiplying by a byte value copies it into all eight bytes: 0x41 gives 0x4141414141414141. No
// byte exceeds 255, so nothing carries.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
// In nonzeroBytes, masking with this before adding it keeps each byte's sum at or below 0xFE, so
// no carry reaches the next byte. 0x01 becomes 0x80; 0x80 becomes 0x7F and gets its bit 7 back
// from the OR with x.
constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 of each byte set exactly when that byte of x is nonzero.
inline uint64_t nonzeroBytes(uint64_t x) { return (((x & kLows) + kLows) | x) & kHighs; }

// The word loop only finds the block that holds the hit, and the byte loop then finds the place,
// so the result doesn't depend on byte order. An empty range returns end.
int32_t firstNonzeroPortable(const uint8_t* d, int32_t i, int32_t end) {
    for (; i + 8 <= end; i += 8)
        if (load64(d + i) != 0) break;
    for (; i < end; ++i)
        if (d[i] != 0) return i;
    return end;
}

// Here i is the exclusive end, moving down. With begin 0 and i 20, the words cover 12..19 and
// 4..11, and the byte loop takes 3..0.
int32_t lastNonzeroPortable(const uint8_t* d, int32_t begin, int32_t i) {
    for (; i - 8 >= begin; i -= 8)
        if (load64(d + i - 8) != 0) break;
    // The first --i turns the exclusive end into the index of the last unchecked byte.
    for (--i; i >= begin; --i)
        if (d[i] != 0) return i;
    return begin - 1;
}

int32_t runEndPortable(const uint8_t* in, int32_t i, int32_t n, uint8_t v) {
    const uint64_t all = kOnes * v;
    for (; i + 8 <= n; i += 8)
        if (load64(in + i) != all) break;
    for (; i < n; ++i)
        if (in[i] != v) return i;
    return n;
}

// The first index sticks once it is set, while the last is overwritten on every call, so callers
// must report positions in rising order.
inline void noteExtent(MappedExtent& extent, int32_t first, int32_t last) {
    if (extent.first < 0) extent.first = first;
    extent.last = last;
}

// Eight bytes from x through both tables, with the extents of the outputs.
inline void mapEight(const uint8_t* in, int32_t x, const ByteTablePair& t, uint8_t* outA, uint8_t* outB,
                     MappedExtent& ea, MappedExtent& eb) {
    // The eight outputs of each table are gathered in one word, which gives a single store and
    // lets the extent be read from the word instead of byte by byte.
    uint64_t a = 0;
    uint64_t b = 0;
    for (int k = 0; k < 8; ++k) {
        const uint8_t v = in[x + k];
        // The cast must come before the shift: the table byte would otherwise promote to int, and
        // shifts reach 56 bits.
        a |= static_cast<uint64_t>(t.tableA[v]) << (8 * k);
        b |= static_cast<uint64_t>(t.tableB[v]) << (8 * k);
    }
    store64(outA + x, a);
    store64(outB + x, b);
    // Little-endian byte order: byte k of the line is bits 8k .. 8k + 7.
    if (const uint64_t m = nonzeroBytes(a); m != 0)
        noteExtent(ea, x + std::countr_zero(m) / 8, x + (63 - std::countl_zero(m)) / 8);
    // With bytes 2 and 5 nonzero, m has bits 23 and 47 set: 23 / 8 gives x + 2, and (63 - 16) / 8
    // gives x + 5.
    if (const uint64_t m = nonzeroBytes(b); m != 0)
        noteExtent(eb, x + std::countr_zero(m) / 8, x + (63 - std::countl_zero(m)) / 8);
}

// Byte by byte, for the ends of a line.
inline void mapBytes(const uint8_t* in, int32_t x, int32_t end, const ByteTablePair& t, uint8_t* outA, uint8_t* outB,
                     MappedExtent& ea, MappedExtent& eb) {
    for (; x < end; ++x) {
        const uint8_t a = t.tableA[in[x]];
        const uint8_t b = t.tableB[in[x]];
        outA[x] = a;
        outB[x] = b;
        if (a != 0) noteExtent(ea, x, x);
        if (b != 0) noteExtent(eb, x, x);
    }
}

// mapEight puts byte k at bits 8k and up, which matches memory order only on little-endian hosts;
// mapPortable therefore keeps to mapBytes on big-endian ones.
inline bool bigEndianHost() { return std::endian::native == std::endian::big; }

void mapPortable(const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& t, uint8_t* outA, uint8_t* outB,
                 MappedExtent& ea, MappedExtent& eb) {
    int32_t x = first;
    if (!bigEndianHost()) {
        for (; x + 8 <= n; x += 8) {
            // Both tables map 0 to 0, so a zero word needs no lookups and leaves the extents
            // alone. The zeros must still be stored, as the output may hold older bytes.
            if (load64(in + x) == 0) {
                store64(outA + x, 0);
                store64(outB + x, 0);
            } else {
                mapEight(in, x, t, outA, outB, ea, eb);
            }
        }
    }
    // Takes the last zero to seven bytes, or the whole line on a big-endian host.
    mapBytes(in, x, n, t, outA, outB, ea, eb);
}

#if INKBAND_WIDE_X86

// ---- SSE2: sixteen bytes at a time ------------------------------------------

inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bit k set when byte k of v is nonzero.
inline uint32_t nonzeroMask128(__m128i v) {
    // The compare marks zero bytes, so the mask is inverted. XOR with 0xFFFF flips just the 16
    // bits in use; a plain ~ would also set the upper half, so the result would never be 0.
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) ^ 0xFFFFu;
}

// Narrows the search in stages: 64-byte blocks, then 16-byte blocks, then one load that overlaps
// bytes already checked. begin is kept apart from i to tell whether that last load fits in the
// range.
int32_t firstNonzeroSse2(const uint8_t* d, int32_t begin, int32_t end) {
    int32_t i = begin;
    for (; i + 64 <= end; i += 64) {
        const __m128i a = load128(d + i);
        const __m128i b = load128(d + i + 16);
        const __m128i c = load128(d + i + 32);
        const __m128i e = load128(d + i + 48);
        // The OR tells only that one of the four vectors has a nonzero byte. i stays at the
        // block's start, so the 16-byte loop finds which one.
        if (nonzeroMask128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e))) != 0) break;
    }
    for (; i + 16 <= end; i += 16)
        if (const uint32_t m = nonzeroMask128(load128(d + i)); m != 0) return i + std::countr_zero(m);
    // The test is on the whole range, not on what is left, so the load never starts before begin.
    // For 0..39 the loop covers 0..31 and this load covers 24..39; bit k stands for index 24 + k.
    if (i < end && end - begin >= 16) {
        // The last 16 bytes of the range; those before i are known zero.
        const uint32_t m = nonzeroMask128(load128(d + end - 16));
        return m != 0 ? end - 16 + std::countr_zero(m) : end;
    }
    // Bytes are left here only when the whole range is shorter than 16.
    for (; i < end; ++i)
        if (d[i] != 0) return i;
    return end;
}

// Mirror of firstNonzeroSse2: i is the exclusive end of the unchecked part, and the highest mask
// bit wins instead of the lowest.
int32_t lastNonzeroSse2(const uint8_t* d, int32_t begin, int32_t end) {
    int32_t i = end;
    for (; i - 64 >= begin; i -= 64) {
        const __m128i a = load128(d + i - 64);
        const __m128i b = load128(d + i - 48);
        const __m128i c = load128(d + i - 32);
        const __m128i e = load128(d + i - 16);
        if (nonzeroMask128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e))) != 0) break;
    }
    // If the highest set bit of m is 11, countl_zero gives 20 and 31 - 20 gives 11 again, so the
    // result is i - 16 + 11.
    for (; i - 16 >= begin; i -= 16)
        if (const uint32_t m = nonzeroMask128(load128(d + i - 16)); m != 0) return i - 16 + (31 - std::countl_zero(m));
    // For 0..39 the loop has checked 24..39 and 8..23, leaving i at 8; the load of 0..15 overlaps
    // 8..15, which cannot give a hit.
    if (i > begin && end - begin >= 16) {
        // The first 16 bytes of the range; those from i on are known zero.
        const uint32_t m = nonzeroMask128(load128(d + begin));
        return m != 0 ? begin + (31 - std::countl_zero(m)) : begin - 1;
    }
    for (--i; i >= begin; --i)
        if (d[i] != 0) return i;
    return begin - 1;
}

// Compares against v repeated in each lane; a set bit in m marks a byte that differs, and the
// lowest one ends the run.
int32_t runEndSse2(const uint8_t* in, int32_t from, int32_t n, uint8_t v) {
    const __m128i all = _mm_set1_epi8(static_cast<char>(v));
    int32_t i = from;
    for (; i + 16 <= n; i += 16) {
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load128(in + i), all))) ^ 0xFFFFu;
        if (m != 0) return i + std::countr_zero(m);
    }
    // With from 3 and n 25, the loop checks 3..18 and this load covers 9..24. Bytes 9..18 already
    // matched, so a set bit can only mean 19 or later. The test against from keeps the load inside
    // the range.
    if (i < n && n - 16 >= from) {
        const uint32_t m =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load128(in + n - 16), all))) ^ 0xFFFFu;
        return m != 0 ? n - 16 + std::countr_zero(m) : n;
    }
    for (; i < n; ++i)
        if (in[i] != v) return i;
    return n;
}

// SSE2 has no byte shuffle to look up tables with, so only the zero test and the clearing are 16
// bytes wide; other blocks go through mapEight. x86 is little-endian, as mapEight needs.
void mapSse2(const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& t, uint8_t* outA, uint8_t* outB,
             MappedExtent& ea, MappedExtent& eb) {
    int32_t x = first;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        if (nonzeroMask128(load128(in + x)) == 0) {
            store128(outA + x, zero);
            store128(outB + x, zero);
        } else {
            // The lower half goes first, since noteExtent relies on rising positions.
            mapEight(in, x, t, outA, outB, ea, eb);
            mapEight(in, x + 8, t, outA, outB, ea, eb);
        }
    }
    mapBytes(in, x, n, t, outA, outB, ea, eb);
}

#endif  // INKBAND_WIDE_X86

#if INKBAND_WIDE_AVX2

// ---- AVX2: thirty-two bytes at a time ---------------------------------------

#define INKBAND_AVX2_FN __attribute__((target("avx2")))

// The target attribute enables AVX2 for one function at a time, so the rest of the file does not
// need it.
INKBAND_AVX2_FN inline __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
INKBAND_AVX2_FN inline void store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
INKBAND_AVX2_FN inline uint32_t nonzeroMask256(__m256i v) {
    // All 32 bits of the mask are in use, so a plain ~ is enough here, unlike in nonzeroMask128.
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The extent scans, 128 bytes a step: a page whose lines stay in the cache
// is scanned faster than 16-byte compares go.
INKBAND_AVX2_FN int32_t firstNonzeroAvx2(const uint8_t* d, int32_t begin, int32_t end) {
    int32_t i = begin;
    for (; i + 128 <= end; i += 128) {
        const __m256i a = _mm256_or_si256(load256(d + i), load256(d + i + 32));
        const __m256i b = _mm256_or_si256(load256(d + i + 64), load256(d + i + 96));
        if (nonzeroMask256(_mm256_or_si256(a, b)) != 0) break;
    }
    for (; i + 32 <= end; i += 32)
        if (const uint32_t m = nonzeroMask256(load256(d + i)); m != 0) return i + std::countr_zero(m);
    if (i < end && end - begin >= 32) {
        // The last 32 bytes of the range; those before i are known zero.
        const uint32_t m = nonzeroMask256(load256(d + end - 32));
        return m != 0 ? end - 32 + std::countr_zero(m) : end;
    }
    // Either i is already end, which returns end, or the range is shorter than 32 bytes and still
    // wholly unchecked.
    return firstNonzeroSse2(d, i, end);
}

INKBAND_AVX2_FN int32_t lastNonzeroAvx2(const uint8_t* d, int32_t begin, int32_t end) {
    int32_t i = end;
    for (; i - 128 >= begin; i -= 128) {
        const __m256i a = _mm256_or_si256(load256(d + i - 128), load256(d + i - 96));
        const __m256i b = _mm256_or_si256(load256(d + i - 64), load256(d + i - 32));
        if (nonzeroMask256(_mm256_or_si256(a, b)) != 0) break;
    }
    for (; i - 32 >= begin; i -= 32)
        if (const uint32_t m = nonzeroMask256(load256(d + i - 32)); m != 0) return i - 32 + (31 - std::countl_zero(m));
    if (i > begin && end - begin >= 32) {
        // The first 32 bytes of the range; those from i on are known zero.
        const uint32_t m = nonzeroMask256(load256(d + begin));
        return m != 0 ? begin + (31 - std::countl_zero(m)) : begin - 1;
    }
    // i is passed as the new end. If it has reached begin, the range is empty and the answer is
    // begin - 1.
    return lastNonzeroSse2(d, begin, i);
}

INKBAND_AVX2_FN int32_t runEndAvx2(const uint8_t* in, int32_t from, int32_t n, uint8_t v) {
    const __m256i all = _mm256_set1_epi8(static_cast<char>(v));
    int32_t i = from;
    for (; i + 32 <= n; i += 32) {
        const uint32_t m = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load256(in + i), all)));
        if (m != 0) return i + std::countr_zero(m);
    }
    // At most 31 bytes remain. Starting from i keeps the overlapping load of runEndSse2 within
    // them.
    return runEndSse2(in, i, n, v);
}

INKBAND_AVX2_FN inline void noteMask(MappedExtent& extent, int32_t x, uint32_t m) {
    // An empty mask must stop here: countl_zero(0) is 32, which would set last to x - 1.
    if (m == 0) return;
    if (extent.first < 0) extent.first = x + std::countr_zero(m);
    extent.last = x + (31 - std::countl_zero(m));
}

INKBAND_AVX2_FN void mapAvx2(const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& t, uint8_t* outA,
                             uint8_t* outB, MappedExtent& ea, MappedExtent& eb) {
    // The byte shuffle looks up within each 16-byte lane separately, so both lanes need their own
    // copy of the table.
    const __m256i highA = _mm256_broadcastsi128_si256(load128(t.highA));
    const __m256i lowA = _mm256_broadcastsi128_si256(load128(t.lowA));
    const __m256i highB = _mm256_broadcastsi128_si256(load128(t.highB));
    const __m256i lowB = _mm256_broadcastsi128_si256(load128(t.lowB));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = first;
    for (; x + 32 <= n; x += 32) {
        const __m256i v = load256(in + x);
        if (nonzeroMask256(v) == 0) {
            store256(outA + x, zero);
            store256(outB + x, zero);
            continue;
        }
        const __m256i lo = _mm256_and_si256(v, nibble);
        // There is no 8-bit shift. The 16-bit one moves bits of the upper byte into the lower one,
        // and the mask removes them.
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        // Byte 0xA3 gives hi 10 and lo 3, so a gets highA[10] | lowA[3], equal to tableA[0xA3] by
        // the rule of ByteTablePair. If the nibble tables broke that rule, the builds would
        // differ.
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(highA, hi), _mm256_shuffle_epi8(lowA, lo));
        const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(highB, hi), _mm256_shuffle_epi8(lowB, lo));
        store256(outA + x, a);
        store256(outB + x, b);
        noteMask(ea, x, nonzeroMask256(a));
        noteMask(eb, x, nonzeroMask256(b));
    }
    // ea and eb carry on from the wide blocks, so a first index already found is kept.
    mapSse2(in, x, n, t, outA, outB, ea, eb);
}

#endif  // INKBAND_WIDE_AVX2

}  // namespace

bool wideBuildAvailable(WideBuild build) {
    switch (build) {
        case WideBuild::Portable: return true;
#if INKBAND_WIDE_X86
        // SSE2 belongs to the x86-64 baseline, so the processor needn't be asked. Builds left out
        // of the compilation fall to the default.
        case WideBuild::Sse2: return true;
#endif
#if INKBAND_WIDE_AVX2
        case WideBuild::Avx2: return __builtin_cpu_supports("avx2") != 0;
#endif
        default: return false;
    }
}

namespace {

WideBuild widestBuild() {
#if INKBAND_WIDE_AVX2
    if (__builtin_cpu_supports("avx2")) return WideBuild::Avx2;
#endif
#if INKBAND_WIDE_X86
    return WideBuild::Sse2;
#else
    return WideBuild::Portable;
#endif
}

}  // namespace

// The processor is asked once, on the first scan of the process; the answer
// is a constant from then on, shared by every handle and thread.
WideBuild wideBuildInUse() {
    static const WideBuild build = widestBuild();
    return build;
}

namespace {

// The extent scans of each build, as functions to call.
ExtentScan firstNonzeroScanOf(WideBuild build) {
#if INKBAND_WIDE_AVX2
    if (build == WideBuild::Avx2) return firstNonzeroAvx2;
#endif
#if INKBAND_WIDE_X86
    // Where the AVX2 code is not compiled in, a request for Avx2 also lands here.
    if (build != WideBuild::Portable) return firstNonzeroSse2;
#endif
    (void)build;
    return firstNonzeroPortable;
}

ExtentScan lastNonzeroScanOf(WideBuild build) {
#if INKBAND_WIDE_AVX2
    if (build == WideBuild::Avx2) return lastNonzeroAvx2;
#endif
#if INKBAND_WIDE_X86
    if (build != WideBuild::Portable) return lastNonzeroSse2;
#endif
    (void)build;
    return lastNonzeroPortable;
}

}  // namespace

int32_t firstNonzeroByteIn(WideBuild build, const uint8_t* data, int32_t begin, int32_t end) {
    return firstNonzeroScanOf(build)(data, begin, end);
}

int32_t lastNonzeroByteIn(WideBuild build, const uint8_t* data, int32_t begin, int32_t end) {
    return lastNonzeroScanOf(build)(data, begin, end);
}

int32_t runEndIn(WideBuild build, const uint8_t* in, int32_t from, int32_t n, uint8_t v) {
#if INKBAND_WIDE_AVX2
    if (build == WideBuild::Avx2) return runEndAvx2(in, from, n, v);
#endif
#if INKBAND_WIDE_X86
    if (build != WideBuild::Portable) return runEndSse2(in, from, n, v);
#endif
    (void)build;
    return runEndPortable(in, from, n, v);
}

void mapThroughTablesIn(WideBuild build, const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& tables,
                        uint8_t* outA, uint8_t* outB, MappedExtent& extentA, MappedExtent& extentB) {
    // A first of -1 means nothing found yet; noteExtent and noteMask test for it, so this must
    // precede the mapping.
    extentA = MappedExtent{-1, -1};
    extentB = MappedExtent{-1, -1};
    // A negative first would turn into a huge size_t in memset. Both outputs need room for first
    // bytes, even where first exceeds n.
    if (first > 0) {
        std::memset(outA, 0, static_cast<std::size_t>(first));
        std::memset(outB, 0, static_cast<std::size_t>(first));
    }
    if (first < 0) first = 0;
#if INKBAND_WIDE_AVX2
    if (build == WideBuild::Avx2) return mapAvx2(in, first, n, tables, outA, outB, extentA, extentB);
#endif
#if INKBAND_WIDE_X86
    if (build != WideBuild::Portable) return mapSse2(in, first, n, tables, outA, outB, extentA, extentB);
#endif
    (void)build;
    mapPortable(in, first, n, tables, outA, outB, extentA, extentB);
}

ExtentScan firstNonzeroScanInUse() {
    // Keeps the chosen function itself, so later calls skip the choice of build.
    static const ExtentScan scan = firstNonzeroScanOf(wideBuildInUse());
    return scan;
}

ExtentScan lastNonzeroScanInUse() {
    static const ExtentScan scan = lastNonzeroScanOf(wideBuildInUse());
    return scan;
}

int32_t firstNonzeroByte(const uint8_t* data, int32_t begin, int32_t end) {
    return firstNonzeroScanInUse()(data, begin, end);
}

int32_t lastNonzeroByte(const uint8_t* data, int32_t begin, int32_t end) {
    return lastNonzeroScanInUse()(data, begin, end);
}

int32_t runEnd(const uint8_t* in, int32_t from, int32_t n, uint8_t v) {
    return runEndIn(wideBuildInUse(), in, from, n, v);
}

void mapThroughTables(const uint8_t* in, int32_t first, int32_t n, const ByteTablePair& tables, uint8_t* outA,
                      uint8_t* outB, MappedExtent& extentA, MappedExtent& extentB) {
    mapThroughTablesIn(wideBuildInUse(), in, first, n, tables, outA, outB, extentA, extentB);
}

}  // namespace inkband
