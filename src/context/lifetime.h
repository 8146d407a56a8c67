// Making and releasing an output context, its call state and its buffers.
#pragma once

#include "context/context.h"

namespace inkband {

// Creates a context with its chunk store, control node and call state (state
// 1 of the normal call order). OUT_OPEN_OK, or OUT_ERR_OPEN with nothing left
// allocated.
int16_t openContext(OutputContext*& context);

// Releases the context and everything it holds.
void closeContext(OutputContext* context);

// Releases every plane's block chain, hold buffer and row buffer.
void releasePageBuffers(OutputContext& ctx);

// Frees the chain's buffers and linked nodes; the embedded head stays.
void releaseChain(BufferNode& head);

// Frees a list of linked nodes and their buffers.
void releaseNodes(BufferNode* node);

}  // namespace inkband
