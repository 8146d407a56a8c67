// Opening and closing handles, with every allocation failing in turn.
#include <gtest/gtest.h>

#include "context/allocSeam.h"
#include "context/context.h"
#include "context/memory.h"
#include "support/job.h"

namespace inkband::test {
namespace {

// These cases put a counter under every allocation of a context, so a block that is not released
// shows as a nonzero live count. They look at a freshly opened context, at an open that fails part
// way, and at a close from several stages of a job. The counters are shared state, so a case that
// reads them resets them before it opens anything.
TEST(Lifetime, OpenMakesAnEmptyContextInStateOne) {
    allocSeamReset();
    // The handle starts non-null, so the reads through it below depend on open having overwritten
    // it.
    OutputHandle handle = reinterpret_cast<OutputHandle>(0x1);
    ASSERT_EQ(OutputOpen(&handle), OUT_OPEN_OK);
    auto* ctx = static_cast<OutputContext*>(handle);
    EXPECT_EQ(ctx->callState->state, 1);
    EXPECT_EQ(ctx->callState->table, 0);
    EXPECT_EQ(ctx->chunkStore->list->count, 0);
    EXPECT_EQ(ctx->chunkStore->list->entries, nullptr);
    EXPECT_EQ(ctx->control.capacity, 80);
    EXPECT_EQ(ctx->ringSize, 0);
    EXPECT_EQ(ctx->planeCount, 0);
    OutputClose(&handle);
    EXPECT_EQ(allocSeamLive(), 0);
}

TEST(Lifetime, OpenFailingAtEachAllocationLeavesNothing) {
    allocSeamReset();
    OutputHandle handle = nullptr;
    ASSERT_EQ(OutputOpen(&handle), OUT_OPEN_OK);
    OutputClose(&handle);
    // A successful open and close gives the request count, which bounds the loop below: with six
    // requests, n runs from 1 to 6.
    const int64_t allocations = allocSeamRequests();
    EXPECT_EQ(allocations, 6);  // context, store, list, entries, control buffer, call state
    for (int64_t n = 1; n <= allocations; ++n) {
        allocSeamReset();
        allocSeamFailAt(n);
        // Starting from a non-null value makes the null check below show that a failed open clears
        // the handle itself.
        OutputHandle failed = reinterpret_cast<OutputHandle>(0x1);
        EXPECT_EQ(OutputOpen(&failed), OUT_ERR_OPEN) << "allocation " << n;
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(allocSeamLive(), 0) << "allocation " << n;
    }
    allocSeamReset();
}

TEST(Lifetime, CloseReleasesEverythingAtAnyPointOfAPage) {
    const JobSettings settings = makeSettings(ModeChoice{}, 64);
    uint8_t ink[16] = {0xFF, 0x12};
    // Each value repeats all earlier steps: 0 destroys a job that was never initialised, 5 one
    // that has been flushed.
    for (int stopAfter = 0; stopAfter < 6; ++stopAfter) {
        allocSeamReset();
        {
            // The inner scope ends the job before the live count is read.
            Job job;
            ChunkList* list = nullptr;
            RasterLineSet lines{};
            for (int p = 0; p < 4; ++p) lines.lines[p] = PlaneLine{ink, 64, 0, 0, 0};
            if (stopAfter >= 1) {
                ASSERT_EQ(job.initJob(settings), OUT_OK);
            }
            if (stopAfter >= 2) {
                ASSERT_EQ(job.initPage(settings), OUT_OK);
            }
            if (stopAfter >= 3) {
                ASSERT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_OK);
            }
            if (stopAfter >= 4) {
                // A band change with a gap: control nodes are in use.
                ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
                lines.lineNumber = 16 * 40;
                ASSERT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_OK);
                EXPECT_EQ(list->count, 6);  // ink set, four raster blocks, the skip
            }
            if (stopAfter >= 5) {
                ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
                ASSERT_EQ(job.flush(), OUT_OK);
            }
        }
        EXPECT_EQ(allocSeamLive(), 0) << "closed after step " << stopAfter;
    }
    allocSeamReset();
}

TEST(Lifetime, AllocZeroedRefusesEmptyAndNegativeSizes) {
    EXPECT_EQ(allocZeroed(0), nullptr);
    EXPECT_EQ(allocZeroed(-5), nullptr);
    auto* p = static_cast<uint8_t*>(allocZeroed(33));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(p[i], 0);
    }
    freeAndNull(p);
    EXPECT_EQ(p, nullptr);
    freeMemory(nullptr);
}

}  // namespace
}  // namespace inkband::test
