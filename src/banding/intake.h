// Line intake and band placement: the work of OutputProduceThree.
#pragma once

#include "context/context.h"

namespace inkband {

// Checks the line set, then takes it in and places it. OUT_OK;
// OUT_ERR_UNSUPPORTED for a line set the module refuses; OUT_ERR_NO_MEMORY
// when a control node cannot be had. A refusal changes nothing.
int16_t produceLine(OutputContext& ctx, RasterLineSet& lineSet);

// Intake of every input plane outside the eight-plane configuration.
void takePlaneLines(OutputContext& ctx, RasterLineSet& lineSet);

int16_t classifyLine(const OutputContext& ctx);
void placeSameBand(OutputContext& ctx);
void placeFirstBand(OutputContext& ctx);
void placeBandChange(OutputContext& ctx);

// The masks that keep the pixels of a span in its first and last byte.
struct SpanBytes {
    int32_t first;      // byte of the span's first pixel
    int32_t last;       // byte of the span's last pixel
    uint8_t keepFirst;  // pixels of byte `first` inside the span
    uint8_t keepLast;   // pixels of byte `last` inside the span
};
// The span of a line with a nonempty span (leftSkip + rightSkip < width).
SpanBytes spanBytes(const LineView& view, int16_t pixelShift);

// True when the line has no pixel that may carry ink.
inline bool spanIsEmpty(const PlaneLine& line) {
    return line.data == nullptr || line.leftSkip + line.rightSkip >= line.width;
}

}  // namespace inkband
