// The exported entry points. Each guarded call checks the handle and the
// call order, does its own work, and moves the call order on as its last
// step, only when the work succeeded.
#include "inkband/output.h"

#include "banding/intake.h"
#include "context/lifetime.h"
#include "interface/callOrder.h"
#include "setup/setup.h"
#include "stream/completion.h"

using namespace inkband;

namespace {

OutputContext* contextOf(OutputHandle* handle) {
    return handle == nullptr ? nullptr : *handle;
}

// Runs the frame of a guarded entry point around `work`.
template <typename Work>
int16_t guarded(OutputHandle* handle, int16_t operation, Work&& work) {
    OutputContext* ctx = contextOf(handle);
    if (ctx == nullptr) return OUT_ERR_UNSUPPORTED;
    const int16_t check = checkCallOrder(ctx->callState, operation);
    if (isFailure(check)) return check;
    const int16_t status = work(*ctx);
    if (status != OUT_OK) return status;
    advanceCallOrder(ctx->callState, operation);
    return OUT_OK;
}

// A line set without ink in the band being built, after the page header:
// the blank records of its planes are the ones that the next line placed in
// the band, or the band's padding, writes anyway, so the call only moves the
// line order on and hands back an empty list. Every plane is null, or has
// an empty span within the job's width; the line comes after the last one.
bool blankInBandInProgress(const OutputContext& ctx, const RasterLineSet& lineSet) {
    if (!pageBuffersExist(ctx) || ctx.linesPerBand <= 0 || ctx.pageHeaderState != 2) return false;
    if (lineSet.lineNumber <= ctx.lastLineNumber) return false;
    const LineState& committed = ctx.planes[0].committed;
    if (committed.subLine == -1 || lineSet.lineNumber / ctx.linesPerBand != committed.bandIndex) return false;
    for (int i = 0; i < ctx.inputPlaneCount; ++i) {
        const PlaneLine& line = lineSet.lines[i];
        if (line.data != nullptr && (line.leftSkip + line.rightSkip != line.width || line.width > ctx.lineWidth))
            return false;
    }
    return true;
}

}  // namespace

extern "C" {

INKBAND_API int16_t OutputOpen(OutputHandle* handle) {
    if (handle == nullptr) return OUT_ERR_OPEN;
    *handle = nullptr;
    OutputContext* ctx = nullptr;
    const int16_t status = openContext(ctx);
    if (status == OUT_OPEN_OK) *handle = ctx;
    return status;
}

INKBAND_API void OutputClose(OutputHandle* handle) {
    closeContext(contextOf(handle));
}

INKBAND_API int16_t OutputInitTwo(OutputHandle* handle, const JobSettings* settings,
                                  int16_t settingsVersion) {
    OutputContext* ctx = contextOf(handle);
    if (ctx == nullptr) return OUT_ERR_UNSUPPORTED;
    const int16_t entered = enterVariantOrder(ctx->callState, settings);
    if (isFailure(entered)) return entered;
    return guarded(handle, OP_INIT_TWO,
                   [&](OutputContext& c) { return setUpJob(c, settings, settingsVersion); });
}

INKBAND_API int16_t OutputInitPart(OutputHandle* handle, const JobSettings* settings) {
    return guarded(handle, OP_INIT_PART, [&](OutputContext& c) { return setUpPage(c, settings); });
}

INKBAND_API int16_t OutputProduceThree(OutputHandle* handle, RasterLineSet* lineSet,
                                       ChunkList** outList) {
    return guarded(handle, OP_PRODUCE, [&](OutputContext& c) -> int16_t {
        if (lineSet == nullptr || outList == nullptr) return OUT_ERR_UNSUPPORTED;
        if (blankInBandInProgress(c, *lineSet)) {
            // Every plane's current record still equals its committed one,
            // so the completion of a same-band line changes nothing.
            c.chunkStore->list->count = 0;
            c.pendingKind = PENDING_SAME_BAND;
            c.lastLineNumber = lineSet->lineNumber;
            handOutList(c, outList);
            return OUT_OK;
        }
        const int16_t status = produceLine(c, *lineSet);
        if (status == OUT_OK) handOutList(c, outList);
        return status;
    });
}

INKBAND_API int16_t OutputCompleteThree(OutputHandle* handle) {
    return guarded(handle, OP_COMPLETE, [](OutputContext& c) -> int16_t {
        completePending(c);
        return OUT_OK;
    });
}

INKBAND_API int16_t OutputFlushThree(OutputHandle* handle, ChunkList** outList) {
    return guarded(handle, OP_FLUSH, [&](OutputContext& c) -> int16_t {
        if (outList == nullptr) return OUT_ERR_UNSUPPORTED;
        const int16_t status = flushPage(c);
        if (status == OUT_OK) handOutList(c, outList);
        return status;
    });
}

INKBAND_API int16_t OutputFormFeedThree(OutputHandle* handle, ChunkList** outList, int32_t lines) {
    return guarded(handle, OP_FORM_FEED, [&](OutputContext& c) -> int16_t {
        if (c.variant != 1) return OUT_ERR_UNSUPPORTED;
        if (outList == nullptr) return OUT_ERR_UNSUPPORTED;
        const int16_t status = feedForm(c, lines);
        if (status == OUT_OK) handOutList(c, outList);
        return status;
    });
}

INKBAND_API int16_t OutputInit(OutputHandle*) { return OUT_ERR_UNSUPPORTED; }
INKBAND_API int16_t OutputComplete(OutputHandle*) { return OUT_ERR_UNSUPPORTED; }
INKBAND_API int16_t OutputFlush(OutputHandle*) { return OUT_ERR_UNSUPPORTED; }
INKBAND_API int16_t OutputFormFeed(OutputHandle*) { return OUT_ERR_UNSUPPORTED; }
INKBAND_API int16_t OutputProduce(OutputHandle*) { return OUT_ERR_UNSUPPORTED; }
INKBAND_API int16_t OutputProduceTwo(OutputHandle*) { return OUT_ERR_UNSUPPORTED; }

}  // extern "C"
