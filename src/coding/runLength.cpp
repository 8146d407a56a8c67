// The run-length coder.
#include "coding/runLength.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "coding/wideScan.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define INKBAND_CODER_SSE2 1
// The compress build needs the compiler's per-function target attribute;
// it is left out of Windows builds, where the compiler cannot align the
// stack for 64-byte spills.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define INKBAND_CODER_AVX512 1
#include <immintrin.h>
#endif
#endif

namespace inkband {

namespace {

// Copies n >= 1 bytes with a few wide moves; writes exactly out[0 .. n - 1].
inline void copyLiteral(uint8_t* out, const uint8_t* in, int32_t n) {
    if (n >= 16) {
        for (int32_t i = 0; i + 16 < n; i += 16) std::memcpy(out + i, in + i, 16);
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else {
        out[0] = in[0];
        if (n > 1) out[1] = in[1];
        if (n > 2) out[2] = in[2];
    }
}

// Sixteen bytes from `in` to `out`, whatever lies there.
inline void move16(uint8_t* out, const uint8_t* in) {
#if INKBAND_CODER_SSE2
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
#else
    std::memcpy(out, in, 16);
#endif
}

// Bit k set when p[k] == p[k + 1], for k = 0 .. 63; reads p[0 .. 64].
inline uint64_t equalNeighbours(const uint8_t* p) {
#if INKBAND_CODER_SSE2
    // Written out: the compiler keeps a loop with a variable shift otherwise.
    const auto equal16 = [p](int k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))));
    };
    return equal16(0) | equal16(16) << 16 | equal16(32) << 32 | equal16(48) << 48;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= static_cast<uint64_t>(p[k] == p[k + 1]) << k;
    return m;
#endif
}

// The first j >= from with in[j] != v, or n.
inline int32_t nextDifferent(const uint8_t* in, int32_t i, int32_t n, uint8_t v) {
#if INKBAND_CODER_SSE2
    const __m128i all = _mm_set1_epi8(static_cast<char>(v));
    for (; i + 16 <= n; i += 16) {
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(
                               _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), all))) ^
                           0xFFFFu;
        if (m != 0) return i + std::countr_zero(m);
    }
#endif
    return runEnd(in, i, n, v);
}

// Bits 0 .. k - 1 (k in 0 .. 64).
constexpr uint64_t lowBits(int32_t k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// The run of v from t up to e, as repeats; returns where the stretch after
// it starts: e, or e - 1 when one byte is left after 128-byte repeats.
inline int32_t codeRun(uint8_t*& o, uint8_t v, int32_t t, int32_t e) {
    int32_t r = e - t;
    while (r > 128) {
        *o++ = 0x81;
        *o++ = v;
        r -= 128;
    }
    if (r == 1) return e - 1;
    o[0] = static_cast<uint8_t>(257 - r);
    o[1] = v;
    o += 2;
    return e;
}

// The literals of a stretch of 128 bytes or more: a literal opened at x
// ends at x + 126 when a pair starts there, at x + 127 when a pair starts
// there, else after 128 bytes or at the end of the stretch (at t). A pair
// that ends a literal opens the next one; after a literal of 128 bytes no
// literal is open, so pairs are repeats FF v until a single byte opens the
// next literal.
inline int32_t literalLengthAt(const uint8_t* in, int32_t x, int32_t t) {
    const int32_t room = t - x;
    if (room >= 128 && in[x + 126] == in[x + 127]) return 126;
    if (room >= 129 && in[x + 127] == in[x + 128]) return 127;
    return room < 128 ? room : 128;
}

// The pairs from x (after a literal of 128 bytes, or leading a stretch) as
// repeats, up to t; returns where the next literal opens.
inline int32_t codePairs(uint8_t*& o, const uint8_t* in, int32_t x, int32_t t) {
    while (x + 1 < t && in[x] == in[x + 1]) {
        *o++ = 0xFF;
        *o++ = in[x];
        x += 2;
    }
    return x;
}

uint8_t* codeLongStretch(uint8_t* o, const uint8_t* in, int32_t x, int32_t t) {
    while (x < t) {
        const int32_t length = literalLengthAt(in, x, t);
        *o++ = static_cast<uint8_t>(length - 1);
        copyLiteral(o, in + x, length);
        o += length;
        x += length;
        if (length == 128) x = codePairs(o, in, x, t);
    }
    return o;
}

// The literals of a stretch from x up to t (nothing when x == t), where no
// literal is open: its leading pairs are coded already, or, after a literal
// cut at a pair, the pair opens the next literal.
inline uint8_t* codeStretch(uint8_t* o, const uint8_t* in, int32_t x, int32_t t) {
    const int32_t length = t - x;
    if (length >= 128) return codeLongStretch(o, in, x, t);
    if (length > 0) {
        *o++ = static_cast<uint8_t>(length - 1);
        copyLiteral(o, in + x, length);
        o += length;
    }
    return o;
}

// Equal-neighbour bits of the 64 places from base: bit k set when
// in[base + k] == in[base + k + 1]; a compare that would need a byte at n or
// beyond comes out unequal, and so do all places from n on.
inline uint64_t equalBitsAt(const uint8_t* in, int32_t base, int32_t n) {
    if (base + 65 <= n) return equalNeighbours(in + base);
    if (base >= n - 1) return 0;
    if (n >= 65) return equalNeighbours(in + (n - 65)) >> (base - (n - 65));  // shift 1 .. 63
    uint8_t tail[80] = {};
    const int32_t valid = n - base;  // 2 .. 64
    std::memcpy(tail, in + base, static_cast<std::size_t>(valid));
    return equalNeighbours(tail) & lowBits(valid - 1);
}

constexpr int32_t kChunkWords = 16;

// The words of a chunk of 1024 places from `first` (a multiple of 1024):
// equal-neighbour bits, and run starts, with the place n marked as a start
// so that the last stretch ends there. The equal-neighbour bits go two words
// past the chunk, so that the starts of its last word and the end of a run
// that starts there are read without a test.
struct ChunkWords {
    int32_t first;
    uint64_t equal[kChunkWords + 2];
    uint64_t starts[kChunkWords + 1];

    void fill(const uint8_t* in, int32_t at, int32_t n) {
        first = at;
        // The words from the one that holds n on have no equal neighbours
        // and no run start but n's; the coder reads none past the word
        // after that one.
        const int32_t end = n - at;  // >= 0
        const int32_t used = std::min(end / 64 + 1, kChunkWords + 2);
        for (int32_t j = 0; j < used; ++j) equal[j] = equalBitsAt(in, at + 64 * j, n);
        if (used < kChunkWords + 2) equal[used] = 0;
        // The place before the chunk joins a run (no run starts at `at`).
        uint64_t before = at > 0 && at < n && in[at - 1] == in[at] ? 1 : 0;
        const int32_t listed = std::min(used, kChunkWords + 1);
        for (int32_t j = 0; j < listed; ++j) {
            const uint64_t eq = equal[j];
            starts[j] = eq & ((eq >> 1) | (equal[j + 1] << 63)) & ~((eq << 1) | before);
            before = eq >> 63;
        }
        if (end < 64 * (kChunkWords + 1)) starts[end >> 6] |= uint64_t{1} << (end & 63);
    }
};

// The same code, decided a stretch at a time. Runs are maximal, so the
// bytes between two runs of three or more (a stretch) hold only single
// bytes and isolated pairs. The runs are found from masks of equal
// neighbours of fixed words of 64 places, filled a chunk of 16 words at a
// time: a run starts where two neighbouring bits are set after a clear one,
// so each start is one bit of its word, taken lowest first; the next word
// is a load, not a walk that waits on the data, and a run's end is the
// first clear bit from its start in its word and the next one, one token
// without a length test for runs of up to 64 bytes. A stretch after a run
// (or at the start) first codes its leading pairs as repeats FF v; the rest
// is one literal that takes every byte verbatim while it is shorter than
// 128 bytes, and is cut into literals at its pairs and at 128 bytes
// otherwise. A run of 128k + 1 bytes leaves its last byte to open the
// stretch's literal (that byte differs from the next one, so no pair leads
// there).
//
// Short literals are moved 16 bytes at a time, reading no byte at n or
// beyond and writing no byte at out + maxCodedSize(count) or beyond: bytes
// past the literal are overwritten by the tokens that follow, or are left
// past the end of the code.
//
// `limit` is out + maxCodedSize(n).
uint8_t* codeWindows(uint8_t* o, const uint8_t* in, int32_t n, const uint8_t* limit) {
    ChunkWords w;
    w.fill(in, 0, n);
    int32_t k = 0;  // the word of the next run start
    uint64_t pending = w.starts[0];
    int32_t x = 0;  // first byte not yet coded
    while (true) {
        if (pending == 0) [[unlikely]] {
            // The next word: one load when it holds a start, else a walk.
            do {
                if (++k == kChunkWords) {
                    w.fill(in, w.first + 64 * kChunkWords, n);
                    k = 0;
                }
                pending = w.starts[k];
            } while (pending == 0);
        }
        const int32_t base = w.first + 64 * k;
        const int32_t t = base + std::countr_zero(pending);  // end of the stretch
        // codePairs' loop, written out with the test first and unlikely:
        // calling it here instead costs 3-6 % more instructions per byte of
        // the photographs.
        if (x + 1 < t && in[x] == in[x + 1]) [[unlikely]] {
            do {
                *o++ = 0xFF;
                *o++ = in[x];
                x += 2;
            } while (x + 1 < t && in[x] == in[x + 1]);
        }
        const int32_t length = t - x;
        // Short literals are moved 16 bytes at a time while the stretch ends
        // 32 bytes or more before n and the output has room for 33 bytes
        // more than the literal (its count byte and up to 32 bytes past it).
        if (static_cast<uint32_t>(length) < 128 && t + 32 <= n && (limit - o) - length >= 33) {
            // No branch on the length: an empty stretch (a run right after
            // a run) writes a count byte that the run's token overwrites.
            *o = static_cast<uint8_t>(length - 1);
            move16(o + 1, in + x);
            move16(o + 17, in + x + 16);
            for (int32_t i = 32; i < length; i += 16) move16(o + 1 + i, in + x + i);
            o += length + (length != 0 ? 1 : 0);
        } else {
            o = codeStretch(o, in, x, t);
        }
        if (t >= n) break;

        // The run ends after the first place from t whose neighbours
        // differ; no other run starts before that. The 64 places from t are
        // those of its word, then those of the next one (shifted by 64 - s in
        // two steps, so that s = 0 shifts none in).
        const uint8_t v = in[t];
        const int32_t s = t - base;
        const uint64_t ends = (~w.equal[k] >> s) | ((~w.equal[k + 1] << 1) << (63 - s));
        pending &= pending - 1;
        if (ends != 0) [[likely]] {
            const int32_t r = std::countr_zero(ends) + 1;  // 3 .. 64
            x = t + r;
            o[0] = static_cast<uint8_t>(257 - r);
            o[1] = v;
            o += 2;
            continue;
        }
        // A run past the two words: its end by a scan, then the words from there.
        const int32_t e = nextDifferent(in, t + 64, n, v);
        x = codeRun(o, v, t, e);
        const int32_t chunk = e & ~(64 * kChunkWords - 1);
        if (chunk != w.first) w.fill(in, chunk, n);
        k = (e - chunk) >> 6;
        pending = w.starts[k];  // its places before e lie in the run, which holds no start
    }
    return o;
}

#if INKBAND_CODER_AVX512

// ---- Whole windows at once: AVX-512 byte compress and expand -------------
//
// The code of a window of 64 places is the window's bytes with some of them
// replaced and the rest dropped, packed with one byte compress:
//
// - a run of r >= 3 keeps its first byte, which becomes the count 257 - r,
//   and its second, the repeated value; its third (a "spare") carries the
//   first byte of the stretch's code when the stretch has a literal, and
//   the run's other bytes are dropped;
// - the stretch after the run, shorter than the window, keeps all its
//   bytes. With no literal (only pairs, or nothing) each pair p p becomes
//   FF p. With a literal its code FF p1 FF p2 .. FF pk (L-1) lit.. is one
//   byte longer than the stretch, so it starts in the spare: the spare is
//   FF (or L - 1 without leading pairs), each pair's first byte stays p,
//   its second becomes FF, or L - 1 after the last pair, and the literal's
//   bytes stay as they are.
//
// Each window starts at a run start and codes the whole segments (a run
// and its stretch) that end in it; the next one starts at the last run
// start seen. The segments' counts come from lanes: the places of the runs'
// last bytes, of the literals' starts and of the next runs' starts are
// compressed into one lane a segment, subtracted, and expanded back to the
// places that carry them. After a run that the window could not hold, a
// window starts one place early, so that the run's last byte stands in for
// the spare; the start of the span does the same with a place before it.
// A run longer than the window is coded as repeats after a scan for its
// end, a stretch longer than the window after a scan for its end, by
// windows that overlap by one place.

#define INKBAND_AVX512_FN __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

struct CompressConstants {
    __m512i iota;  // lane k holds k
    __m512i one;
    __m512i ones;  // FF in every lane
};

// A window at an end of the span, where 66 bytes from `base` would read
// outside it (`base` is -1 at the start of a span shorter than 65 bytes):
// the places outside hold zeros and compare unequal, and the place of n,
// when it is in the window, is marked as a run start, so that the last
// segment ends there.
struct EdgeMasks {
    uint64_t equal;
    uint64_t equalAt64;
    uint64_t end;
};

INKBAND_AVX512_FN __attribute__((noinline)) __m512i loadEdgeWindow(const uint8_t* in, int32_t base, int32_t n,
                                                                   EdgeMasks& masks) {
    const int32_t valid = n - base;
    const uint64_t firstMask = lowBits(valid) & (base < 0 ? ~uint64_t{1} : ~uint64_t{0});
    const uint64_t nextMask = lowBits(valid - 1);
    // At the start the bytes go to lanes 1 .. 63, read from in[0] on.
    const __m512i bytes =
        base < 0 ? _mm512_maskz_expandloadu_epi8(firstMask, in) : _mm512_maskz_loadu_epi8(firstMask, in + base);
    const __m512i next = _mm512_maskz_loadu_epi8(nextMask, in + (base + 1));
    masks.equal = _mm512_cmpeq_epi8_mask(bytes, next) & nextMask;
    masks.equalAt64 = valid >= 66 ? static_cast<uint64_t>(in[base + 64] == in[base + 65]) : 0;
    masks.end = valid <= 63 ? uint64_t{1} << valid : 0;
    return bytes;
}

// A window's bytes and masks, read before it is coded. `before` is 1 when
// place 0 stands for the run before the window (see scanWindow).
struct ScannedWindow {
    __m512i bytes;
    uint64_t eq;       // bit k: the bytes at k and k + 1 are equal
    uint64_t triples;  // bit k: the bytes at k .. k + 2 are equal
    uint64_t starts;   // run starts, and the end of the span when it is in the window
    int32_t base;
    uint64_t before;
};

// The window at x, a run start; with kAfterRun, x starts the stretch after
// a run and the window starts at x - 1.
template <bool kAfterRun>
INKBAND_AVX512_FN inline ScannedWindow scanWindow(const uint8_t* in, int32_t x, int32_t n, const CompressConstants& k) {
    constexpr uint64_t before = kAfterRun ? 1 : 0;
    const int32_t base = x - static_cast<int32_t>(before);
    __m512i bytes;
    uint64_t equal, equalAt64, end = 0;
    if (base >= 0 && base + 66 <= n) [[likely]] {
        bytes = _mm512_loadu_si512(in + base);
        equal = _mm512_cmpeq_epi8_mask(bytes, _mm512_loadu_si512(in + base + 1));
        equalAt64 = in[base + 64] == in[base + 65];
    } else if (kAfterRun && base < 0 && n >= 65) {
        // The start of a span of 65 bytes or more: its first 64 bytes moved
        // one lane up (lane 0, the place before the span, is never read).
        const __m512i first = _mm512_loadu_si512(in);
        bytes = _mm512_maskz_permutexvar_epi8(~uint64_t{0}, _mm512_sub_epi8(k.iota, k.one), first);
        equal = _mm512_cmpeq_epi8_mask(bytes, first);
        equalAt64 = in[63] == in[64];
    } else {
        EdgeMasks masks;
        bytes = loadEdgeWindow(in, base, n, masks);
        equal = masks.equal;
        equalAt64 = masks.equalAt64;
        end = masks.end;
    }
    const uint64_t eq = equal & ~before;
    const uint64_t triples = eq & ((eq >> 1) | (equalAt64 << 63));
    return ScannedWindow{bytes, eq, triples, (triples & ~(eq << 1)) | end, base, before};
}

// Whether a whole segment ends in the window: a run start after place 0.
INKBAND_AVX512_FN inline bool holdsSegment(const ScannedWindow& w) { return (w.starts >> 1) != 0; }

// Where the next window starts: the last run start of this one.
INKBAND_AVX512_FN inline int32_t nextWindowAt(const ScannedWindow& w) {
    return w.base + 63 - std::countl_zero(w.starts);
}

// Codes the whole segments of a window that holds one.
INKBAND_AVX512_FN inline void codeWindow(uint8_t*& o, const ScannedWindow& w, const uint8_t* limit,
                                         const CompressConstants& k) {
    const uint64_t before = w.before, eq = w.eq, triples = w.triples, starts = w.starts;
    const __m512i bytes = w.bytes;
    const uint64_t coded = lowBits(63 - std::countl_zero(starts));

    const uint64_t inRuns = triples | (triples << 1) | (triples << 2) | before;
    const uint64_t segments = (starts | 1) & coded;  // where each coded segment starts
    const uint64_t runStarts = segments & ~before;
    const uint64_t nextStarts = starts & ~uint64_t{1};
    const uint64_t runEnds = inRuns & ~eq & coded;
    const uint64_t stretch = ~inRuns & coded;
    const uint64_t pairFirst = eq & stretch;
    const uint64_t pairSecond = pairFirst << 1;
    const uint64_t pairs = pairFirst | pairSecond;
    // The pairs that lead a stretch: the carry from the stretch's first
    // place runs through the pair bytes that follow it without a gap.
    const uint64_t leadStart = (runEnds << 1) & pairs;
    const uint64_t leading = ((pairs + leadStart) ^ pairs) & pairs;
    const uint64_t literal = stretch & ~leading;
    // One place a segment: where its literal starts, or its next run does.
    const uint64_t headed = leading | runEnds;
    const uint64_t literalStarts = (headed << 1) & ~headed;
    const uint64_t hasLiteral = _pext_u64(literal << 1, nextStarts);  // a bit a segment
    const uint64_t spares = (runStarts << 2) | before;
    const uint64_t keptSpares = _pdep_u64(hasLiteral, spares);
    const uint64_t literalSegments = (nextStarts & (literal << 1)) - _pdep_u64(hasLiteral, segments);
    const uint64_t lastPairSecond = (literalStarts >> 1) & leading & pairSecond & literalSegments;
    const uint64_t toFF =
        (leading & pairSecond & literalSegments & ~lastPairSecond) | (leading & pairFirst & ~literalSegments);

    const __m512i endLane = _mm512_maskz_compress_epi8(runEnds, k.iota);
    const __m512i literalLane = _mm512_maskz_compress_epi8(literalStarts, k.iota);
    const __m512i nextLane = _mm512_maskz_compress_epi8(nextStarts, k.iota);
    const __m512i literalCount = _mm512_sub_epi8(_mm512_sub_epi8(nextLane, literalLane), k.one);  // L - 1
    const uint64_t leadingPairs = _mm512_cmpgt_epu8_mask(literalLane, _mm512_add_epi8(endLane, k.one));
    const __m512i spareValue = _mm512_mask_blend_epi8(leadingPairs, literalCount, k.ones);

    // A run's count 257 - r is its start's place minus its last byte's.
    __m512i v = _mm512_mask_sub_epi8(bytes, segments, k.iota, _mm512_maskz_expand_epi8(segments, endLane));
    v = _mm512_mask_expand_epi8(v, spares, spareValue);
    v = _mm512_mask_mov_epi8(v, toFF, k.ones);
    v = _mm512_mask_mov_epi8(v, lastPairSecond, _mm512_maskz_expand_epi8(literalStarts >> 1, literalCount));
    const uint64_t kept = runStarts | (runStarts << 1) | keptSpares | stretch;
    const __m512i packed = _mm512_maskz_compress_epi8(kept, v);
    const int32_t written = std::popcount(kept);
    if (limit - o >= 64) [[likely]]
        _mm512_storeu_si512(o, packed);
    else
        _mm512_mask_storeu_epi8(o, lowBits(written), packed);
    o += written;
}

// The first j >= i with in[j] != v, or n: runEnd's work, in place, since
// the call through the scans' build choice costs about 5 % on photographs.
INKBAND_AVX512_FN inline int32_t runEndAt(const uint8_t* in, int32_t i, int32_t n, uint8_t v) {
    const __m512i all = _mm512_set1_epi8(static_cast<char>(v));
    for (; i + 64 <= n; i += 64)
        if (const uint64_t m = ~_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + i), all); m != 0)
            return i + std::countr_zero(m);
    const uint64_t valid = lowBits(n - i);
    const uint64_t m = ~_mm512_cmpeq_epi8_mask(_mm512_maskz_loadu_epi8(valid, in + i), all) & valid;
    return m != 0 ? i + std::countr_zero(m) : n;
}

// codeStretch with each literal of a stretch of 128 bytes or more moved in
// two 64-byte moves, while they read inside the span and write inside the
// room (the bytes past a literal are overwritten by the code after it).
INKBAND_AVX512_FN inline uint8_t* codeStretchWide(uint8_t* o, const uint8_t* in, int32_t x, int32_t t, int32_t n,
                                                  const uint8_t* limit) {
    while (t - x >= 128 && x + 128 <= n && limit - o >= 129) {
        const int32_t length = literalLengthAt(in, x, t);
        *o = static_cast<uint8_t>(length - 1);
        _mm512_storeu_si512(o + 1, _mm512_loadu_si512(in + x));
        _mm512_storeu_si512(o + 65, _mm512_loadu_si512(in + x + 64));
        o += 1 + length;
        x += length;
        if (length == 128) x = codePairs(o, in, x, t);
    }
    return codeStretch(o, in, x, t);
}

// The end of a stretch from x that outlasts its window: places x .. x + 62
// hold no run start and are not the end of the span. The windows that follow
// overlap by one place, so that place 0, which a window cannot tell from a
// run start, is one already known not to be.
INKBAND_AVX512_FN inline int32_t stretchEnd(const uint8_t* in, int32_t x, int32_t n, const CompressConstants& k) {
    for (int32_t p = x + 62;; p += 63)
        if (const uint64_t s = scanWindow<false>(in, p, n, k).starts & ~uint64_t{1}; s != 0)
            return p + std::countr_zero(s);
}

INKBAND_AVX512_FN uint16_t encodeCompress(uint8_t* out, const uint8_t* in, uint16_t count) {
    const int32_t n = count;
    if (n == 0) return 0;
    uint8_t* o = out;
    const uint8_t* const limit = out + maxCodedSize(n);
    const CompressConstants k{
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                        15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
        _mm512_set1_epi8(1), _mm512_set1_epi8(-1)};
    // The next window is read before this one is coded, so that the
    // processor works on its loads while it codes.
    ScannedWindow w = scanWindow<true>(in, 0, n, k);  // the start is coded like a stretch after a run
    while (true) {
        if (holdsSegment(w)) [[likely]] {
            const int32_t next = nextWindowAt(w);
            if (next >= n) {
                codeWindow(o, w, limit, k);
                break;
            }
            const ScannedWindow following = scanWindow<false>(in, next, n, k);
            codeWindow(o, w, limit, k);
            w = following;
            continue;
        }
        int32_t x = w.base + static_cast<int32_t>(w.before);
        if (w.before == 0) {
            // The run at x or the stretch after it reaches past the window:
            // the run ends at the window's first unequal neighbours, or is
            // scanned for past the window.
            const uint8_t v = in[x];
            const uint64_t ends = ~w.eq;
            x = codeRun(o, v, x, ends != 0 ? x + std::countr_zero(ends) + 1 : runEndAt(in, x + 64, n, v));
            if (x >= n) break;
            w = scanWindow<true>(in, x, n, k);
        } else {
            // A stretch longer than the window: its leading pairs, then its
            // literals.
            const int32_t t = stretchEnd(in, x, n, k);
            x = codePairs(o, in, x, t);
            o = codeStretchWide(o, in, x, t, n, limit);
            if (t >= n) break;
            w = scanWindow<false>(in, t, n, k);
        }
    }
    return static_cast<uint16_t>(o - out);
}

#endif  // INKBAND_CODER_AVX512

CoderBuild widestCoder() {
#if INKBAND_CODER_AVX512
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2"))
        return CoderBuild::Compress;
#endif
    return CoderBuild::Windows;
}

}  // namespace

// Chosen once, on the first line coded in the process.
CoderBuild coderBuildInUse() {
    static const CoderBuild build = widestCoder();
    return build;
}

bool coderBuildAvailable(CoderBuild build) {
    return build == CoderBuild::Windows || coderBuildInUse() == CoderBuild::Compress;
}

uint16_t encodeRunLengthIn(CoderBuild build, uint8_t* out, const uint8_t* in, uint16_t count) {
#if INKBAND_CODER_AVX512
    if (build == CoderBuild::Compress) return encodeCompress(out, in, count);
#endif
    (void)build;
    return static_cast<uint16_t>(codeWindows(out, in, count, out + maxCodedSize(count)) - out);
}

uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count) {
    return encodeRunLengthIn(coderBuildInUse(), out, in, count);
}

}  // namespace inkband
