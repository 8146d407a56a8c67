// Making and releasing an output context and its page buffers.
#pragma once

#include "context/context.h"

namespace inkband {

// Creates a context with its chunk store, control node and call state.
// OUT_OPEN_OK, or OUT_ERR_OPEN with nothing left allocated.
int16_t openContext(OutputContext*& context);

// Releases the context and everything it holds.
void closeContext(OutputContext* context);

// Releases every plane's block chain, hold buffer and row buffer.
void releasePageBuffers(OutputContext& ctx);

}  // namespace inkband
