// The plain loops the fast paths replace.
#include <cstring>

#include "banding/separation.h"
#include "coding/extent.h"
#include "support/reference/reference.h"

namespace inkband {
namespace {

// Output byte for input byte x of any pixel width b: each pixel's level
// through the plane's table, in the same bits.
uint8_t separateByte(int j, uint8_t x, int bits) {
    const unsigned mask = (1u << bits) - 1;
    unsigned out = 0;
    for (int shift = 8 - bits; shift >= 0; shift -= bits) {
        const unsigned v = (x >> shift) & mask;
        const unsigned code = v < levelLimits[j] ? levelTables[j][v] : 0;
        out |= (code & mask) << shift;
    }
    return static_cast<uint8_t>(out);
}

}  // namespace

int16_t findInkedBytesReference(const LineView& view, int16_t pixelShift, int32_t& firstByte, int32_t& lastByte) {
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

// Pixel table by pixel table and plane by plane.
void separateDotPlanesReference(OutputContext& ctx, RasterLineSet& lineSet) {
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        const int16_t s = ctx.planes[i].pixelShift;
        const int bits = 8 >> s;
        const int outputs[2] = {i, i + 4};
        if (spanIsEmpty(line)) {
            setBlankOutputs(ctx, i, lineSet.lineNumber);
            continue;
        }
        const SpanBytes span = clearOutsideSpan(line, s);
        const int32_t n = span.last + 1;
        for (int j : outputs) {
            PlaneState& plane = ctx.planes[j];
            uint8_t* row = ctx.rowBuffers[j];
            std::memset(row, 0, static_cast<std::size_t>(n));
            if (bits == 4) {
                const std::array<uint8_t, 256>& table = SeparationTables[j];
                for (int32_t x = span.first; x < n; ++x)
                    if (line.data[x] != 0) row[x] = table[line.data[x]];
            } else {
                for (int32_t x = span.first; x < n; ++x)
                    if (line.data[x] != 0) row[x] = separateByte(j, line.data[x], bits);
            }
            setOutputView(ctx, j, n);
            plane.current.status = findInkedBytesReference(ctx.lineViews[j], plane.outputShift, plane.current.firstByte,
                                                           plane.current.lastByte);
            setLinePosition(ctx, plane.current, lineSet.lineNumber);
        }
    }
}

}  // namespace inkband
