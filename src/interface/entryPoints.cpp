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

OutputContext* contextOf(OutputHandle* handle) { return handle == nullptr ? nullptr : *handle; }

// Runs the frame of a guarded entry point around `work`.
template <typename Work>
int16_t guarded(OutputContext* ctx, int16_t operation, Work&& work) {
    if (ctx == nullptr) return OUT_ERR_UNSUPPORTED;
    // One read of the call-order table gives both the check and the state
    // to move to; the work never changes the call state. Every context has
    // its call state: openContext makes both or neither.
    const int16_t move = callOrderMove(*ctx->callState, operation);
    if (move < 0) return move;
    const int16_t status = work(*ctx);
    if (status != OUT_OK) return status;
    ctx->callState->state = move;
    return OUT_OK;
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

INKBAND_API void OutputClose(OutputHandle* handle) { closeContext(contextOf(handle)); }

INKBAND_API int16_t OutputInitTwo(OutputHandle* handle, const JobSettings* settings, int16_t settingsVersion) {
    OutputContext* ctx = contextOf(handle);
    if (ctx == nullptr) return OUT_ERR_UNSUPPORTED;
    const int16_t entered = enterVariantOrder(ctx->callState, settings);
    if (isFailure(entered)) return entered;
    return guarded(ctx, OP_INIT_TWO, [&](OutputContext& c) { return setUpJob(c, settings, settingsVersion); });
}

INKBAND_API int16_t OutputInitPart(OutputHandle* handle, const JobSettings* settings) {
    return guarded(contextOf(handle), OP_INIT_PART, [&](OutputContext& c) { return setUpPage(c, settings); });
}

INKBAND_API int16_t OutputProduceThree(OutputHandle* handle, RasterLineSet* lineSet, ChunkList** outList) {
    return guarded(contextOf(handle), OP_PRODUCE, [&](OutputContext& c) -> int16_t {
        if (lineSet == nullptr || outList == nullptr) return OUT_ERR_UNSUPPORTED;
        // Most of a page without ink is passed over here, without a call.
        if (!passedOverBlankInBand(c, *lineSet)) {
            const int16_t status = takeLineSet(c, *lineSet);
            if (status != OUT_OK) return status;
        }
        handOutList(c, outList);
        return OUT_OK;
    });
}

INKBAND_API int16_t OutputCompleteThree(OutputHandle* handle) {
    OutputContext* ctx = contextOf(handle);
    if (ctx == nullptr) return OUT_ERR_UNSUPPORTED;
    const int16_t move = callOrderMove(*ctx->callState, OP_COMPLETE);
    if (move < 0) return move;
    // Completing cannot fail, so the call order moves on first.
    ctx->callState->state = move;
    return completePending(*ctx);
}

INKBAND_API int16_t OutputFlushThree(OutputHandle* handle, ChunkList** outList) {
    return guarded(contextOf(handle), OP_FLUSH, [&](OutputContext& c) -> int16_t {
        if (outList == nullptr) return OUT_ERR_UNSUPPORTED;
        const int16_t status = flushPage(c);
        if (status == OUT_OK) handOutList(c, outList);
        return status;
    });
}

INKBAND_API int16_t OutputFormFeedThree(OutputHandle* handle, ChunkList** outList, int32_t lines) {
    return guarded(contextOf(handle), OP_FORM_FEED, [&](OutputContext& c) -> int16_t {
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
