// Where a plane line's ink lies: whole bytes, and pixels inside a span.
#pragma once

#include <array>
#include <cstdint>

#include "context/context.h"

namespace inkband {

// Indexed by bits per pixel 0..8: the first pixel of a byte (top b bits),
// the last pixel of a byte (low b bits).
constexpr std::array<uint8_t, 9> FirstPixelMask{0x00, 0x80, 0xC0, 0xE0, 0xF0,
                                                0xF8, 0xFC, 0xFE, 0xFF};
constexpr std::array<uint8_t, 9> LastPixelMask{0x00, 0x01, 0x03, 0x07, 0x0F,
                                               0x1F, 0x3F, 0x7F, 0xFF};

// First and last nonzero byte of the view's byte span; OUT_LINE_BLANK with
// both 0 when there is none, else OUT_LINE_INKED.
int16_t findInkedBytes(const LineView& view, int16_t pixelShift, int32_t& firstByte,
                       int32_t& lastByte);
// The same, byte by byte: the plain form that findInkedBytes is checked
// against.
int16_t findInkedBytesReference(const LineView& view, int16_t pixelShift, int32_t& firstByte,
                                int32_t& lastByte);

// Narrows the pixel span start .. start + count - 1 to its inked pixels
// (count 0 when none). OUT_OK, or OUT_ERR_GENERAL with both unchanged.
int16_t findInkedPixels(const uint8_t* line, int16_t bitsPerPixel, int16_t& start,
                        int16_t& count);

// The byte range of the inked pixels of a span and its two edge bytes with
// the pixels outside the inked range cleared. start and count are pixels on
// entry, bytes on exit. OUT_OK or OUT_ERR_GENERAL.
int16_t maskSpanEdges(const uint8_t* line, int16_t bitsPerPixel, int16_t* start,
                      int16_t* count, uint8_t* edges /* [0] left, [1] right */);

}  // namespace inkband
