// The run-length coder.
#include "coding/runLength.h"

#include <bit>
#include <cstring>

#include "coding/wideScan.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define INKBAND_CODER_SSE2 1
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
        const uint32_t m = static_cast<uint32_t>(
                               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), all))) ^
                           0xFFFFu;
        if (m != 0) return i + std::countr_zero(m);
    }
#endif
    return runEnd(in, i, n, v);
}

// Bits 0 .. k - 1 (k in 0 .. 64).
constexpr uint64_t lowBits(int32_t k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// What the coder knows of 64 places of its input from `base` on. Bit k of
// `differ` is set when in[base + k] != in[base + k + 1], or when that
// compare would need a byte at n or beyond. Bit k of `starts` is set when a
// run of three or more starts at base + k (its first byte differs from the
// one before it) and has not been coded yet.
struct Window {
    int32_t base;
    uint64_t differ;
    uint64_t starts;
};

inline Window windowOf(int32_t base, uint64_t eq, uint64_t triple, bool inRun) {
    return Window{base, ~eq, triple & ~((eq << 1) | static_cast<uint64_t>(inRun))};
}

// The last window of the input, once a line: its bytes in a zeroed copy,
// so that no compare reads past n; the bits that the copy's padding decides
// are cleared. Out of line, so that the common window stays small.
[[gnu::noinline]] Window tailWindow(const uint8_t* in, int32_t base, int32_t n, bool inRun) {
    uint8_t tail[80] = {};
    const int32_t valid = n - base;  // 1 .. 65
    std::memcpy(tail, in + base, static_cast<std::size_t>(valid));
    const uint64_t eq = equalNeighbours(tail) & lowBits(valid - 1);
    return windowOf(base, eq, eq & (eq >> 1) & lowBits(valid >= 2 ? valid - 2 : 0), inRun);
}

// The window from `base`; `inRun`: in[base - 1] == in[base], so that no run
// starts at base.
inline Window windowAt(const uint8_t* in, int32_t base, int32_t n, bool inRun) {
    if (base + 66 > n) return tailWindow(in, base, n, inRun);
    const uint64_t eq = equalNeighbours(in + base);
    const uint64_t last = static_cast<uint64_t>(in[base + 64] == in[base + 65]);
    return windowOf(base, eq, eq & ((eq >> 1) | (last << 63)), inRun);
}

// The first place, from the end of the last run coded, where a run of three
// or more starts, or n. The windows follow each other from there.
inline int32_t nextRunStart(Window& w, const uint8_t* in, int32_t n) {
    while (w.starts == 0) {
        const int32_t next = w.base + 64;
        if (next + 2 >= n) return n;
        w = windowAt(in, next, n, (w.differ >> 63) == 0);
    }
    return w.base + std::countr_zero(w.starts);
}

// The literals of a stretch of 128 bytes or more: a literal opened at x
// ends at x + 126 when a pair starts there, at x + 127 when a pair starts
// there, else after 128 bytes or at the end of the stretch. A pair that
// ends a literal opens the next one; after a literal of 128 bytes no
// literal is open, so pairs are repeats FF v until a single byte opens the
// next literal.
uint8_t* codeLongStretch(uint8_t* o, const uint8_t* in, int32_t x, int32_t t) {
    while (x < t) {
        const int32_t room = t - x;
        int32_t length;
        if (room >= 128 && in[x + 126] == in[x + 127]) {
            length = 126;
        } else if (room >= 129 && in[x + 127] == in[x + 128]) {
            length = 127;
        } else {
            length = room < 128 ? room : 128;
        }
        *o++ = static_cast<uint8_t>(length - 1);
        copyLiteral(o, in + x, length);
        o += length;
        x += length;
        if (length == 128) {
            while (x + 1 < t && in[x] == in[x + 1]) {
                *o++ = 0xFF;
                *o++ = in[x];
                x += 2;
            }
        }
    }
    return o;
}

}  // namespace

// The same code, decided a stretch at a time. Runs are maximal, so the
// bytes between two runs of three or more (a stretch) hold only single
// bytes and isolated pairs. The runs are found 64 places at a time from a
// mask of equal neighbours: a run starts where two neighbouring bits are
// set after a clear one and ends at the next clear bit, so each start is
// one bit of the window, taken lowest first, and a run that ends in its
// window is one token without a length test. A stretch after a run (or at
// the start) first codes its leading pairs as repeats FF v; the rest is one
// literal that takes every byte verbatim while it is shorter than 128
// bytes, and is cut into literals at its pairs and at 128 bytes otherwise.
// A run of 128k + 1 bytes leaves its last byte to open the stretch's
// literal (that byte differs from the next one, so no pair leads there).
//
// Short literals are moved 16 bytes at a time, reading no byte at n or
// beyond and writing no byte at out + maxCodedSize(count) or beyond: bytes
// past the literal are overwritten by the tokens that follow, or are left
// past the end of the code.
uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count) {
    const int32_t n = count;
    uint8_t* o = out;
    const uint8_t* const limit = out + maxCodedSize(n);
    Window w{-64, ~uint64_t{0}, 0};  // the first window, at 0, follows it
    int32_t x = 0;                   // first byte not yet coded
    while (x < n) {
        const int32_t t = nextRunStart(w, in, n);  // end of the stretch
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
        } else if (length >= 128) {
            o = codeLongStretch(o, in, x, t);
        } else if (length > 0) {
            *o++ = static_cast<uint8_t>(length - 1);
            copyLiteral(o, in + x, length);
            o += length;
        }
        if (t >= n) break;

        // The run ends after the first place from t whose neighbours
        // differ; no other run starts before that.
        const uint8_t v = in[t];
        if (const uint64_t ends = w.differ >> (t - w.base); ends != 0) [[likely]] {
            // In the window: 3 .. 64 bytes, one token.
            const int32_t r = std::countr_zero(ends) + 1;
            w.starts &= w.starts - 1;
            x = t + r;
            o[0] = static_cast<uint8_t>(257 - r);
            o[1] = v;
            o += 2;
            continue;
        }
        // Past the window: the windows go on from the run's end.
        const int32_t e = nextDifferent(in, w.base + 64, n, v);
        if (e + 2 < n) {
            w = windowAt(in, e, n, false);
        } else {
            w.base = n;
            w.starts = 0;
        }
        int32_t r = e - t;
        x = e;
        while (r > 128) {
            *o++ = 0x81;
            *o++ = v;
            r -= 128;
        }
        if (r == 1) {
            x = e - 1;  // the run's last byte opens a literal
            continue;
        }
        o[0] = static_cast<uint8_t>(257 - r);
        o[1] = v;
        o += 2;
    }
    return static_cast<uint16_t>(o - out);
}

}  // namespace inkband
