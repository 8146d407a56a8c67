#include "banding/separation.h"

#include "coding/wideScan.h"

namespace inkband {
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
// second pass, are noted on the way. Every mode of the eight-plane
// configuration hands over 4-bit planes and prints 4-bit planes (set-up
// checks this at compile time), so each byte goes through a byte table.
void separateDotPlanes(OutputContext& ctx, RasterLineSet& lineSet) {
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

        const ByteTablePair tables{SeparationTables[i].data(),     SeparationTables[i + 4].data(),
                                   HighNibbleTables[i].data(),     LowNibbleTables[i].data(),
                                   HighNibbleTables[i + 4].data(), LowNibbleTables[i + 4].data()};
        MappedExtent extents[2];
        mapThroughTables(line.data, span.first, n, tables, ctx.rowBuffers[i], ctx.rowBuffers[i + 4], extents[0],
                         extents[1]);
        for (int k = 0; k < 2; ++k) {
            const int j = outputs[k];
            PlaneState& plane = ctx.planes[j];
            setOutputView(ctx, j, n);
            if (extents[k].first < 0) {
                plane.current.status = OUT_LINE_BLANK;
                plane.current.firstByte = 0;
                plane.current.lastByte = 0;
            } else {
                plane.current.status = OUT_LINE_INKED;
                plane.current.firstByte = extents[k].first;
                plane.current.lastByte = extents[k].last;
            }
            setLinePosition(ctx, plane.current, lineSet.lineNumber);
        }
    }
}

}  // namespace inkband
