// The line record and its run-length code.
#include "coding/runLength.h"

#include <bit>
#include <cstring>

#include "coding/wideScan.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define INKBAND_CODER_SSE2 1
#endif

namespace inkband {

// One forward pass. A run is the byte at the current position and every
// equal byte after it. A single byte opens or joins a literal; a pair joins
// an open literal while it holds at most 125 bytes and is a repeat
// otherwise; three or more equal bytes close the literal and are repeats of
// at most 128. The open literal's count byte is written when the literal
// starts and raised in place as bytes join it.
uint16_t encodeRunLengthReference(uint8_t* out, const uint8_t* in, uint16_t count) {
    uint8_t* o = out;
    uint8_t* literal = nullptr;  // count byte of the open literal
    int32_t pos = 0;
    while (pos < count) {
        const uint8_t v = in[pos];
        int32_t r = 1;
        while (pos + r < count && in[pos + r] == v) ++r;
        pos += r;

        if (literal != nullptr) {
            if (r == 1) {
                ++*literal;
                *o++ = v;
                if (*literal == 0x7F) literal = nullptr;  // 128 bytes: full
                continue;
            }
            if (r == 2) {
                if (*literal <= 0x7C) {
                    *literal = static_cast<uint8_t>(*literal + 2);
                } else {
                    // 126 or 127 bytes: the pair starts a literal of its own.
                    literal = o;
                    *o++ = 0x01;
                }
                *o++ = v;
                *o++ = v;
                continue;
            }
            literal = nullptr;
        }

        while (r > 128) {
            *o++ = 0x81;
            *o++ = v;
            r -= 128;
        }
        if (r == 1) {
            literal = o;
            *o++ = 0x00;
        } else {
            *o++ = static_cast<uint8_t>(257 - r);
        }
        *o++ = v;
    }
    return static_cast<uint16_t>(o - out);
}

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

#if INKBAND_CODER_SSE2

// The searches of the coder, inlined: most stretches and runs are short, so
// a call per search would cost more than the search.
inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline int32_t nextTriple(const uint8_t* in, int32_t i, int32_t n) {
    for (; i + 18 <= n; i += 16) {
        const __m128i a = load128(in + i);
        const __m128i b = load128(in + i + 1);
        const __m128i c = load128(in + i + 2);
        const uint32_t m = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
        if (m != 0) return i + std::countr_zero(m);
    }
    return findTriple(in, i, n);
}

inline int32_t nextDifferent(const uint8_t* in, int32_t i, int32_t n, uint8_t v) {
    const __m128i all = _mm_set1_epi8(static_cast<char>(v));
    for (; i + 16 <= n; i += 16) {
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load128(in + i), all))) ^ 0xFFFFu;
        if (m != 0) return i + std::countr_zero(m);
    }
    return runEnd(in, i, n, v);
}

#else

inline int32_t nextTriple(const uint8_t* in, int32_t i, int32_t n) { return findTriple(in, i, n); }
inline int32_t nextDifferent(const uint8_t* in, int32_t i, int32_t n, uint8_t v) { return runEnd(in, i, n, v); }

#endif

}  // namespace

// The same code, decided a stretch at a time. Runs are maximal, so the
// bytes between two runs of three or more (a stretch) hold only single
// bytes and isolated pairs, and a pair starts wherever two neighbours are
// equal. Inside a stretch a literal takes every byte verbatim; pairs and
// single bytes decide only where it ends: a literal opened at x ends at
// x + 126 when a pair starts there, at x + 127 when a pair starts there,
// else after 128 bytes or at the end of the stretch. A pair that ends a
// literal opens the next one; after a literal of 128 bytes (and at the start
// of a stretch after a repeat) no literal is open, so pairs are repeats
// FF v until a single byte opens the next literal. A run of 128k + 1 bytes
// leaves its last byte to open a literal.
uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count) {
#ifdef INKBAND_REFERENCE_PATH
    return encodeRunLengthReference(out, in, count);
#else
    const int32_t n = count;
    uint8_t* o = out;
    int32_t x = 0;
    bool open = false;  // a literal starts at x
    while (x < n) {
        const int32_t t = nextTriple(in, x, n);  // end of the stretch
        if (!open) {
            while (x + 1 < t && in[x] == in[x + 1]) {
                *o++ = 0xFF;
                *o++ = in[x];
                x += 2;
            }
        }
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
        open = false;
        if (t >= n) break;

        const uint8_t v = in[t];
        int32_t r = nextDifferent(in, t + 3, n, v) - t;
        x = t + r;
        while (r > 128) {
            *o++ = 0x81;
            *o++ = v;
            r -= 128;
        }
        if (r == 1) {
            x -= 1;  // the run's last byte opens a literal
            open = true;
        } else {
            *o++ = static_cast<uint8_t>(257 - r);
            *o++ = v;
        }
    }
    return static_cast<uint16_t>(o - out);
#endif
}

uint16_t encodeZeroRun(uint8_t* out, int16_t length) {
    uint8_t* o = out;
    int32_t f = length;
    while (f > 128) {
        *o++ = 0x81;
        *o++ = 0x00;
        f -= 128;
    }
    *o++ = static_cast<uint8_t>(1 - f);  // 00 for one zero, FF..81 for 2..128
    *o++ = 0x00;
    return static_cast<uint16_t>(o - out);
}

void appendLineRecord(const LineState& line, BufferNode& node, const uint8_t* data) {
    if (line.status == OUT_LINE_BLANK) {
        appendBlankRecord(node);
        return;
    }
    const int16_t first = static_cast<int16_t>(line.firstByte);
    const uint16_t span = static_cast<uint16_t>(line.lastByte - line.firstByte + 1);

    uint8_t* o = node.cur;
    *o++ = 0x00;
    uint32_t zeroRun = 0;
    if (first > 0) {
        zeroRun = encodeZeroRun(o, first);
        o += zeroRun;
    }
    const uint32_t coded = encodeRunLength(o, data + first, span);
    o += coded;
    *o++ = 0x80;
    node.cur = o;
    addBlockLength(node, zeroRun + coded + 2);
}

}  // namespace inkband
