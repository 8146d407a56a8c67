// The search for the next run of three equal bytes in each wide build: the
// coder once looked for runs this way; the tests keep it as a worked
// example of the builds' edge handling.
#include <bit>
#include <cstring>

#include "support/reference/reference.h"

#if defined(__x86_64__) || defined(_M_X64)
#define INKBAND_TRIPLE_X86 1
#include <emmintrin.h>
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define INKBAND_TRIPLE_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace inkband {
namespace {

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether any byte of x is zero (exact).
inline bool hasZeroByte(uint64_t x) { return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0; }

int32_t findTriplePortable(const uint8_t* in, int32_t i, int32_t n) {
    for (; i + 10 <= n; i += 8) {
        const uint64_t a = load64(in + i);
        const uint64_t b = load64(in + i + 1);
        const uint64_t c = load64(in + i + 2);
        if (hasZeroByte((a ^ b) | (b ^ c))) break;
    }
    for (; i + 2 < n; ++i)
        if (in[i] == in[i + 1] && in[i + 1] == in[i + 2]) return i;
    return n;
}

#if INKBAND_TRIPLE_X86

inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline uint32_t tripleMask128(const uint8_t* p) {
    const __m128i a = load128(p);
    const __m128i b = load128(p + 1);
    const __m128i c = load128(p + 2);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
}

int32_t findTripleSse2(const uint8_t* in, int32_t from, int32_t n) {
    int32_t i = from;
    for (; i + 18 <= n; i += 16)
        if (const uint32_t m = tripleMask128(in + i); m != 0) return i + std::countr_zero(m);
    if (i + 2 < n && n - 18 >= from) {
        // The last 16 places; those before i are known to start no triple.
        const uint32_t m = tripleMask128(in + n - 18);
        return m != 0 ? n - 18 + std::countr_zero(m) : n;
    }
    for (; i + 2 < n; ++i)
        if (in[i] == in[i + 1] && in[i + 1] == in[i + 2]) return i;
    return n;
}

#endif

#if INKBAND_TRIPLE_AVX2

__attribute__((target("avx2"))) int32_t findTripleAvx2(const uint8_t* in, int32_t from, int32_t n) {
    int32_t i = from;
    for (; i + 34 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 2));
        const uint32_t m = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, b), _mm256_cmpeq_epi8(b, c))));
        if (m != 0) return i + std::countr_zero(m);
    }
    return findTripleSse2(in, i, n);
}

#endif

}  // namespace

int32_t findTripleIn(WideBuild build, const uint8_t* in, int32_t from, int32_t n) {
#if INKBAND_TRIPLE_AVX2
    if (build == WideBuild::Avx2) return findTripleAvx2(in, from, n);
#endif
#if INKBAND_TRIPLE_X86
    if (build != WideBuild::Portable) return findTripleSse2(in, from, n);
#endif
    (void)build;
    return findTriplePortable(in, from, n);
}

}  // namespace inkband
