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

// The work of OutputCompleteThree, guided by pendingKind.
void completePending(OutputContext& ctx);

// The work of OutputFlushThree: OUT_OK or OUT_ERR_NO_MEMORY (nothing changed).
int16_t flushPage(OutputContext& ctx);

// The work of OutputFormFeedThree: OUT_OK, OUT_ERR_UNSUPPORTED outside the
// variant mode, or OUT_ERR_NO_MEMORY (nothing changed).
int16_t feedForm(OutputContext& ctx, int32_t lines);

// Hands the chunk list out.
void handOutList(OutputContext& ctx, ChunkList** outList);

}  // namespace inkband
