#include "coding/extent.h"

#include "coding/wideScan.h"

namespace inkband {

// Forwards from the span's first byte to the first nonzero one, then
// backwards from the span's last byte, with wide compares; the bytes between
// the two ends of the ink are not read.
int16_t findInkedBytes(const LineView& view, int16_t pixelShift, int32_t& firstByte, int32_t& lastByte) {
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
}

}  // namespace inkband
