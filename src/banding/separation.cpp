#include "banding/separation.h"

#include <cstring>

#include "banding/intake.h"
#include "coding/extent.h"
#include "coding/wideScan.h"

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

void setPosition(LineState& current, const OutputContext& ctx, int32_t lineNumber) {
    current.subLine = static_cast<int16_t>(lineNumber % ctx.linesPerBand);
    current.bandIndex = lineNumber / ctx.linesPerBand;
}

// Both output planes of a blank input plane are blank.
void setBlankOutputs(OutputContext& ctx, int input, int32_t lineNumber) {
    for (int j : {input, input + 4}) {
        LineState& current = ctx.planes[j].current;
        current.status = OUT_LINE_BLANK;
        current.firstByte = 0;
        current.lastByte = 0;
        setPosition(current, ctx, lineNumber);
    }
}

// No pixel outside the span reaches the output: the bytes before it and the
// outside pixels of its edge bytes are cleared in the caller's line.
SpanBytes clearOutsideSpan(const PlaneLine& line, int16_t pixelShift) {
    const LineView input{line.data, line.width, line.leftSkip, line.rightSkip};
    const SpanBytes span = spanBytes(input, pixelShift);
    std::memset(line.data, 0, static_cast<std::size_t>(span.first));
    line.data[span.first] &= span.keepFirst;
    line.data[span.last] &= span.keepLast;
    return span;
}

}  // namespace

// The plain form, pixel table by pixel table and plane by plane, that the
// wide one below is checked against.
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
            LineView& view = ctx.lineViews[j];
            view.data = row;
            view.width = static_cast<uint16_t>(n << plane.outputShift);
            view.leftSkip = 0;
            view.rightSkip = 0;
            plane.current.status =
                findInkedBytes(view, plane.outputShift, plane.current.firstByte, plane.current.lastByte);
            setPosition(plane.current, ctx, lineSet.lineNumber);
        }
    }
}

namespace {

// The separation tables split by nibble: SeparationTables[j][x] is
// high[j][x >> 4] | low[j][x & 15].
constexpr std::array<std::array<uint8_t, 16>, 8> makeNibbleTables(bool high) {
    std::array<std::array<uint8_t, 16>, 8> tables{};
    for (int j = 0; j < 8; ++j)
        for (unsigned v = 0; v < 16; ++v) tables[j][v] = SeparationTables[j][high ? v << 4 : v];
    return tables;
}
constexpr std::array<std::array<uint8_t, 16>, 8> HighNibbleTables = makeNibbleTables(true);
constexpr std::array<std::array<uint8_t, 16>, 8> LowNibbleTables = makeNibbleTables(false);

}  // namespace

// Both output planes of an input plane are made in one pass over its bytes:
// zero stretches are passed over 16 or 32 bytes at a time, and the first and
// last nonzero output bytes, which the extent scan would look for in a
// second pass, are noted on the way.
void separateDotPlanes(OutputContext& ctx, RasterLineSet& lineSet) {
#ifdef INKBAND_REFERENCE_PATH
    separateDotPlanesReference(ctx, lineSet);
#else
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const int16_t s = ctx.planes[i].pixelShift;
        const int a = i;
        const int b = i + 4;
        // Only 4-bit pixels on both sides have byte tables; anything else
        // takes the plain path.
        if (s != 1 || ctx.planes[a].outputShift != 1 || ctx.planes[b].outputShift != 1) {
            separateDotPlanesReference(ctx, lineSet);
            return;
        }
    }
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        const int16_t s = ctx.planes[i].pixelShift;
        const int outputs[2] = {i, i + 4};
        if (spanIsEmpty(line)) {
            setBlankOutputs(ctx, i, lineSet.lineNumber);
            continue;
        }
        const SpanBytes span = clearOutsideSpan(line, s);
        const int32_t n = span.last + 1;

        const ByteTablePair tables{SeparationTables[i].data(), SeparationTables[i + 4].data(),
                                   HighNibbleTables[i].data(), LowNibbleTables[i].data(),
                                   HighNibbleTables[i + 4].data(), LowNibbleTables[i + 4].data()};
        MappedExtent extents[2];
        mapThroughTables(line.data, span.first, n, tables, ctx.rowBuffers[i], ctx.rowBuffers[i + 4],
                         extents[0], extents[1]);
        for (int k = 0; k < 2; ++k) {
            const int j = outputs[k];
            PlaneState& plane = ctx.planes[j];
            LineView& view = ctx.lineViews[j];
            view.data = ctx.rowBuffers[j];
            view.width = static_cast<uint16_t>(n << plane.outputShift);
            view.leftSkip = 0;
            view.rightSkip = 0;
            if (extents[k].first < 0) {
                plane.current.status = OUT_LINE_BLANK;
                plane.current.firstByte = 0;
                plane.current.lastByte = 0;
            } else {
                plane.current.status = OUT_LINE_INKED;
                plane.current.firstByte = extents[k].first;
                plane.current.lastByte = extents[k].last;
            }
            setPosition(plane.current, ctx, lineSet.lineNumber);
        }
    }
#endif
}

}  // namespace inkband
