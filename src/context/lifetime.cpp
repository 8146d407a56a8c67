/*
 * Builds an output context step by step from zero-filled records and takes it apart again.
 * openContext tries each allocation only after the one before succeeded. A failure at any depth
 * goes to closeContext, which can take a half-built context because pieces not yet made are still
 * null. releasePageBuffers drops the page's buffers but keeps the context, and closeContext runs
 * it too.
 */
#include "context/lifetime.h"

#include "context/memory.h"

namespace inkband {
namespace {

int16_t createCallState(CallState*& callState) {
    callState = allocRecord<CallState>();
    if (callState == nullptr) return OUT_ERR_GENERAL;
    callState->state = 1;
    callState->table = 0;
    return OUT_OK;
}

}  // namespace

void releaseNodes(BufferNode* node) {
    while (node != nullptr) {
        // The link must be read before the node that holds it is freed.
        BufferNode* next = node->next;
        freeMemory(node->start);
        freeMemory(node);
        node = next;
    }
}

void releaseChain(BufferNode& head) {
    freeAndNull(head.start);
    head.cur = nullptr;
    releaseNodes(head.next);
    head.next = nullptr;
}

int16_t openContext(OutputContext*& context) {
    context = nullptr;
    auto* ctx = allocRecord<OutputContext>();
    if (ctx == nullptr) return OUT_ERR_OPEN;

    bool made = false;
    ctx->chunkStore = allocRecord<ChunkStore>();
    if (ctx->chunkStore != nullptr) {
        ChunkStore& store = *ctx->chunkStore;
        store.list = allocRecord<ChunkList>();
        if (store.list != nullptr) {
            store.entries =
                static_cast<ChunkEntry*>(allocZeroed(kChunkEntries * static_cast<int64_t>(sizeof(ChunkEntry))));
            store.capacity = kChunkEntries;
            if (store.entries != nullptr) {
                ctx->control.start = static_cast<uint8_t*>(allocZeroed(kControlBufferSize));
                if (ctx->control.start != nullptr) {
                    ctx->control.cur = ctx->control.start;
                    ctx->control.next = nullptr;
                    ctx->control.capacity = kControlBufferSize;
                    ctx->control.savedLength = 0;
                    made = createCallState(ctx->callState) == OUT_OK;
                }
            }
        }
    }
    if (!made) {
        // What was made goes in reverse order: control buffer, entries, list, store.
        closeContext(ctx);
        return OUT_ERR_OPEN;
    }
    // Zero fill is not enough here, as -1 is the mark for no line placed yet.
    ctx->lastLineNumber = -1;
    context = ctx;
    return OUT_OPEN_OK;
}

void releasePageBuffers(OutputContext& ctx) {
    for (int i = 0; i < kMaxPlanes; ++i) {
        releaseChain(ctx.planes[i].block);
        // Freed pointers become null, so closing the context after an earlier page release frees
        // nothing twice.
        freeAndNull(ctx.holdBuffers[i].start);
        ctx.holdBuffers[i].cur = nullptr;
        ctx.holdBuffers[i].savedLength = 0;
    }
    for (int i = 0; i < kMaxPlanes; ++i) freeAndNull(ctx.rowBuffers[i]);
}

void closeContext(OutputContext* ctx) {
    if (ctx == nullptr) return;
    freeAndNull(ctx->callState);
    releasePageBuffers(*ctx);
    releaseChain(ctx->control);
    releaseNodes(ctx->spareControl);
    if (ctx->chunkStore != nullptr) {
        freeAndNull(ctx->chunkStore->entries);
        freeAndNull(ctx->chunkStore->list);
        freeAndNull(ctx->chunkStore);
    }
    // Goes last, since the other pieces are reached through it.
    freeMemory(ctx);
}

}  // namespace inkband
