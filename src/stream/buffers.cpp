#include "stream/buffers.h"

#include "context/lifetime.h"
#include "context/memory.h"

namespace inkband {

BufferNode* appendBufferNode(BufferNode* after, int32_t size) {
    auto* node = allocRecord<BufferNode>();
    auto* buffer = static_cast<uint8_t*>(allocZeroed(size));
    if (node == nullptr || buffer == nullptr) {
        freeMemory(buffer);
        freeMemory(node);
        return nullptr;
    }
    node->start = buffer;
    node->cur = buffer;
    node->capacity = size;
    node->savedLength = 0;
    node->next = after->next;
    after->next = node;
    return node;
}

BufferNode* firstEmptyNode(BufferNode* head) {
    for (BufferNode* node = head;; node = node->next) {
        if (node->cur == node->start) return node;
        if (node->next == nullptr) return appendBufferNode(node, kControlBufferSize);
    }
}

BufferNode* nextControlNode(OutputContext& ctx) {
    BufferNode* node = firstEmptyNode(ctx.controlCursor != nullptr ? ctx.controlCursor : &ctx.control);
    if (node != nullptr) ctx.controlCursor = node;
    return node;
}

void appendChunkBytes(OutputContext& ctx, const uint8_t* data, uint32_t length) {
    ChunkStore& store = *ctx.chunkStore;
    const int i = store.list->count;
    if (i < 0 || i >= store.capacity) return;  // not reached: producing calls reserve their entries
    store.entries[i].data = data;
    store.entries[i].length = length & 0xFFFFu;
    store.list->count = static_cast<int16_t>(i + 1);
}

void appendChunk(OutputContext& ctx, const BufferNode& node) {
    appendChunkBytes(ctx, node.start, static_cast<uint32_t>(node.cur - node.start));
}

namespace {

// Control nodes kept for later calls beyond the first.
constexpr int32_t kMaxSpareControlNodes = 16;

static_assert(kStockedControlNodes <= kMaxSpareControlNodes, "the stocked spares are all kept");

// A new control node on its own; null when memory is short.
BufferNode* newControlNode() {
    BufferNode head{};
    return appendBufferNode(&head, kControlBufferSize);
}

// A rewound control node from the spares, or a new one; null when memory is short.
BufferNode* takeControlNode(OutputContext& ctx) {
    if (BufferNode* node = ctx.spareControl; node != nullptr) {
        ctx.spareControl = node->next;
        --ctx.spareControlCount;
        node->next = nullptr;
        return node;
    }
    return newControlNode();
}

void keepSpareControl(OutputContext& ctx, BufferNode* node) {
    if (ctx.spareControlCount >= kMaxSpareControlNodes) {
        node->next = nullptr;
        releaseNodes(node);
        return;
    }
    node->cur = node->start;
    node->savedLength = 0;
    node->next = ctx.spareControl;
    ctx.spareControl = node;
    ++ctx.spareControlCount;
}

}  // namespace

void resetControlChain(OutputContext& ctx) {
    BufferNode* node = ctx.control.next;
    while (node != nullptr) {
        BufferNode* next = node->next;
        keepSpareControl(ctx, node);
        node = next;
    }
    ctx.control.cur = ctx.control.start;
    ctx.control.next = nullptr;
    ctx.control.savedLength = 0;
    ctx.controlCursor = nullptr;
}

int16_t stockSpareControl(OutputContext& ctx) {
    const int32_t before = ctx.spareControlCount;
    while (ctx.spareControlCount < kStockedControlNodes) {
        BufferNode* node = newControlNode();
        if (node == nullptr) {
            trimSpareControl(ctx, before);
            return OUT_ERR_NO_MEMORY;
        }
        keepSpareControl(ctx, node);
    }
    return OUT_OK;
}

void trimSpareControl(OutputContext& ctx, int32_t count) {
    // With more spares than `count`, the node taken is always a spare.
    while (ctx.spareControlCount > count) releaseNodes(takeControlNode(ctx));
}

int16_t reserveOutput(OutputContext& ctx, int64_t groups, int64_t entries) {
    // The entry array grows only for skips of more than 32767 bands per
    // piece; the list is empty at this point, so nothing is copied.
    ChunkStore& store = *ctx.chunkStore;
    if (entries > 32767) return OUT_ERR_NO_MEMORY;  // count is 16-bit
    if (entries > store.capacity) {
        auto* grown = static_cast<ChunkEntry*>(allocZeroed(entries * static_cast<int64_t>(sizeof(ChunkEntry))));
        if (grown == nullptr) return OUT_ERR_NO_MEMORY;
        freeMemory(store.entries);
        store.entries = grown;
        store.capacity = static_cast<int32_t>(entries);
    }
    // Count the empty nodes already in the chain, then append the rest.
    int64_t have = 0;
    BufferNode* last = &ctx.control;
    for (BufferNode* node = &ctx.control; node != nullptr; node = node->next) {
        if (node->cur == node->start) ++have;
        last = node;
    }
    BufferNode* beforeAdded = last;
    for (; have < groups; ++have) {
        BufferNode* node = takeControlNode(ctx);
        if (node == nullptr) {
            // Give back what this call added; the chain is as it was.
            BufferNode* added = beforeAdded->next;
            beforeAdded->next = nullptr;
            while (added != nullptr) {
                BufferNode* next = added->next;
                keepSpareControl(ctx, added);
                added = next;
            }
            return OUT_ERR_NO_MEMORY;
        }
        last->next = node;
        last = node;
    }
    return OUT_OK;
}

}  // namespace inkband
