// Line intake and band placement: the work of OutputProduceThree.
#pragma once

#include "context/context.h"
#include "stream/completion.h"

namespace inkband {

// The intake of one line set, whatever it holds: checks it, then takes it
// in and places it. A line set that holds no ink and changes nothing the
// caller sees is passed over where the band's padding or the next line
// placed writes its blank records anyway. OUT_OK; OUT_ERR_UNSUPPORTED for a
// line set the module refuses; OUT_ERR_NO_MEMORY when a control node cannot
// be had. A refusal changes nothing.
int16_t takeLineSet(OutputContext& ctx, RasterLineSet& lineSet);

namespace intake {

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

// A line set passed over: its blank records are the ones that the next line
// placed in the band, or the band's padding, writes anyway, so it only
// moves the line order on.
inline void passOver(OutputContext& ctx, int32_t lineNumber) {
    ctx.chunkStore->list->count = 0;
    ctx.pendingKind = PENDING_BLANK_LINE;
    ctx.lastLineNumber = lineNumber;
}

}  // namespace intake

// The intake's quick part, for the producing call to make in its own frame
// before it calls takeLineSet: a blank line set in the band in progress,
// what a page without ink mostly is, is passed over (true); false, with
// nothing done, for any other line set. Only once the call order allows a
// produce call.
inline bool passedOverBlankInBand(OutputContext& ctx, const RasterLineSet& lineSet) {
    if (!intake::inBandInProgress(ctx, lineSet.lineNumber) || !intake::lineSetIsBlank(ctx, lineSet)) return false;
    intake::passOver(ctx, lineSet.lineNumber);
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
