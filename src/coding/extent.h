// Where a plane line's ink lies: the bytes of a pixel span and the first and
// last of them that carry ink.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace inkband {

// The line statuses of the extent scan.
constexpr int16_t OUT_LINE_BLANK = 1;
constexpr int16_t OUT_LINE_INKED = -2;

// True when the line has no pixel that may carry ink.
inline bool spanIsEmpty(const PlaneLine& line) {
    return line.data == nullptr || line.leftSkip + line.rightSkip >= line.width;
}

// The masks that keep the pixels of a span in its first and last byte.
struct SpanBytes {
    int32_t first;      // byte of the span's first pixel
    int32_t last;       // byte of the span's last pixel
    uint8_t keepFirst;  // pixels of byte `first` inside the span
    uint8_t keepLast;   // pixels of byte `last` inside the span
};

// The span of a line with a nonempty span (leftSkip + rightSkip < width).
constexpr SpanBytes spanBytes(const LineView& view, int16_t pixelShift) {
    const int32_t bits = 8 >> pixelShift;
    const int32_t pixelsPerByte = 1 << pixelShift;
    const int32_t begin = view.leftSkip;
    const int32_t end = view.width - view.rightSkip;  // exclusive, > begin
    SpanBytes span{};
    span.first = begin >> pixelShift;
    span.last = (end - 1) >> pixelShift;
    span.keepFirst = static_cast<uint8_t>(0xFF >> ((begin & (pixelsPerByte - 1)) * bits));
    const int32_t tail = end & (pixelsPerByte - 1);
    span.keepLast = tail == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - tail * bits));
    if (span.first == span.last) {
        span.keepFirst &= span.keepLast;
        span.keepLast = span.keepFirst;
    }
    return span;
}

// The bytes that hold the span's first and last pixel, partial bytes
// included; false when there is none to look at. Positions are signed 16-bit
// and shifted arithmetically; a span that starts at a negative byte (a line
// beyond 32767 pixels) is outside the module's range and is blank, so no
// byte before the line is read.
inline bool spanByteRange(const LineView& view, int16_t pixelShift, int32_t& first, int32_t& last) {
    if (view.data == nullptr || view.leftSkip == view.width) return false;
    const int16_t leftSkip = static_cast<int16_t>(view.leftSkip);
    const int16_t spanEnd = static_cast<int16_t>(view.width - view.rightSkip - 1);
    first = leftSkip >> pixelShift;
    last = spanEnd >> pixelShift;
    return first >= 0 && first <= last;
}

// First and last nonzero byte of the view's byte span; OUT_LINE_BLANK with
// both 0 when there is none, else OUT_LINE_INKED.
int16_t findInkedBytes(const LineView& view, int16_t pixelShift, int32_t& firstByte, int32_t& lastByte);

}  // namespace inkband
