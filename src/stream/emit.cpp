#include "stream/emit.h"

#include <cstring>

#include "stream/buffers.h"
#include "stream/commands.h"
#include "stream/rasterBlock.h"

namespace inkband {
namespace {

const InkSetCommand& inkSetCommand(int16_t inkSet, int16_t planeConfig) {
    switch (inkSet) {
        case INKSET_UPPER_K: return kInkSetUpperK;
        case INKSET_LOWER_K: return kInkSetLowerK;
        case INKSET_BOTH_K: return kInkSetBothK;
        default: return kPlaneConfigs[planeConfig].inkSetAll;
    }
}

// Has to pick the same planes that inkSetCommand names, one block per identifier. An absent K
// plane is -1 and matches no index.
bool classSendsPlane(int16_t inkSet, int plane, const PlaneConfigInfo& config) {
    switch (inkSet) {
        case INKSET_UPPER_K: return plane == config.upperK;
        case INKSET_LOWER_K: return plane == config.lowerK;
        case INKSET_BOTH_K: return plane == config.upperK || plane == config.lowerK;
        default: return true;
    }
}

}  // namespace

void sendControl(OutputContext& ctx, const uint8_t* bytes, int length) {
    BufferNode* node = nextControlNode(ctx);
    if (node == nullptr) return;  // not reached: the producing call reserved its nodes
    std::memcpy(node->cur, bytes, static_cast<std::size_t>(length));
    node->cur += length;
    appendChunk(ctx, *node);
}

void sendPageHeader(OutputContext& ctx) {
    Bytes<kPageHeader.size()> header = kPageHeader;
    header[kPageHeaderBandHeightAt] = static_cast<uint8_t>(ctx.linesPerBand & 0xFF);
    sendControl(ctx, header.data(), static_cast<int>(header.size()));
    ctx.pageHeaderState = 2;
}

void emitSkip(OutputContext& ctx, int64_t n) {
    Bytes<7> piece = kVerticalSkip;
    // 40000 bands go out as 32767 (7F FF) and then 7233 (1C 41). Exactly 32767 stays one piece,
    // which agrees with the count from skipPieces.
    while (n > kMaxSkipPiece) {
        piece[5] = 0x7F;
        piece[6] = 0xFF;
        sendControl(ctx, piece.data(), static_cast<int>(piece.size()));
        n -= kMaxSkipPiece;
    }
    piece[5] = static_cast<uint8_t>(n >> 8);
    piece[6] = static_cast<uint8_t>(n & 0xFF);
    sendControl(ctx, piece.data(), static_cast<int>(piece.size()));
}

void emitBand(OutputContext& ctx) {
    const PlaneConfigInfo& config = kPlaneConfigs[ctx.planeConfig];
    const uint32_t blankLength = 2u * static_cast<uint32_t>(ctx.linesPerBand);
    int16_t inkSet = INKSET_NONE;
    for (int i = 0; i < ctx.planeCount; ++i) {
        BufferNode& block = bandBlock(ctx, i, ctx.planes[i].committed.bandIndex);
        const uint32_t length = blockLength(block);
        if (length == 0 || length == blankLength) {
            clearBlock(block);
        } else if (i == config.upperK) {
            if (inkSet == INKSET_NONE)
                inkSet = INKSET_UPPER_K;
            else if (inkSet == INKSET_LOWER_K)
                inkSet = INKSET_BOTH_K;
        } else if (i == config.lowerK) {
            if (inkSet == INKSET_NONE)
                inkSet = INKSET_LOWER_K;
            else if (inkSet == INKSET_UPPER_K)
                inkSet = INKSET_BOTH_K;
        } else {
            inkSet = INKSET_ALL;
        }
    }
    if (inkSet == INKSET_NONE) {
        ++ctx.pendingSkip;
        return;
    }
    if (ctx.pendingSkip > 0) {
        emitSkip(ctx, ctx.pendingSkip);
        ctx.pendingSkip = 0;
    }
    if (inkSet != ctx.lastInkSet) {
        const InkSetCommand& command = inkSetCommand(inkSet, ctx.planeConfig);
        sendControl(ctx, command.bytes.data(), command.length);
        ctx.lastInkSet = inkSet;
    }
    for (int i = 0; i < ctx.planeCount; ++i) {
        if (classSendsPlane(inkSet, i, config)) appendChunk(ctx, bandBlock(ctx, i, ctx.planes[i].committed.bandIndex));
    }
}

void advanceBands(OutputContext& ctx, int32_t by) {
    for (int i = 0; i < ctx.planeCount; ++i) ctx.planes[i].committed.bandIndex += by;
}

void emitBandsBelow(OutputContext& ctx, int64_t end) {
    int32_t sent = 0;
    while (ctx.planes[0].committed.bandIndex < end) {
        emitBand(ctx);
        advanceBands(ctx, 1);
        ++sent;
    }
    // Completion clears the sent blocks starting from this index, so it must be back at the first
    // one.
    advanceBands(ctx, -sent);
}

}  // namespace inkband
