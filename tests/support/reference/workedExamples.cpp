// Worked examples of the span scans: the inked pixels of a span and its
// masked edge bytes.
#include <array>

#include "support/reference/reference.h"

namespace inkband {
namespace {

// Indexed by bits per pixel 0..8: the last pixel of a byte (low b bits).
constexpr std::array<uint8_t, 9> LastPixelMask{0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Pixel j of a line of b-bit pixels, ppb to a byte, first pixel in the top
// bits.
inline uint8_t pixelAt(const uint8_t* line, int32_t j, int32_t b, int32_t ppb) {
    const int32_t place = j % ppb;
    return static_cast<uint8_t>(line[j / ppb] & (LastPixelMask[b] << (8 - (place + 1) * b)));
}

}  // namespace

// Single pixels are looked at only in partial bytes and in the nonzero byte
// where a search stops; whole zero bytes inside the span are skipped. No
// byte outside the span's pixels is read.
int16_t findInkedPixels(const uint8_t* line, int16_t bitsPerPixel, int16_t& start, int16_t& count) {
    const int32_t b = bitsPerPixel;
    if (line == nullptr) return OUT_ERR_GENERAL;
    if (b != 1 && b != 2 && b != 4 && b != 8) return OUT_ERR_GENERAL;
    const int32_t s = start;
    const int32_t n = count;
    if (s < 0 || n < 0 || s + n > INT16_MAX) return OUT_ERR_GENERAL;

    const int32_t e = s + n;
    if (n == 0) return OUT_OK;
    const int32_t ppb = 8 / b;

    int32_t p = s;
    while (p < e) {
        if (p % ppb == 0 && p + ppb <= e && line[p / ppb] == 0) {
            p += ppb;
        } else if (pixelAt(line, p, b, ppb) != 0) {
            break;
        } else {
            ++p;
        }
    }
    if (p == e) {
        count = 0;
        return OUT_OK;
    }

    // Pixel p is inked, so the backward search stops at p at the latest and
    // never skips the byte that holds p.
    int32_t q = e - 1;
    while (true) {
        if (q % ppb == ppb - 1 && line[q / ppb] == 0) {
            q -= ppb;
        } else if (pixelAt(line, q, b, ppb) != 0) {
            break;
        } else {
            --q;
        }
    }

    start = static_cast<int16_t>(p);
    count = static_cast<int16_t>(q + 1 - p);
    return OUT_OK;
}

int16_t maskSpanEdges(const uint8_t* line, int16_t bitsPerPixel, int16_t* start, int16_t* count, uint8_t* edges) {
    if (line == nullptr || start == nullptr || count == nullptr || edges == nullptr) return OUT_ERR_GENERAL;
    edges[0] = 0;
    edges[1] = 0;
    if (findInkedPixels(line, bitsPerPixel, *start, *count) != OUT_OK) return OUT_ERR_GENERAL;
    if (*count == 0) {
        *start = 0;
        return OUT_OK;
    }

    const int32_t b = bitsPerPixel;
    const int32_t ppb = 8 / b;
    const int32_t p = *start;
    const int32_t e = p + *count;
    const int32_t fb = p / ppb;
    const int32_t sr = p % ppb;  // pixels left of p in its byte
    const int32_t eb = e / ppb;
    const int32_t er = e % ppb;  // pixels left of e in its byte

    *start = static_cast<int16_t>(fb);
    *count = static_cast<int16_t>(eb - fb - 1);

    uint8_t left = line[fb];
    if (sr != 0) left &= static_cast<uint8_t>(0xFF >> (sr * b));
    uint8_t right = 0;
    if (er != 0) right = static_cast<uint8_t>(line[eb] & ((0xFF << (8 - er * b)) & 0xFF));

    if (*count < 0) {
        // The inked range lies inside byte fb.
        *count = 0;
        left &= right;
        right = 0;
    }
    edges[0] = left;
    edges[1] = right;
    return OUT_OK;
}

}  // namespace inkband
