#include "banding/separation.h"

#include <cstring>

#include "banding/intake.h"
#include "coding/extent.h"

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

void separateDotPlanes(OutputContext& ctx, RasterLineSet& lineSet) {
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        const int16_t s = ctx.planes[i].pixelShift;
        const int bits = 8 >> s;
        const int outputs[2] = {i, i + 4};
        if (spanIsEmpty(line)) {
            for (int j : outputs) {
                LineState& current = ctx.planes[j].current;
                current.status = OUT_LINE_BLANK;
                current.firstByte = 0;
                current.lastByte = 0;
                current.subLine = static_cast<int16_t>(lineSet.lineNumber % ctx.linesPerBand);
                current.bandIndex = lineSet.lineNumber / ctx.linesPerBand;
            }
            continue;
        }
        // No pixel outside the span reaches the output: the bytes before it
        // and the outside pixels of its edge bytes are cleared in place.
        const LineView input{line.data, line.width, line.leftSkip, line.rightSkip};
        const SpanBytes span = spanBytes(input, s);
        std::memset(line.data, 0, static_cast<std::size_t>(span.first));
        line.data[span.first] &= span.keepFirst;
        line.data[span.last] &= span.keepLast;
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
            LineView& view = ctx.lineViews[j];
            view.data = row;
            view.width = static_cast<uint16_t>(n << plane.outputShift);
            view.leftSkip = 0;
            view.rightSkip = 0;
            plane.current.status =
                findInkedBytes(view, plane.outputShift, plane.current.firstByte, plane.current.lastByte);
            plane.current.subLine = static_cast<int16_t>(lineSet.lineNumber % ctx.linesPerBand);
            plane.current.bandIndex = lineSet.lineNumber / ctx.linesPerBand;
        }
    }
}

}  // namespace inkband
