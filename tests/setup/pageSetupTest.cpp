// Job and page set-up through OutputInitTwo and OutputInitPart.
#include <gtest/gtest.h>

#include "coding/extent.h"
#include "context/allocSeam.h"
#include "context/context.h"
#include "setup/setup.h"
#include "support/job.h"
#include "support/modes.h"

namespace inkband::test {
namespace {

// The handle points to an untyped pointer, and the context behind it is an OutputContext. The cast
// lets the tests read state that the entry points do not return.
OutputContext* contextOf(Job& job) { return static_cast<OutputContext*>(*job.handle()); }

TEST(PageSetup, PlanesAndBuffersOfEachKindOfMode) {
    struct Case {
        ModeChoice mode;
        uint16_t lineWidth;
        int16_t planeConfig, planeCount, inputPlanes, pixelShift;
        int32_t lineBytes;  // of a plane's line of the page's width
    };
    // The byte counts are for 100 pixels: 25 at 2 bits, 50 at 4 bits, and 12.5 rounded up to 13 at
    // 1 bit. The last case shows that a width of 0 is accepted and gives lines of no bytes.
    const Case cases[] = {
        {{0, 0, 0, 1, 0, 10}, 100, 1, 4, 4, 2, 25},  // content 2: 2 bits
        {{0, 0, 0, 1, 0, 15}, 100, 1, 4, 4, 3, 13},  // content 1: 1 bit
        {{51, 0, 1, 4, 1, 0}, 100, 5, 8, 4, 1, 50},  // content 13: 4-bit codes in every plane
        {{0, 0, 0, 2, 2, 5}, 100, 2, 1, 1, 1, 50},   // content 7: 4 bits
        {{0, 0, 0, 1, 0, 15}, 0, 1, 4, 4, 3, 0},
    };
    for (const Case& c : cases) {
        Job job;
        const JobSettings settings = makeSettings(c.mode, c.lineWidth);
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        OutputContext* ctx = contextOf(job);
        EXPECT_EQ(ctx->planeConfig, c.planeConfig);
        EXPECT_EQ(ctx->planeCount, c.planeCount);
        EXPECT_EQ(ctx->inputPlaneCount, c.inputPlanes);
        EXPECT_EQ(ctx->linesPerBand, 16);
        EXPECT_EQ(ctx->ringSize, 1);
        for (int i = 0; i < ctx->planeCount; ++i) {
            const PlaneState& plane = ctx->planes[i];
            // Configuration 5 has eight planes but four inputs, so planes 4 to 7 have no input
            // pixel format to compare.
            if (i < ctx->inputPlaneCount) {
                EXPECT_EQ(plane.pixelShift, c.pixelShift) << i;
            }
            // The eight output planes' lines are 4-bit codes whatever the input.
            const int16_t rowShift = isEightPlaneConfig(c.planeConfig) ? plane.outputShift : plane.pixelShift;
            if (isEightPlaneConfig(c.planeConfig)) {
                EXPECT_EQ(plane.outputShift, 1) << i;
            }
            EXPECT_EQ(lineBytes(rowShift, c.lineWidth), c.lineBytes) << i;
            EXPECT_EQ(plane.ternary, 0);
            // A fresh block already holds its five-byte command header with a count of zero. The
            // last two bytes are that count, low byte first, and are filled in once lines are
            // added.
            EXPECT_EQ(hex(ByteVector(plane.block.start, plane.block.cur)), "1B 28 46 00 00");
            // Sixteen lines of 3869 bytes, the longest line that set-up accepts, are 61904 bytes
            // and fit within this capacity.
            EXPECT_EQ(plane.block.capacity, 62464);
            const BufferNode& hold = ctx->holdBuffers[i];
            EXPECT_EQ(hex(ByteVector(hold.start, hold.cur)), "1B 28 46 00 00");
            // The saved length equals the header, meaning that no line is being held yet.
            EXPECT_EQ(hold.savedLength, 5);
            // Sub-lines count from 0, so -1 stands for a band in which nothing has been committed.
            EXPECT_EQ(plane.committed.subLine, -1);
            EXPECT_EQ(plane.current.status, OUT_LINE_BLANK);
        }
    }
}

TEST(PageSetup, LineBytesRoundUpToWholeBytes) {
    struct Case {
        int16_t shift;
        uint16_t width;
        int32_t bytes;
    };
    // A byte holds 1 << shift pixels, and a partly used byte counts as whole: 9 pixels at shift 3
    // take 2 bytes. The 65535 cases need arithmetic wider than 16 bits, since adding 7 for the
    // rounding gives 65542, and the result 32768 does not fit an int16_t.
    const Case cases[] = {
        {3, 0, 0},        {3, 1, 1},         {3, 8, 1}, {3, 9, 2},        {3, 30952, 3869},  // 1 bit
        {2, 1, 1},        {2, 4, 1},         {2, 5, 2}, {2, 15476, 3869},                    // 2 bits
        {1, 1, 1},        {1, 2, 1},         {1, 3, 2}, {1, 7738, 3869},                     // 4 bits
        {0, 1, 1},        {0, 3869, 3869},                                                   // 8 bits
        {3, 65535, 8192}, {1, 65535, 32768},                                                 // widths set-up refuses
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineBytes(c.shift, c.width), c.bytes) << "shift " << c.shift << ", width " << c.width;
}

TEST(PageSetup, SettingsOutsideTheTableOrNotSupportedAreRefused) {
    const ModeChoice refused[] = {
        {1, 0, 0, 1, 0, 10},   // no such modeCode
        {0, 0, 0, 3, 0, 10},   // modeOption3 3
        {0, 0, 0, 1, 0, 20},   // modeOption5 20
        {16, 0, 1, 1, 0, 10},  // inside the table, not supported
        {28, 0, 0, 1, 0, 15},
    };
    for (const ModeChoice& mode : refused) {
        Job job;
        EXPECT_EQ(job.initJob(makeSettings(mode, 100)), OUT_ERR_UNSUPPORTED);
        // A page record the job would refuse is refused too.
        Job other;
        // The second job starts in a supported mode, so the refusal that follows can come only
        // from the page's own settings.
        ASSERT_EQ(other.initJob(makeSettings(ModeChoice{}, 100)), OUT_OK);
        EXPECT_EQ(other.initPage(makeSettings(mode, 100)), OUT_ERR_UNSUPPORTED);
        // A refused page must leave the job usable: the next valid page is accepted without
        // starting the job again.
        EXPECT_EQ(other.initPage(makeSettings(ModeChoice{}, 100)), OUT_OK);
    }
    Job job;
    EXPECT_EQ(OutputInitTwo(job.handle(), nullptr, OUT_SETTINGS_VERSION), OUT_ERR_UNSUPPORTED);
    // The handle is used again right after the null settings were refused, so that refusal must
    // leave nothing behind that blocks a later start.
    ASSERT_EQ(job.initJob(makeSettings(ModeChoice{}, 100)), OUT_OK);
    EXPECT_EQ(OutputInitPart(job.handle(), nullptr), OUT_ERR_UNSUPPORTED);
}

TEST(PageSetup, LineWidthsWhoseBandsCouldOutgrowTheBlockAreRefused) {
    struct Case {
        ModeChoice mode;
        uint16_t widest;  // accepted; one more is refused
    };
    const Case cases[] = {
        {modeOfConfig(2), 30952},      // 1 bit per pixel
        {{0, 0, 0, 1, 0, 10}, 15476},  // 2 bits
        {{0, 0, 0, 2, 2, 5}, 7738},    // 4 bits
        {modeOfConfig(5), 7738},       // eight planes of 4 bits
    };
    for (const Case& c : cases) {
        Job job;
        ASSERT_EQ(job.initJob(makeSettings(c.mode, c.widest)), OUT_OK);
        // One pixel past the limit needs another byte: 30953 pixels at 1 bit take 3870 bytes
        // instead of 3869.
        EXPECT_EQ(job.initPage(makeSettings(c.mode, static_cast<uint16_t>(c.widest + 1))), OUT_ERR_UNSUPPORTED);
        // As a signed 16-bit number 32768 is negative and 65535 is -1, so a signed comparison with
        // the limit would let both through.
        EXPECT_EQ(job.initPage(makeSettings(c.mode, 32768)), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(job.initPage(makeSettings(c.mode, 65535)), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(job.initPage(makeSettings(c.mode, c.widest)), OUT_OK);
    }
}

TEST(PageSetup, AllocationFailureAtEachStepLeavesNothingAndCanBeRetried) {
    // Two spare control nodes (a record and a buffer each), then a row
    // buffer, a band block and a hold buffer for each plane.
    const int64_t pageAllocations[] = {0, 16, 7, 16, 19, 28};
    for (int config = 1; config <= 5; ++config) {
        const JobSettings settings = makeSettings(modeOfConfig(config), 200);
        allocSeamReset();
        int64_t allocations = 0;
        {
            Job job;
            ASSERT_EQ(job.initJob(settings), OUT_OK);
            const int64_t before = allocSeamRequests();
            // A first run without failures measures how many allocations there are, which gives
            // the loop below its upper bound.
            ASSERT_EQ(job.initPage(settings), OUT_OK);
            allocations = allocSeamRequests() - before;
        }
        EXPECT_EQ(allocations, pageAllocations[config]);
        for (int64_t n = 1; n <= allocations; ++n) {
            allocSeamReset();
            {
                Job job;
                ASSERT_EQ(job.initJob(settings), OUT_OK);
                // Taken after the job's own set-up, so the comparison covers just what the failed
                // page call obtained.
                const int64_t live = allocSeamLive();
                // Armed only now, so that n counts the page's allocations and not those made by
                // initJob.
                allocSeamFailAt(n);
                EXPECT_EQ(job.initPage(settings), OUT_ERR_NO_MEMORY) << "config " << config << ", allocation " << n;
                EXPECT_EQ(allocSeamLive(), live) << "a failed set-up keeps nothing";
                EXPECT_EQ(contextOf(job)->callState->state, 2);
                // The retry follows without disarming, so it also depends on the planned failure
                // happening once.
                ASSERT_EQ(job.initPage(settings), OUT_OK);
                ASSERT_EQ(job.flush(), OUT_OK);
            }
            EXPECT_EQ(allocSeamLive(), 0);
        }
    }
    allocSeamReset();
}

}  // namespace
}  // namespace inkband::test
