// Line intake and band placement: the work of OutputProduceThree.
#pragma once

#include "context/context.h"
#include "stream/completion.h"

namespace inkband {

// Checks the line set, then takes it in and places it. OUT_OK;
// OUT_ERR_UNSUPPORTED for a line set the module refuses; OUT_ERR_NO_MEMORY
// when a control node cannot be had. A refusal changes nothing.
int16_t produceLine(OutputContext& ctx, RasterLineSet& lineSet);

// Every plane of the line set is null, or has an empty span within the
// page's width: a blank line set.
inline bool lineSetIsBlank(const OutputContext& ctx, const RasterLineSet& lineSet) {
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        if (line.data != nullptr && (line.leftSkip + line.rightSkip != line.width || line.width > ctx.lineWidth))
            return false;
    }
    return true;
}

// Every plane of the line set is null or has only zero bytes in its span
// (scanned up to the first nonzero byte), and the line set before it left
// every plane blank: the same line set as a blank one. Only where the
// intake does not write the caller's lines (no ternary packing, no
// eight-plane separation), so that passing it over changes nothing the
// caller sees. The condition on the line set before keeps a page with ink
// from scanning its lines twice, but at its first line set with ink after
// blank ones.
bool lineSetHoldsNoInk(const OutputContext& ctx, const RasterLineSet& lineSet);

// A line after the line placed last, in that line's band. A line placed on
// the page means that its header went out and its buffers and band height
// are there.
inline bool inBandInProgress(const OutputContext& ctx, int32_t lineNumber) {
    const LineState& committed = ctx.planes[0].committed;
    if (committed.subLine == -1 || lineNumber <= ctx.lastLineNumber) return false;
    // The last line placed lies in the committed band, so this line does
    // too unless it reaches the next band's first line.
    return lineNumber < (static_cast<int64_t>(committed.bandIndex) + 1) * ctx.linesPerBand;
}

// A blank line set in the band in progress: what a page without ink mostly
// is, told without the frame.
inline bool blankInBandInProgress(const OutputContext& ctx, const RasterLineSet& lineSet) {
    return inBandInProgress(ctx, lineSet.lineNumber) && lineSetIsBlank(ctx, lineSet);
}

// The producing call's part for a blank line set in the band in progress:
// its blank records are the ones that the next line placed in the band,
// or the band's padding, writes anyway, so it only moves the line order on.
inline void placeBlankInBand(OutputContext& ctx, int32_t lineNumber) {
    ctx.chunkStore->list->count = 0;
    ctx.pendingKind = PENDING_BLANK_LINE;
    ctx.lastLineNumber = lineNumber;
}

// The whole work of a blank line set at the start of the band after the
// one being built, when that band has no ink; false (nothing done) for any
// other line set.
bool startAfterBlankBand(OutputContext& ctx, const RasterLineSet& lineSet);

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
