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

// The line's place in its band: subLine and bandIndex.
inline void setLinePosition(const OutputContext& ctx, LineState& state, int32_t lineNumber) {
    state.subLine = static_cast<int16_t>(lineNumber % ctx.linesPerBand);
    state.bandIndex = lineNumber / ctx.linesPerBand;
}

}  // namespace inkband
