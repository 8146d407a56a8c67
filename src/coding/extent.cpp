// Where a plane line's ink lies: whole bytes, and pixels inside a span.
#include "coding/extent.h"

#include "coding/wideScan.h"

namespace inkband {

namespace {

// Pixel j of a line of b-bit pixels, ppb to a byte, first pixel in the top
// bits.
inline uint8_t pixelAt(const uint8_t* line, int32_t j, int32_t b, int32_t ppb) {
    const int32_t place = j % ppb;
    return static_cast<uint8_t>(line[j / ppb] & (LastPixelMask[b] << (8 - (place + 1) * b)));
}

// The bytes that hold the span's first and last pixel, partial bytes
// included; false when there is none to look at. Positions are signed 16-bit
// and shifted arithmetically; a span that starts at a negative byte (a line
// beyond 32767 pixels) is outside the module's range and is blank, so no
// byte before the line is read.
bool spanByteRange(const LineView& view, int16_t pixelShift, int32_t& first, int32_t& last) {
    if (view.data == nullptr || view.leftSkip == view.width) return false;
    const int16_t leftSkip = static_cast<int16_t>(view.leftSkip);
    const int16_t spanEnd = static_cast<int16_t>(view.width - view.rightSkip - 1);
    first = leftSkip >> pixelShift;
    last = spanEnd >> pixelShift;
    return first >= 0 && first <= last;
}

}  // namespace

// The byte loop.
int16_t findInkedBytesReference(const LineView& view, int16_t pixelShift, int32_t& firstByte,
                       int32_t& lastByte) {
    firstByte = 0;
    lastByte = 0;
    int32_t first = 0;
    int32_t last = 0;
    if (!spanByteRange(view, pixelShift, first, last)) return OUT_LINE_BLANK;

    int32_t i = first;
    while (i <= last && view.data[i] == 0) ++i;
    if (i > last) return OUT_LINE_BLANK;
    firstByte = i;

    int32_t k = last;
    while (view.data[k] == 0) --k;  // stops at firstByte at the latest
    lastByte = k;
    return OUT_LINE_INKED;
}

// The same search with wide compares: forwards from the span's first byte
// to the first nonzero one, then backwards from the span's last byte; the
// bytes between the two ends of the ink are not read.
int16_t findInkedBytes(const LineView& view, int16_t pixelShift, int32_t& firstByte,
                       int32_t& lastByte) {
#ifdef INKBAND_REFERENCE_PATH
    return findInkedBytesReference(view, pixelShift, firstByte, lastByte);
#else
    firstByte = 0;
    lastByte = 0;
    int32_t first = 0;
    int32_t last = 0;
    if (!spanByteRange(view, pixelShift, first, last)) return OUT_LINE_BLANK;

    const int32_t i = firstNonzeroByte(view.data, first, last + 1);
    if (i > last) return OUT_LINE_BLANK;
    firstByte = i;
    lastByte = lastNonzeroByte(view.data, i, last + 1);
    return OUT_LINE_INKED;
#endif
}

// Single pixels are looked at only in partial bytes and in the nonzero byte
// where a search stops; whole zero bytes inside the span are skipped. No
// byte outside the span's pixels is read.
int16_t findInkedPixels(const uint8_t* line, int16_t bitsPerPixel, int16_t& start,
                        int16_t& count) {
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

int16_t maskSpanEdges(const uint8_t* line, int16_t bitsPerPixel, int16_t* start,
                      int16_t* count, uint8_t* edges) {
    if (line == nullptr || start == nullptr || count == nullptr || edges == nullptr)
        return OUT_ERR_GENERAL;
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
