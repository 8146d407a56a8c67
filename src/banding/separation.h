// Dot-level separation of the eight-plane configuration: each input plane's
// pixel levels become a pair of codes, one in each of its two output planes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "banding/intake.h"
#include "coding/extent.h"
#include "context/context.h"

namespace inkband {

constexpr std::array<int8_t, 8> sourcePlane{0, 1, 2, 3, 0, 1, 2, 3};
constexpr std::array<uint8_t, 8> levelLimits{8, 8, 8, 5, 8, 8, 8, 5};
constexpr std::array<std::array<uint8_t, 8>, 8> levelTables{{
    {0x00, 0x01, 0x02, 0x02, 0x05, 0x05, 0x07, 0x09},
    {0x00, 0x00, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A},
    {0x00, 0x01, 0x02, 0x02, 0x05, 0x05, 0x07, 0x08},
    {0x00, 0x00, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A},
    {0x00, 0x01, 0x02, 0x02, 0x05, 0x05, 0x07, 0x09},
    {0x00, 0x00, 0x03, 0x04, 0x05, 0x06, 0x06, 0x08},
    {0x00, 0x01, 0x02, 0x02, 0x05, 0x00, 0x00, 0x00},
}};

// The code of output plane j for a pixel of level v (4-bit pixels).
constexpr uint8_t levelCode(int j, unsigned v) { return (v < levelLimits[j] ? levelTables[j][v] : 0) & 0x0F; }

// Per output plane, the output byte for each input byte: two 4-bit pixels
// through the plane's level table at once.
constexpr std::array<std::array<uint8_t, 256>, 8> makeSeparationTables() {
    std::array<std::array<uint8_t, 256>, 8> tables{};
    for (int j = 0; j < 8; ++j)
        for (unsigned x = 0; x < 256; ++x)
            tables[j][x] = static_cast<uint8_t>((levelCode(j, x >> 4) << 4) | levelCode(j, x & 0x0F));
    return tables;
}
inline constexpr std::array<std::array<uint8_t, 256>, 8> SeparationTables = makeSeparationTables();

// Splits the four 4-bit input lines into the eight output planes' row
// buffers and fills every output plane's line view and current record.
void separateDotPlanes(OutputContext& ctx, RasterLineSet& lineSet);

// Marks both output planes of a blank input plane blank, at the line's place.
inline void setBlankOutputs(OutputContext& ctx, int input, int32_t lineNumber) {
    for (int j : {input, input + 4}) {
        LineState& current = ctx.planes[j].current;
        current.status = OUT_LINE_BLANK;
        current.firstByte = 0;
        current.lastByte = 0;
        setLinePosition(ctx, current, lineNumber);
    }
}

// No pixel outside the span reaches the output: the bytes before it and the
// outside pixels of its edge bytes are cleared in the caller's line.
inline SpanBytes clearOutsideSpan(const PlaneLine& line, int16_t pixelShift) {
    const LineView input{line.data, line.width, line.leftSkip, line.rightSkip};
    const SpanBytes span = spanBytes(input, pixelShift);
    std::memset(line.data, 0, static_cast<std::size_t>(span.first));
    line.data[span.first] &= span.keepFirst;
    line.data[span.last] &= span.keepLast;
    return span;
}

// Points output plane j's line view at its row buffer of n bytes.
inline void setOutputView(OutputContext& ctx, int j, int32_t n) {
    LineView& view = ctx.lineViews[j];
    view.data = ctx.rowBuffers[j];
    view.width = static_cast<uint16_t>(n << ctx.planes[j].outputShift);
    view.leftSkip = 0;
    view.rightSkip = 0;
}

}  // namespace inkband
