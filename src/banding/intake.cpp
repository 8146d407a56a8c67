#include "banding/intake.h"

#include <algorithm>
#include <cstring>

#include "banding/separation.h"
#include "coding/extent.h"
#include "coding/ternary.h"
#include "coding/wideScan.h"
#include "inkband/facts/modeTable.h"
#include "stream/buffers.h"
#include "stream/completion.h"
#include "stream/emit.h"
#include "stream/rasterBlock.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace inkband {
namespace {

// A hint that the bytes at `p` are read soon; it never faults.
void prefetchForRead(const uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 3);
#elif defined(_M_X64)
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}

// Asks for the first kPrefetchBytes of every plane's span, and for the same
// span of its next line at the guess that the caller's lines follow each
// other at a steady step. The planes of this line set are then fetched side
// by side rather than plane after plane, and the next line set's are on
// their way while this one is coded. The rest of a long line is left to
// the processor's own prefetch, and so are the lines of a plane whose last
// line had no ink: a blank line is read from end to end, which that
// prefetch follows well. A prefetch never faults: a wrong guess costs only
// the fetch.
constexpr int32_t kPrefetchBytes = 4096;
constexpr int64_t kLargestGuessedStep = int64_t{1} << 20;

void prefetchSpans(OutputContext& ctx, const RasterLineSet& lineSet) {
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        const uint8_t* const previous = ctx.previousLineData[i];
        ctx.previousLineData[i] = line.data;
        if (spanIsEmpty(line) || ctx.planes[i].current.status != OUT_LINE_INKED) continue;
        const SpanBytes span =
            spanBytes(LineView{line.data, line.width, line.leftSkip, line.rightSkip}, ctx.planes[i].pixelShift);
        const int32_t last = std::min(span.last, span.first + kPrefetchBytes - 1);
        const auto here = reinterpret_cast<uintptr_t>(line.data);
        const int64_t step =
            previous == nullptr ? 0 : static_cast<int64_t>(here - reinterpret_cast<uintptr_t>(previous));
        const bool guess = step >= -kLargestGuessedStep && step <= kLargestGuessedStep;
        // Without a guess this line is asked for twice, which costs no fetch.
        const uintptr_t next = here + (guess ? static_cast<uintptr_t>(step) : 0);
        for (int32_t k = span.first; k <= last; k += 64) {
            prefetchForRead(line.data + k);
            prefetchForRead(reinterpret_cast<const uint8_t*>(next + k));
        }
    }
}

bool lineGeometryAllowed(const PlaneLine& line, uint16_t lineWidth) {
    if (line.data == nullptr) return true;  // blank, whatever its geometry
    if (line.width > 32767 || line.leftSkip > 32767 || line.rightSkip > 32767) return false;
    if (line.leftSkip + line.rightSkip > line.width) return false;
    return line.width <= lineWidth;
}

void setBlank(LineState& state) {
    state.status = OUT_LINE_BLANK;
    state.firstByte = 0;
    state.lastByte = 0;
}

// The plane's band, once padded with blank records to a whole band, is one
// that emitBand drops (its 16-bit length is that of a blank band, or 0).
bool bandStaysBlank(const OutputContext& ctx, const PlaneState& plane) {
    const int32_t padding = std::max(0, ctx.linesPerBand - 1 - plane.committed.subLine);
    const uint32_t padded = (blockLength(plane.block) + 2u * static_cast<uint32_t>(padding)) & 0xFFFFu;
    return padded == 0 || padded == 2u * static_cast<uint32_t>(ctx.linesPerBand);
}

// Every plane of the line set is null or has only zero bytes in its span
// (scanned up to the first nonzero byte), and the line set before it left
// every plane blank: the same line set as a blank one. Only where the
// intake does not write the caller's lines (no ternary packing, no
// eight-plane separation), so that passing it over changes nothing the
// caller sees. The condition on the line set before keeps a page with ink
// from scanning its lines twice, but at its first line set with ink after
// blank ones.
bool lineSetHoldsNoInk(const OutputContext& ctx, const RasterLineSet& lineSet) {
    if (isEightPlaneConfig(ctx.planeConfig)) return false;
    for (int i = 0; i < ctx.inputPlaneCount; ++i)
        if (ctx.planes[i].current.status != OUT_LINE_BLANK) return false;
    const ExtentScan firstNonzero = firstNonzeroScanInUse();
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        if (line.data == nullptr) continue;
        // A line that the intake refuses is left to it.
        if (!lineGeometryAllowed(line, ctx.lineWidth)) return false;
        if (spanIsEmpty(line)) continue;
        if (ctx.planes[i].ternary != 0) return false;
        // Bits outside the span in its edge bytes count here as ink; the
        // intake masks them.
        int32_t first = 0;
        int32_t last = 0;
        const LineView view{line.data, line.width, line.leftSkip, line.rightSkip};
        if (spanByteRange(view, ctx.planes[i].pixelShift, first, last) &&
            firstNonzero(line.data, first, last + 1) <= last)
            return false;
    }
    return true;
}

// The whole work of a blank line set at the start of the band after the
// one being built, when that band has no ink; false (nothing done) for any
// other line set.
bool startAfterBlankBand(OutputContext& ctx, const RasterLineSet& lineSet) {
    if (ctx.pageHeaderState != 2 || !pageBuffersExist(ctx) || ctx.linesPerBand <= 0) return false;
    const int32_t lineNumber = lineSet.lineNumber;
    const int32_t band = lineNumber / ctx.linesPerBand;
    const LineState& committed = ctx.planes[0].committed;
    if (committed.subLine == -1 || lineNumber <= ctx.lastLineNumber || band != committed.bandIndex + 1) return false;
    if (!intake::lineSetIsBlank(ctx, lineSet) && !lineSetHoldsNoInk(ctx, lineSet)) return false;
    for (int j = 0; j < ctx.planeCount; ++j)
        if (!bandStaysBlank(ctx, ctx.planes[j])) return false;
    // What sending the blank band and completing the change leave: one more
    // band in the pending skip, and each plane's block holding the blank
    // records of the new band up to this line.
    const auto subLine = static_cast<int16_t>(lineNumber % ctx.linesPerBand);
    for (int j = 0; j < ctx.planeCount; ++j) {
        PlaneState& plane = ctx.planes[j];
        clearBlock(plane.block);
        int16_t placed = -1;
        appendBlanksUntil(plane.block, placed, subLine);
        plane.committed = LineState{0, 0, subLine, band, OUT_LINE_BLANK};
        plane.current = plane.committed;
    }
    ++ctx.pendingSkip;
    intake::passOver(ctx, lineNumber);
    return true;
}

}  // namespace

void takePlaneLines(OutputContext& ctx, RasterLineSet& lineSet) {
    // Every plane's line sits at the same place of its band (one division
    // for all of them).
    LineState position{};
    setLinePosition(ctx, position, lineSet.lineNumber);
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        PlaneState& plane = ctx.planes[i];
        const PlaneLine& line = lineSet.lines[i];
        const int16_t s = plane.pixelShift;
        LineView& view = ctx.lineViews[i];
        view = LineView{line.data, line.width, line.leftSkip, line.rightSkip};
        plane.current.subLine = position.subLine;
        plane.current.bandIndex = position.bandIndex;
        if (spanIsEmpty(line)) {
            setBlank(plane.current);
            continue;
        }
        if (plane.ternary != 0) {
            const SpanBytes span = spanBytes(view, s);
            // The caller's line is packed in place: the bytes before the span
            // and the pixels outside it in its edge bytes are cleared first.
            std::memset(view.data, 0, static_cast<std::size_t>(span.first));
            view.data[span.first] &= span.keepFirst;
            view.data[span.last] &= span.keepLast;
            const uint16_t packed = packTernaryPixels(view.data, static_cast<uint16_t>(span.last + 1));
            int32_t leading = 0;
            while (leading < packed && view.data[leading] == 0) ++leading;
            view.width = static_cast<uint16_t>(packed << s);
            view.leftSkip = static_cast<uint16_t>(leading << s);
            view.rightSkip = 0;
        } else {
            plane.current.status = findInkedBytes(view, s, plane.current.firstByte, plane.current.lastByte);
            if (plane.current.status == OUT_LINE_BLANK) continue;
            // The span's edge bytes only matter once the line has ink.
            const SpanBytes span = spanBytes(view, s);
            const bool dirtyFirst =
                plane.current.firstByte == span.first && (view.data[span.first] & ~span.keepFirst) != 0;
            const bool dirtyLast = plane.current.lastByte == span.last && (view.data[span.last] & ~span.keepLast) != 0;
            if (!dirtyFirst && !dirtyLast) continue;
            // Ink outside the span shares an edge byte with it: the span is
            // coded from a masked copy, the caller's line stays untouched.
            uint8_t* copy = ctx.rowBuffers[i];
            std::memcpy(copy + span.first, view.data + span.first,
                        static_cast<std::size_t>(span.last - span.first + 1));
            copy[span.first] &= span.keepFirst;
            copy[span.last] &= span.keepLast;
            view.data = copy;
        }
        plane.current.status = findInkedBytes(view, s, plane.current.firstByte, plane.current.lastByte);
    }
}

int16_t classifyLine(const OutputContext& ctx) {
    const PlaneState& plane = ctx.planes[0];
    if (plane.current.bandIndex == plane.committed.bandIndex) return PENDING_SAME_BAND;
    if (plane.committed.subLine == -1) return PENDING_FIRST_BAND;
    return PENDING_BAND_CHANGE;
}

void placeSameBand(OutputContext& ctx) {
    for (int j = 0; j < ctx.planeCount; ++j) {
        PlaneState& plane = ctx.planes[j];
        BufferNode& block = bandBlock(ctx, j, plane.committed.bandIndex);
        appendBlanksUntil(block, plane.committed.subLine, static_cast<int16_t>(plane.current.subLine - 1));
        appendLineRecord(plane.current, block, ctx.lineViews[j].data);
    }
}

void placeFirstBand(OutputContext& ctx) {
    ctx.pendingSkip = ctx.planes[0].current.bandIndex;
    for (int j = 0; j < ctx.planeCount; ++j) {
        ctx.planes[j].committed = ctx.planes[j].current;
        ctx.planes[j].committed.subLine = -1;
    }
    placeSameBand(ctx);
}

void placeBandChange(OutputContext& ctx) {
    for (int j = 0; j < ctx.planeCount; ++j) {
        PlaneState& plane = ctx.planes[j];
        padBand(ctx, j);
        // The new band starts in the hold buffer: the block still belongs
        // to the chunk list until the caller has written it.
        BufferNode& hold = ctx.holdBuffers[j];
        int16_t subLine = 0;
        appendBlanksUntil(hold, subLine, plane.current.subLine);
        appendLineRecord(plane.current, hold, ctx.lineViews[j].data);
        hold.savedLength = static_cast<int32_t>(hold.cur - hold.start);
    }
    const int32_t e0 = ctx.planes[0].committed.bandIndex;
    const int64_t end = std::min<int64_t>(ctx.planes[0].current.bandIndex, static_cast<int64_t>(e0) + ctx.ringSize);
    emitBandsBelow(ctx, end);
    const int64_t gap = ctx.planes[0].current.bandIndex - end;
    if (gap > 0) emitSkip(ctx, gap);
}

namespace {

// Checks the line set, then takes it in and places it, the whole way.
int16_t produceLine(OutputContext& ctx, RasterLineSet& lineSet) {
    if (!pageBuffersExist(ctx) || ctx.linesPerBand <= 0) return OUT_ERR_UNSUPPORTED;
    // Lines come in strictly increasing order: anything else would put more
    // records into a band than it has lines, or drop the band in progress.
    if (lineSet.lineNumber < 0 || lineSet.lineNumber <= ctx.lastLineNumber) return OUT_ERR_UNSUPPORTED;
    for (int i = 0; i < ctx.inputPlaneCount; ++i)
        if (!lineGeometryAllowed(lineSet.lines[i], ctx.lineWidth)) return OUT_ERR_UNSUPPORTED;

    // Reserve what the call may send before anything changes.
    const PlaneState& plane0 = ctx.planes[0];
    const int32_t band = lineSet.lineNumber / ctx.linesPerBand;
    const bool header = ctx.pageHeaderState != 2;
    int64_t groups = header ? 1 : 0;
    if (band != plane0.committed.bandIndex && plane0.committed.subLine != -1) {
        const int64_t end = std::min<int64_t>(band, static_cast<int64_t>(plane0.committed.bandIndex) + ctx.ringSize);
        groups += skipPieces(ctx.pendingSkip) + 1 + skipPieces(band - end);
    }
    if (reserveOutput(ctx, groups, groups + ctx.planeCount) != OUT_OK) return OUT_ERR_NO_MEMORY;

    ctx.chunkStore->list->count = 0;
    if (header) {
        // The chain is rewound at this point: the header takes its first node.
        sendPageHeader(ctx);
    }
    prefetchSpans(ctx, lineSet);
    if (isEightPlaneConfig(ctx.planeConfig)) {
        for (int j = 0; j < ctx.planeCount; ++j) ctx.lineViews[j].data = ctx.rowBuffers[j];
        separateDotPlanes(ctx, lineSet);
    } else {
        takePlaneLines(ctx, lineSet);
    }
    ctx.pendingKind = classifyLine(ctx);
    switch (ctx.pendingKind) {
        case PENDING_SAME_BAND: placeSameBand(ctx); break;
        case PENDING_FIRST_BAND: placeFirstBand(ctx); break;
        default: placeBandChange(ctx); break;
    }
    ctx.lastLineNumber = lineSet.lineNumber;
    return OUT_OK;
}

}  // namespace

int16_t takeLineSet(OutputContext& ctx, RasterLineSet& lineSet) {
    // Zero lines after blank ones are passed over as blank ones are.
    if (intake::inBandInProgress(ctx, lineSet.lineNumber) && lineSetHoldsNoInk(ctx, lineSet)) {
        intake::passOver(ctx, lineSet.lineNumber);
        return OUT_OK;
    }
    return startAfterBlankBand(ctx, lineSet) ? OUT_OK : produceLine(ctx, lineSet);
}

}  // namespace inkband
