// Buffer chains and the chunk list.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Appends a node with a zero-filled buffer of `size` bytes after `after`;
// null (chain unchanged) when memory is short.
BufferNode* appendBufferNode(BufferNode* after, int32_t size);

// The first empty node of the chain from `head`, appending an 80-byte node
// when every node is taken; null only when that append fails.
BufferNode* firstEmptyNode(BufferNode* head);

// The control node for the next command group of a producing call: the
// first empty node after the last one written.
BufferNode* nextControlNode(OutputContext& ctx);

// Records the node's filled bytes as the next chunk entry.
void appendChunk(OutputContext& ctx, const BufferNode& node);
// Records `length` bytes from `data` as the next chunk entry.
void appendChunkBytes(OutputContext& ctx, const uint8_t* data, uint32_t length);

// Unlinks every control node after the first (keeping a few of them as
// spares for later calls, freeing the rest) and rewinds the first.
void resetControlChain(OutputContext& ctx);

// The spare control nodes that page set-up makes sure of: what a band
// change takes beyond the embedded node when it sends the pending skip, the
// band and a skip past it, one piece each. With them, the line calls of a
// page obtain no memory; only a skip of more than 32767 bands takes more.
constexpr int32_t kStockedControlNodes = 2;

// Makes new spare control nodes until kStockedControlNodes are kept. OUT_OK,
// or OUT_ERR_NO_MEMORY with the spares as they were.
int16_t stockSpareControl(OutputContext& ctx);

// Frees the most recently kept spare control nodes until `count` are left.
void trimSpareControl(OutputContext& ctx, int32_t count);

// Makes sure a producing call can record `entries` chunks and write
// `groups` control command groups without obtaining memory on the way.
// OUT_OK, or OUT_ERR_NO_MEMORY with the context as it was.
int16_t reserveOutput(OutputContext& ctx, int64_t groups, int64_t entries);

// Number of vertical skip commands that a skip of n bands takes.
constexpr int64_t skipPieces(int64_t n) { return n <= 0 ? 0 : (n + 32766) / 32767; }

}  // namespace inkband
