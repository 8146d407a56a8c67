// Buffer chains, the chunk list and the raster block operations.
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

// Frees the chain's buffers and linked nodes; the embedded head stays.
void releaseChain(BufferNode& head);

// Unlinks every control node after the first (keeping a few of them as
// spares for later calls, freeing the rest) and rewinds the first.
void resetControlChain(OutputContext& ctx);

// Frees the spare control nodes.
void releaseSpareControl(OutputContext& ctx);

// Makes sure a producing call can record `entries` chunks and write
// `groups` control command groups without obtaining memory on the way.
// OUT_OK, or OUT_ERR_NO_MEMORY with the context as it was.
int16_t reserveOutput(OutputContext& ctx, int64_t groups, int64_t entries);

// Adds n to the 16-bit little-endian length of the raster block at `start`.
inline void addBlockLength(BufferNode& block, uint32_t n) {
    uint32_t length = block.start[3] + 256u * block.start[4];
    length = (length + n) & 0xFFFFu;
    block.start[3] = static_cast<uint8_t>(length & 0xFF);
    block.start[4] = static_cast<uint8_t>(length >> 8);
}

inline uint32_t blockLength(const BufferNode& block) {
    return block.start[3] + 256u * block.start[4];
}

// Reduces the raster block to an empty one (1B 28 46 00 00).
inline void clearBlock(BufferNode& block) {
    block.start[3] = 0;
    block.start[4] = 0;
    block.cur = block.start + kBlockHeaderSize;
}

// Writes the empty raster block at the node's start.
void startEmptyBlock(BufferNode& block);

// The band block of the plane for band `bandIndex`.
BufferNode& bandBlock(OutputContext& ctx, int plane, int32_t bandIndex);

// Fills the plane's committed band with blank records up to linesPerBand.
void padBand(OutputContext& ctx, int plane);

// Number of vertical skip commands that a skip of n bands takes.
constexpr int64_t skipPieces(int64_t n) {
    return n <= 0 ? 0 : (n + 32766) / 32767;
}

}  // namespace inkband
