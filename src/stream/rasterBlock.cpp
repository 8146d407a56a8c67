/*
 * Builds the records of a raster block at its write position and keeps the header's length field
 * in step with the bytes written. A block must be started or cleared first, because records go in
 * at cur and their sizes are added to the length already there. For padding, the committed band
 * index selects a node of the plane's ring, which then takes blank records through the band's last
 * line.
 */
#include "stream/rasterBlock.h"

#include <cstring>

#include "coding/extent.h"
#include "coding/runLength.h"

namespace inkband {

void startEmptyBlock(BufferNode& block) {
    std::memcpy(block.start, kEmptyRasterBlock.data(), kEmptyRasterBlock.size());
    block.cur = block.start + kEmptyRasterBlock.size();
}

void appendLineRecord(const LineState& line, BufferNode& block, const uint8_t* data) {
    if (line.status == OUT_LINE_BLANK) {
        appendBlankRecord(block);
        return;
    }
    const int16_t first = static_cast<int16_t>(line.firstByte);
    const uint16_t span = static_cast<uint16_t>(line.lastByte - line.firstByte + 1);

    uint8_t* o = block.cur;
    *o++ = 0x00;
    uint32_t zeroRun = 0;
    if (first > 0) {
        zeroRun = encodeZeroRun(o, first);
        o += zeroRun;
    }
    const uint32_t coded = encodeRunLength(o, data + first, span);
    o += coded;
    *o++ = 0x80;
    block.cur = o;
    // The 2 counts the leading 00 and the closing 80.
    addBlockLength(block, zeroRun + coded + 2);
}

BufferNode& bandBlock(OutputContext& ctx, int plane, int32_t bandIndex) {
    BufferNode* node = &ctx.planes[plane].block;
    if (ctx.ringSize > 1) {
        // The remainder keeps the sign of bandIndex: band -1 in a ring of 4 gives -1, corrected to
        // 3.
        int32_t position = bandIndex % ctx.ringSize;
        if (position < 0) position += ctx.ringSize;
        for (; position > 0 && node->next != nullptr; --position) node = node->next;
    }
    return *node;
}

void padBand(OutputContext& ctx, int plane) {
    LineState& committed = ctx.planes[plane].committed;
    BufferNode& block = bandBlock(ctx, plane, committed.bandIndex);
    const int16_t last = static_cast<int16_t>(ctx.linesPerBand - 1);
    appendBlanksUntil(block, committed.subLine, last);
    committed.subLine = last;
}

}  // namespace inkband
