// Page completion, flush and form feed.
#pragma once

#include "context/context.h"

namespace inkband {

// What the next OutputCompleteThree has to finish (OutputContext.pendingKind).
constexpr int16_t PENDING_SAME_BAND = 1;
constexpr int16_t PENDING_FIRST_BAND = 2;
constexpr int16_t PENDING_BAND_CHANGE = 3;
constexpr int16_t PENDING_END_OF_PAGE = 4;
constexpr int16_t PENDING_FORM_FEED = 5;
constexpr int16_t PENDING_BLANK_LINE = 6;  // a blank line set placed whole by the producing call

// The work of OutputCompleteThree after a call that sent something: OUT_OK.
int16_t completeSent(OutputContext& ctx);

// The work of OutputCompleteThree, guided by pendingKind: OUT_OK. After a
// blank line set nothing was sent and the control chain is as the last
// completion left it.
inline int16_t completePending(OutputContext& ctx) {
    return ctx.pendingKind == PENDING_BLANK_LINE ? OUT_OK : completeSent(ctx);
}

// The work of OutputFlushThree: OUT_OK or OUT_ERR_NO_MEMORY (nothing changed).
int16_t flushPage(OutputContext& ctx);

// The work of OutputFormFeedThree: OUT_OK, OUT_ERR_UNSUPPORTED outside the
// variant mode, or OUT_ERR_NO_MEMORY (nothing changed).
int16_t feedForm(OutputContext& ctx, int32_t lines);

// Hands the chunk list out.
inline void handOutList(OutputContext& ctx, ChunkList** outList) {
    ctx.chunkStore->list->entries = ctx.chunkStore->entries;
    *outList = ctx.chunkStore->list;
}

}  // namespace inkband
