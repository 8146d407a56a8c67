// The output context: the whole state of one print job, one per handle, and
// the records it is made of.
#pragma once

#include <cstdint>

#include "inkband/output.h"

namespace inkband {

constexpr int kMaxPlanes = 8;
constexpr int kChunkEntries = 110;          // entries made by OutputOpen; more only for very long skips
constexpr int32_t kControlBufferSize = 80;  // the first control node, made by OutputOpen, and every later one

// A node of a growable chain of byte buffers.
struct BufferNode {
    uint8_t* start;
    BufferNode* next;
    uint8_t* cur;
    int32_t capacity;
    int32_t savedLength;  // hold buffers only: fill kept across calls
};

struct LineState {
    int32_t firstByte;
    int32_t lastByte;
    int16_t subLine;  // -1 in `committed` while no line is placed on the page
    int32_t bandIndex;
    int16_t status;  // OUT_LINE_BLANK or OUT_LINE_INKED (coding/extent.h)
};

struct LineView {
    uint8_t* data;
    uint16_t width;
    uint16_t leftSkip;
    uint16_t rightSkip;
};

struct PlaneState {
    BufferNode block;     // the plane's band block chain of ringSize nodes
    LineState committed;  // last line placed and completed
    LineState current;    // line just taken in
    int16_t pixelShift;   // log2 of pixels per byte of the input line
    int16_t outputShift;  // eight-plane configuration: same for the output line
    int16_t ternary;      // 1: pixels packed five to a byte
};

struct ChunkStore {
    ChunkList* list;
    ChunkEntry* entries;
    int32_t capacity;  // entries in the array, at least kChunkEntries
};

struct CallState {
    int16_t state;
    int16_t table;  // 0: normal table, else the variant table
};

}  // namespace inkband

// The whole state of one handle. It is declared outside the module's
// namespace because the public header's handle type points to it.
struct OutputContext {
    inkband::ChunkStore* chunkStore;
    int16_t ringSize;  // block chain length: 0 before the first page set-up, then 1
    inkband::PlaneState planes[inkband::kMaxPlanes];
    inkband::BufferNode holdBuffers[inkband::kMaxPlanes];
    inkband::BufferNode control;  // first node of the control chain, 80 bytes
    inkband::LineView lineViews[inkband::kMaxPlanes];
    int16_t linesPerBand;
    int16_t pendingKind;      // PENDING_* (stream/completion.h)
    int16_t pageHeaderState;  // 2 once the page header has gone out
    int16_t lastInkSet;
    int16_t variant;
    int32_t formFeedLines;
    int32_t pendingSkip;  // blank bands not yet sent as a vertical skip
    int16_t planeConfig;
    int16_t planeCount;
    int16_t inputPlaneCount;
    inkband::CallState* callState;
    uint8_t* rowBuffers[inkband::kMaxPlanes];
    // Guards of the sound behaviour around the line stream.
    uint16_t lineWidth;      // the page's lineWidth: no plane line may be wider
    int32_t lastLineNumber;  // last line placed on the page, -1 before the first
    // Control nodes given back by resetControlChain, kept for the next
    // producing calls so that sending a band costs no allocation.
    inkband::BufferNode* spareControl;
    int32_t spareControlCount;
    // The last control node written since the chain was rewound, so that
    // the next group's node is found without walking the chain again.
    inkband::BufferNode* controlCursor;
    // Where each input plane's last line lay (null when it had no data), so
    // that the place of its next line can be guessed and fetched early.
    const uint8_t* previousLineData[inkband::kMaxPlanes];
};

namespace inkband {

using ::OutputContext;

// True while the page buffers of a page or form exist.
inline bool pageBuffersExist(const OutputContext& ctx) {
    return ctx.ringSize == 1 && ctx.planeCount > 0 && ctx.planes[0].block.start != nullptr;
}

}  // namespace inkband
