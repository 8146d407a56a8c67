// The raster block of a plane's band: ESC ( F, its 16-bit little-endian
// data length, then one line record per line of the band. Blocks are
// started, cleared, filled with records and padded to a whole band only here.
#pragma once

#include <cstdint>

#include "context/context.h"
#include "stream/commands.h"

namespace inkband {

// Adds n to the 16-bit little-endian length of the raster block at `start`.
inline void addBlockLength(BufferNode& block, uint32_t n) {
    uint32_t length = block.start[3] + 256u * block.start[4];
    length = (length + n) & 0xFFFFu;
    block.start[3] = static_cast<uint8_t>(length & 0xFF);
    block.start[4] = static_cast<uint8_t>(length >> 8);
}

inline uint32_t blockLength(const BufferNode& block) { return block.start[3] + 256u * block.start[4]; }

// Writes the empty raster block at the node's start.
void startEmptyBlock(BufferNode& block);

// Reduces the raster block to an empty one (1B 28 46 00 00).
inline void clearBlock(BufferNode& block) {
    block.start[3] = 0;
    block.start[4] = 0;
    block.cur = block.start + kBlockHeaderSize;
}

// Appends the blank record 00 80 and adds 2 to the block's length.
inline void appendBlankRecord(BufferNode& block) {
    block.cur[0] = 0x00;
    block.cur[1] = 0x80;
    block.cur += 2;
    addBlockLength(block, 2);
}

// Appends blank records while `subLine` is below `until`, counting it up.
inline void appendBlanksUntil(BufferNode& block, int16_t& subLine, int16_t until) {
    while (subLine < until) {
        appendBlankRecord(block);
        ++subLine;
    }
}

// Appends the record of a plane line (00, a zero run up to its first inked
// byte, the coded inked bytes, 80) and adds its length to the block's
// length field. `data` is byte 0 of the line.
void appendLineRecord(const LineState& line, BufferNode& block, const uint8_t* data);

// The band block of the plane for band `bandIndex`.
BufferNode& bandBlock(OutputContext& ctx, int plane, int32_t bandIndex);

// Fills the plane's committed band with blank records up to linesPerBand.
void padBand(OutputContext& ctx, int plane);

}  // namespace inkband
