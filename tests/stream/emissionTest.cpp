// Band emission and ink-set selection, on bands filled by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/extent.h"
#include "context/context.h"
#include "stream/emit.h"
#include "stream/rasterBlock.h"
#include "support/job.h"
#include "support/modes.h"

namespace inkband::test {
namespace {

// A job with one page set up in the given plane configuration.
struct Page {
    Job job;
    OutputContext* ctx = nullptr;

    explicit Page(int planeConfig) {
        const JobSettings settings = makeSettings(modeOfConfig(planeConfig), 64);
        EXPECT_EQ(job.initJob(settings), OUT_OK);
        EXPECT_EQ(job.initPage(settings), OUT_OK);
        ctx = static_cast<OutputContext*>(*job.handle());
    }

    // Fills each plane's block with a full band: one inked record in the
    // planes named, blank records everywhere else.
    void fillBand(const std::vector<int>& inked) {
        for (int i = 0; i < ctx->planeCount; ++i) {
            PlaneState& plane = ctx->planes[i];
            const bool ink = std::find(inked.begin(), inked.end(), i) != inked.end();
            // Each plane gets its own byte, so a block sent from the wrong plane or in the wrong
            // order shows up in the comparison: plane 3 carries 13, plane 4 carries 14.
            const uint8_t line[1] = {static_cast<uint8_t>(0x10 + i)};
            LineState state{0, 0, 0, 0, ink ? OUT_LINE_INKED : OUT_LINE_BLANK};
            appendLineRecord(state, plane.block, line);
            plane.committed.subLine = 0;
            padBand(*ctx, i);
        }
    }

    std::vector<ByteVector> emit() {
        // Starts the list afresh, so the result holds emitBand's chunks and nothing from an
        // earlier call. chunksOf copies the bytes out of it.
        ctx->chunkStore->list->count = 0;
        emitBand(*ctx);
        return chunksOf(ctxList());
    }

    ChunkList* ctxList() {
        ctx->chunkStore->list->entries = ctx->chunkStore->entries;
        return ctx->chunkStore->list;
    }

    // The expected block chunk of plane i: one inked line record, then 15 blank ones.
    static std::string inkedBlock(int i) {
        char head[64];
        // 22 00 is the block's length, low byte first: 0x22 is 34, the 4 bytes that follow it here
        // plus 15 blank records of 2 bytes.
        std::snprintf(head, sizeof head, "1B 28 46 22 00 00 00 %02X 80", 0x10 + i);
        std::string text = head;
        for (int k = 0; k < 15; ++k) text += " 00 80";
        return text;
    }
};

// One band and its outcome: lastInkSet and pendingSkip are the state before emitBand, chunks and
// inkSetAfter what must come of it. The test derives the pending count afterwards from inked.
struct EmissionCase {
    int planeConfig;
    std::vector<int> inked;
    int16_t lastInkSet;
    int32_t pendingSkip;
    std::vector<std::string> chunks;  // "B<i>": plane i's inked block
    int16_t inkSetAfter;
};

// The plane is a single digit: B7 becomes the block whose ink byte is 17. Other text passes
// through as literal hex.
std::string expand(const std::string& chunk) {
    if (chunk.size() == 2 && chunk[0] == 'B') return Page::inkedBlock(chunk[1] - '0');
    return chunk;
}

TEST(Emission, InkSetClassesAndTheirChunks) {
    const std::string empty = "1B 28 46 00 00";
    // Chunks come in a fixed order: pending skip, ink set, blocks. The ink-set chunk is left out
    // when the set equals lastInkSet, as for plane 4 after INKSET_LOWER_K. Ink in black planes
    // alone selects just those planes. Ink in another plane selects the full set, and planes
    // without ink then send an empty block, as planes 0 and 2 do in configuration 1.
    const EmissionCase cases[] = {
        // Blank band: nothing sent, one more band pending.
        {4, {}, INKSET_ALL, 0, {}, INKSET_ALL},
        {4, {3, 4}, INKSET_ALL, 2, {"1B 28 65 02 00 00 02", "1B 28 4C 02 00 4B 6B", "B3", "B4"}, INKSET_BOTH_K},
        {4, {0}, INKSET_NONE, 0, {"1B 28 4C 05 00 43 4D 59 4B 6B", "B0", empty, empty, empty, empty}, INKSET_ALL},
        {4, {3}, INKSET_ALL, 0, {"1B 28 4C 01 00 4B", "B3"}, INKSET_UPPER_K},
        {4, {4}, INKSET_LOWER_K, 1, {"1B 28 65 02 00 00 01", "B4"}, INKSET_LOWER_K},
        {1, {3}, INKSET_NONE, 0, {"1B 28 4C 01 00 6B", "B3"}, INKSET_LOWER_K},
        {1, {1, 3}, INKSET_NONE, 0, {"1B 28 4C 04 00 43 4D 59 6B", empty, "B1", empty, "B3"}, INKSET_ALL},
        {2, {0}, INKSET_NONE, 0, {"1B 28 4C 01 00 4B", "B0"}, INKSET_UPPER_K},
        {2, {0}, INKSET_UPPER_K, 300, {"1B 28 65 02 00 01 2C", "B0"}, INKSET_UPPER_K},
        {3, {3}, INKSET_NONE, 0, {"1B 28 4C 01 00 4B", "B3"}, INKSET_UPPER_K},
        {3, {2}, INKSET_UPPER_K, 0, {"1B 28 4C 04 00 43 4D 59 4B", empty, empty, "B2", empty}, INKSET_ALL},
        {5, {3}, INKSET_ALL, 0, {"1B 28 4C 01 00 6B", "B3"}, INKSET_LOWER_K},
        {5,
         {7},
         INKSET_NONE,
         32768,
         {"1B 28 65 02 00 7F FF", "1B 28 65 02 00 00 01", "1B 28 4C 08 00 43 4D 59 6B C3 CD D9 EB", empty, empty, empty,
          empty, empty, empty, empty, "B7"},
         INKSET_ALL},
    };
    for (const EmissionCase& c : cases) {
        SCOPED_TRACE("config " + std::to_string(c.planeConfig) + ", pending " + std::to_string(c.pendingSkip));
        Page page(c.planeConfig);
        page.ctx->lastInkSet = c.lastInkSet;
        page.ctx->pendingSkip = c.pendingSkip;
        page.fillBand(c.inked);
        const std::vector<ByteVector> got = page.emit();
        // Fatal on a mismatch, because the loop below indexes both vectors with the same k.
        ASSERT_EQ(got.size(), c.chunks.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            const ByteVector want = fromHex(expand(c.chunks[k]));
            EXPECT_EQ(firstDifference(got[k], want), "") << "chunk " << k;
        }
        EXPECT_EQ(page.ctx->lastInkSet, c.inkSetAfter);
        EXPECT_EQ(page.ctx->pendingSkip, c.inked.empty() ? c.pendingSkip + 1 : 0);
        // Blocks without ink are cleared, the others stay for the caller.
        for (int i = 0; i < page.ctx->planeCount; ++i) {
            const bool ink = std::find(c.inked.begin(), c.inked.end(), i) != c.inked.end();
            EXPECT_EQ(blockLength(page.ctx->planes[i].block), ink ? 34u : 0u) << "plane " << i;
        }
    }
}

// The skip count is two bytes, high byte first, unlike the length 02 00 before it: 300 is 01 2C.
// One chunk carries at most 32767 bands, so 65535 takes two full chunks and one of 1.
TEST(Emission, SkipsSplitAt32767Bands) {
    const std::pair<int64_t, std::vector<std::string>> cases[] = {
        {1, {"1B 28 65 02 00 00 01"}},
        {300, {"1B 28 65 02 00 01 2C"}},
        {32767, {"1B 28 65 02 00 7F FF"}},
        {32768, {"1B 28 65 02 00 7F FF", "1B 28 65 02 00 00 01"}},
        {65534, {"1B 28 65 02 00 7F FF", "1B 28 65 02 00 7F FF"}},
        {65535, {"1B 28 65 02 00 7F FF", "1B 28 65 02 00 7F FF", "1B 28 65 02 00 00 01"}},
    };
    for (const auto& [bands, want] : cases) {
        Page page(2);
        page.ctx->chunkStore->list->count = 0;
        emitSkip(*page.ctx, bands);
        const std::vector<ByteVector> got = chunksOf(page.ctxList());
        ASSERT_EQ(got.size(), want.size()) << bands;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(hex(got[k]), want[k]) << bands << " bands, chunk " << k;
    }
}

TEST(Emission, BlockLengthCarriesAndWraps) {
    // The length sits in bytes 3 and 4, low byte first. Adding 4 to FF 00 (255) gives 259, stored
    // as 03 01, which needs the carry. Adding 2 to FF FF (65535) wraps at 16 bits and leaves 1.
    uint8_t bytes[8] = {0x1B, 0x28, 0x46, 0xFF, 0x00};
    BufferNode block{bytes, nullptr, bytes + 5, 8, 0};
    addBlockLength(block, 4);
    EXPECT_EQ(bytes[3], 0x03);
    EXPECT_EQ(bytes[4], 0x01);
    bytes[3] = 0xFF;
    bytes[4] = 0xFF;
    addBlockLength(block, 2);
    EXPECT_EQ(blockLength(block), 1u);
}

}  // namespace
}  // namespace inkband::test
