// Line intake and band placement: the work of OutputProduceThree.
#pragma once

#include "context/context.h"
#include "stream/completion.h"

namespace inkband {

// Checks the line set, then takes it in and places it. OUT_OK;
// OUT_ERR_UNSUPPORTED for a line set the module refuses; OUT_ERR_NO_MEMORY
// when a control node cannot be had. A refusal changes nothing.
int16_t produceLine(OutputContext& ctx, RasterLineSet& lineSet);

// Its band change, kept out of the hot path below: a blank line set in the
// band after the one being built, when that band has no ink. False
// (nothing changed) otherwise.
bool startAfterBlankBand(OutputContext& ctx, int32_t lineNumber);

// The whole work of a line set whose planes are all null or empty (within
// the page's width), after a line placed on the page, in that line's band
// or, when that band has no ink, at the start of the next one; false
// (nothing done) for any other line set. A line placed on the page means
// that its header went out and its buffers and band height are there.
// Inline, because a page without ink is mostly this.
inline bool placeBlankLineSet(OutputContext& ctx, const RasterLineSet& lineSet) {
    const LineState& committed = ctx.planes[0].committed;
    const int32_t lineNumber = lineSet.lineNumber;
    if (committed.subLine == -1 || lineNumber <= ctx.lastLineNumber) return false;
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        if (line.data != nullptr && (line.leftSkip + line.rightSkip != line.width || line.width > ctx.lineWidth))
            return false;
    }
    // The last line placed lies in the committed band, so this line does
    // too unless it reaches the next band's first line.
    const int64_t nextBand = (static_cast<int64_t>(committed.bandIndex) + 1) * ctx.linesPerBand;
    if (lineNumber >= nextBand && !startAfterBlankBand(ctx, lineNumber)) return false;
    // The line's blank records in the band being built are the ones that
    // the next line placed in it, or the band's padding, writes anyway.
    ctx.chunkStore->list->count = 0;
    ctx.pendingKind = PENDING_BLANK_LINE;
    ctx.lastLineNumber = lineNumber;
    return true;
}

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
