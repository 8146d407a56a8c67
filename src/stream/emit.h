// Band emission: vertical skips, ink-set selection and raster blocks.
#pragma once

#include "context/context.h"

namespace inkband {

// Ink-set classes, the values kept in lastInkSet.
constexpr int16_t INKSET_NONE = 0;
constexpr int16_t INKSET_UPPER_K = 1;
constexpr int16_t INKSET_LOWER_K = 2;
constexpr int16_t INKSET_BOTH_K = 3;
constexpr int16_t INKSET_ALL = 4;

// Sends the band that the planes' committed.bandIndex designates, padded to
// linesPerBand records: nothing when no plane has ink (the band is counted
// in pendingSkip), else the pending skip, an ink-set command when the class
// changed, and the blocks of the planes the class sends.
void emitBand(OutputContext& ctx);

// Sends the committed bands from plane 0's committed.bandIndex up to `end`
// (exclusive), then puts every plane's committed.bandIndex back.
void emitBandsBelow(OutputContext& ctx, int64_t end);

// Moves every plane's committed.bandIndex on by `by` bands.
void advanceBands(OutputContext& ctx, int32_t by);

// Sends a vertical skip of n > 0 bands, one command per 32767 bands.
void emitSkip(OutputContext& ctx, int64_t n);

// Sends the 12-byte page header (with the band height in its last byte) in
// a control node of its own and notes that the page's header has gone out.
void sendPageHeader(OutputContext& ctx);

// Takes an empty control node, writes `length` bytes into it and records it.
void sendControl(OutputContext& ctx, const uint8_t* bytes, int length);

}  // namespace inkband
