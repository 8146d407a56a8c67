#include "stream/completion.h"

#include <algorithm>
#include <cstring>

#include "context/lifetime.h"
#include "stream/buffers.h"
#include "stream/commands.h"
#include "stream/emit.h"
#include "stream/rasterBlock.h"

namespace inkband {
namespace {

// Commands and entries that sending the committed band may take.
int64_t bandGroups(const OutputContext& ctx) { return skipPieces(ctx.pendingSkip) + 1; }

void clearBandBlocks(OutputContext& ctx, int32_t bandIndex) {
    for (int i = 0; i < ctx.planeCount; ++i) clearBlock(bandBlock(ctx, i, bandIndex));
}

void completeBandChange(OutputContext& ctx) {
    // Every band sent since the last completion is cleared and passed, at most
    // the whole ring.
    const int32_t b0 = ctx.planes[0].committed.bandIndex;
    const int64_t e = std::min<int64_t>(ctx.planes[0].current.bandIndex, static_cast<int64_t>(b0) + ctx.ringSize);
    for (int64_t band = b0; band < e; ++band) {
        clearBandBlocks(ctx, static_cast<int32_t>(band));
        advanceBands(ctx, 1);
    }
    for (int i = 0; i < ctx.planeCount; ++i) {
        BufferNode& hold = ctx.holdBuffers[i];
        // The records held for the new band move into its raster block, and the
        // hold buffer starts again as an empty block.
        hold.cur = hold.start + hold.savedLength;
        const std::ptrdiff_t fill = hold.cur - hold.start;
        BufferNode& block = bandBlock(ctx, i, ctx.planes[i].current.bandIndex);
        std::memcpy(block.start, hold.start, static_cast<std::size_t>(fill));
        block.cur = block.start + fill;
        clearBlock(hold);
        // The hold buffer's fill is kept across calls, and the line placed last
        // becomes the committed one.
        hold.savedLength = static_cast<int32_t>(hold.cur - hold.start);
        ctx.planes[i].committed = ctx.planes[i].current;
    }
}

void completeFormFeed(OutputContext& ctx) {
    // The bands the form feed sent are cleared and passed.
    const int32_t b0 = ctx.planes[0].committed.bandIndex;
    const int64_t e = std::min<int64_t>(static_cast<int64_t>(b0) + ctx.ringSize, ctx.formFeedLines / ctx.linesPerBand);
    for (int64_t band = b0; band < e; ++band) {
        clearBandBlocks(ctx, static_cast<int32_t>(band));
        advanceBands(ctx, 1);
    }
    // A band past the form's end was padded but not sent: it is dropped, so
    // that it can neither grow nor reach the next form.
    clearBandBlocks(ctx, ctx.planes[0].committed.bandIndex);
}

}  // namespace

int16_t completeSent(OutputContext& ctx) {
    switch (ctx.pendingKind) {
        case PENDING_SAME_BAND:
        case PENDING_FIRST_BAND:
            for (int i = 0; i < ctx.planeCount; ++i) ctx.planes[i].committed = ctx.planes[i].current;
            break;
        case PENDING_BAND_CHANGE: completeBandChange(ctx); break;
        case PENDING_END_OF_PAGE: releasePageBuffers(ctx); break;
        case PENDING_FORM_FEED: completeFormFeed(ctx); break;
        default: break;
    }
    resetControlChain(ctx);
    return OUT_OK;
}

int16_t flushPage(OutputContext& ctx) {
    const bool buffers = pageBuffersExist(ctx);
    const bool header = ctx.variant == 1 ? !buffers : ctx.pageHeaderState != 2;
    const int64_t groups =
        (header ? 1 : 0) + (buffers && ctx.variant != 1 ? bandGroups(ctx) : 0) + (ctx.variant == 1 && !buffers ? 1 : 0);
    if (reserveOutput(ctx, groups, groups + ctx.planeCount) != OUT_OK) return OUT_ERR_NO_MEMORY;

    ctx.chunkStore->list->count = 0;
    ctx.pendingKind = PENDING_END_OF_PAGE;
    // The end of a variant job: the forms have all been fed, so the list is
    // empty and the completion that follows releases the page buffers.
    if (ctx.variant == 1 && buffers) return OUT_OK;
    if (header) sendPageHeader(ctx);
    if (buffers) {
        for (int i = 0; i < ctx.planeCount; ++i) padBand(ctx, i);
        emitBandsBelow(ctx, static_cast<int64_t>(ctx.planes[0].committed.bandIndex) + ctx.ringSize);
    }
    if (ctx.variant == 1 && !buffers) sendControl(ctx, &kFormFeed, 1);
    return OUT_OK;
}

int16_t feedForm(OutputContext& ctx, int32_t lines) {
    if (ctx.variant != 1) return OUT_ERR_UNSUPPORTED;
    if (!pageBuffersExist(ctx) || ctx.linesPerBand <= 0) return OUT_ERR_UNSUPPORTED;
    const bool header = ctx.pageHeaderState != 2;
    const int64_t groups = (header ? 1 : 0) + bandGroups(ctx) + 1;
    if (reserveOutput(ctx, groups, groups + ctx.planeCount) != OUT_OK) return OUT_ERR_NO_MEMORY;

    ctx.chunkStore->list->count = 0;
    // Every form starts with the page header and ends with the form feed byte.
    if (header) sendPageHeader(ctx);
    ctx.pendingKind = PENDING_FORM_FEED;
    ctx.formFeedLines = lines;
    for (int i = 0; i < ctx.planeCount; ++i) padBand(ctx, i);
    const int64_t b0 = ctx.planes[0].committed.bandIndex;
    emitBandsBelow(ctx, std::min<int64_t>(b0 + ctx.ringSize, lines / ctx.linesPerBand));
    sendControl(ctx, &kFormFeed, 1);
    return OUT_OK;
}

}  // namespace inkband
