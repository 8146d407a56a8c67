// Line intake and band placement through OutputProduceThree.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "banding/intake.h"
#include "banding/separation.h"
#include "context/context.h"
#include "stream/completion.h"
#include "stream/rasterBlock.h"
#include "support/job.h"
#include "support/modes.h"

namespace inkband::test {
namespace {

OutputContext* contextOf(Job& job) { return static_cast<OutputContext*>(*job.handle()); }

struct KPage {
    Job job;
    KPage(uint16_t lineWidth = 64) {
        const JobSettings settings = makeSettings(modeOfConfig(2), lineWidth);
        EXPECT_EQ(job.initJob(settings), OUT_OK);
        EXPECT_EQ(job.initPage(settings), OUT_OK);
    }
    ByteVector block() {
        const BufferNode& b = contextOf(job)->planes[0].block;
        return ByteVector(b.start, b.cur);
    }
};

std::string blanks(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += " 00 80";
    return text;
}

TEST(Placement, FirstLineOfThePage) {
    {
        KPage page;
        auto ink = kLine();
        ASSERT_EQ(page.job.produce(0, ink), OUT_OK);
        ASSERT_EQ(page.job.lastChunks().size(), 1u);  // the page header alone
        EXPECT_EQ(hex(page.block()), "1B 28 46 04 00 00 00 5A 80");
    }
    {
        KPage page;
        auto ink = kLine();
        ASSERT_EQ(OutputProduceThree(page.job.handle(), nullptr, nullptr), OUT_ERR_UNSUPPORTED);
        RasterLineSet lines{};
        lines.lineNumber = 37;
        lines.lines[0] = PlaneLine{ink[0].bytes.data(), 64, 0, 0, 0};
        ChunkList* list = nullptr;
        ASSERT_EQ(OutputProduceThree(page.job.handle(), &lines, &list), OUT_OK);
        EXPECT_EQ(list->count, 1);
        OutputContext* ctx = contextOf(page.job);
        EXPECT_EQ(ctx->pendingKind, PENDING_FIRST_BAND);
        EXPECT_EQ(ctx->pendingSkip, 2);
        EXPECT_EQ(hex(page.block()), "1B 28 46 0E 00" + blanks(5) + " 00 00 5A 80");
        ASSERT_EQ(OutputCompleteThree(page.job.handle()), OUT_OK);
        // The page goes out as a skip of two bands and the band.
        ASSERT_EQ(page.job.flush(), OUT_OK);
        EXPECT_EQ(hex(page.job.lastChunks().at(0)), "1B 28 65 02 00 00 02");
    }
}

// Each plane's next line is fetched ahead at the step between its last two
// lines, so the guess may point at memory that cannot be read. Lines at the
// edges of a readable page between two unreadable ones, stepping towards
// them, give the stream that the same bytes give anywhere else.
TEST(Placement, LinesBesideUnreadableMemory) {
    const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* const map = mmap(nullptr, 3 * pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* const page = static_cast<uint8_t*>(map) + pageSize;
    ASSERT_EQ(mprotect(page, pageSize, PROT_READ | PROT_WRITE), 0);
    // Down to the page's start, then up to its end, then across it.
    const size_t places[] = {8, 0, pageSize - 16, pageSize - 8, 0, pageSize - 8};
    for (size_t place : places) {
        std::memset(page + place, 0, 8);
        page[place] = static_cast<uint8_t>(0x11 + place % 200);
        page[place + 7] = 0x5A;
    }
    KPage mapped, copied;
    for (int32_t y = 0; y < 6; ++y) {
        RasterLineSet lines{};
        lines.lineNumber = y;
        lines.lines[0] = PlaneLine{page + places[y], 64, 0, 0, 0};
        ASSERT_EQ(mapped.job.produce(lines), OUT_OK);
        std::vector<PlaneInput> copy = kLine();
        std::memcpy(copy[0].bytes.data(), page + places[y], 8);
        ASSERT_EQ(copied.job.produce(y, copy), OUT_OK);
    }
    ASSERT_EQ(mapped.job.flush(), OUT_OK);
    ASSERT_EQ(copied.job.flush(), OUT_OK);
    EXPECT_EQ(hex(mapped.job.stream()), hex(copied.job.stream()));
    munmap(map, 3 * pageSize);
}

TEST(Placement, LinesOfOneBandFollowEachOther) {
    KPage page;
    auto ink = kLine();
    ASSERT_EQ(page.job.produce(3, ink), OUT_OK);
    ASSERT_EQ(page.job.produce(4, ink), OUT_OK);
    EXPECT_TRUE(page.job.lastChunks().empty());
    ASSERT_EQ(page.job.produce(9, ink), OUT_OK);
    EXPECT_EQ(hex(page.block()),
              "1B 28 46 1A 00" + blanks(3) + " 00 00 5A 80 00 00 5A 80" + blanks(4) + " 00 00 5A 80");
}

TEST(Placement, BandChangesSendTheBandAndSkipTheGap) {
    struct Case {
        int32_t second;
        std::vector<std::string> tail;  // chunks after the ink set and the band
        std::string hold;               // the hold buffer after the call
    };
    const Case cases[] = {
        {16, {}, "1B 28 46 04 00 00 00 5A 80"},
        {100, {"1B 28 65 02 00 00 05"}, "1B 28 46 0C 00" + blanks(4) + " 00 00 5A 80"},
        {16 * 32769, {"1B 28 65 02 00 7F FF", "1B 28 65 02 00 00 01"}, "1B 28 46 04 00 00 00 5A 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        KPage page;
        auto ink = kLine();
        ASSERT_EQ(page.job.produce(3, ink), OUT_OK);
        RasterLineSet lines{};
        lines.lineNumber = c.second;
        lines.lines[0] = PlaneLine{ink[0].bytes.data(), 64, 0, 0, 0};
        ChunkList* list = nullptr;
        ASSERT_EQ(OutputProduceThree(page.job.handle(), &lines, &list), OUT_OK);
        const auto chunks = chunksOf(list);
        ASSERT_EQ(chunks.size(), 2 + c.tail.size());
        EXPECT_EQ(hex(chunks[0]), "1B 28 4C 01 00 4B");
        EXPECT_EQ(hex(chunks[1]), "1B 28 46 22 00" + blanks(3) + " 00 00 5A 80" + blanks(12));
        for (std::size_t k = 0; k < c.tail.size(); ++k) {
            EXPECT_EQ(hex(chunks[2 + k]), c.tail[k]);
        }
        const BufferNode& hold = contextOf(page.job)->holdBuffers[0];
        EXPECT_EQ(hex(ByteVector(hold.start, hold.cur)), c.hold);
        ASSERT_EQ(OutputCompleteThree(page.job.handle()), OUT_OK);
    }
}

TEST(Placement, LineSetsWithoutDataPlaceBlankRecords) {
    Job job;
    const JobSettings settings = makeSettings(modeOfConfig(4), 64);
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    std::vector<PlaneInput> none(5);
    ASSERT_EQ(job.produce(2, none), OUT_OK);
    for (int i = 0; i < 5; ++i) {
        const BufferNode& block = contextOf(job)->planes[i].block;
        EXPECT_EQ(hex(ByteVector(block.start, block.cur)), "1B 28 46 06 00" + blanks(3)) << i;
    }
    // A page of blank lines sends no raster data: the header, and the skip
    // of the gap between the two lines' bands, which goes out at once.
    ASSERT_EQ(job.produce(40, none), OUT_OK);
    ASSERT_EQ(job.flush(), OUT_OK);
    EXPECT_EQ(hex(job.stream()), "1B 28 49 01 00 01 1B 28 4A 01 00 10 1B 28 65 02 00 00 01");
}

TEST(Placement, RefusedLinesChangeNothingAndTheNextLineIsTaken) {
    KPage page(64);
    auto ink = kLine();
    ASSERT_EQ(page.job.produce(20, ink), OUT_OK);
    const ByteVector before = page.block();
    struct Case {
        const char* what;
        int32_t lineNumber;
        PlaneLine line;
    };
    uint8_t* data = ink[0].bytes.data();
    const Case cases[] = {
        {"same line again", 20, {data, 64, 0, 0, 0}},
        {"earlier line", 19, {data, 64, 0, 0, 0}},
        {"earlier band", 3, {data, 64, 0, 0, 0}},
        {"negative line", -16, {data, 64, 0, 0, 0}},
        {"wider than the job", 21, {data, 65, 0, 0, 0}},
        {"width of 32768", 21, {data, 32768, 0, 0, 0}},
        {"leftSkip of 32768", 21, {data, 64, 32768, 0, 0}},
        {"rightSkip of 32768", 21, {data, 64, 0, 32768, 0}},
        {"skips wider than the line", 21, {data, 64, 40, 30, 0}},
    };
    for (const Case& c : cases) {
        RasterLineSet lines{};
        lines.lineNumber = c.lineNumber;
        lines.lines[0] = c.line;
        ChunkList* list = nullptr;
        EXPECT_EQ(OutputProduceThree(page.job.handle(), &lines, &list), OUT_ERR_UNSUPPORTED) << c.what;
        EXPECT_EQ(list, nullptr) << c.what;
        EXPECT_EQ(page.block(), before) << c.what;
    }
    ASSERT_EQ(page.job.produce(21, ink), OUT_OK);
}

TEST(Placement, PixelsOutsideTheSpanNeverReachThePrinter) {
    // 1-bit K plane: the span is pixels 4..11; the line is inked everywhere.
    KPage page(16);
    PlaneInput plane;
    plane.bytes = {0xFF, 0xFF};
    plane.width = 16;
    plane.leftSkip = 4;
    plane.rightSkip = 4;
    std::vector<PlaneInput> planes{plane};
    ASSERT_EQ(page.job.produce(0, planes), OUT_OK);
    EXPECT_EQ(hex(page.block()), "1B 28 46 05 00 00 01 0F F0 80");
    // The caller's line is read only.
    EXPECT_EQ(planes[0].bytes, (ByteVector{0xFF, 0xFF}));
    // An empty span inside an inked byte is blank.
    planes[0].leftSkip = 8;
    planes[0].rightSkip = 8;
    ASSERT_EQ(page.job.produce(1, planes), OUT_OK);
    ASSERT_EQ(page.job.flush(), OUT_OK);
    EXPECT_NE(hex(page.job.stream()).find("1B 28 46 23 00 00 01 0F F0 80" + blanks(15)), std::string::npos)
        << hex(page.job.stream());
}

TEST(Placement, TernaryPlanesArePackedInThePlace) {
    // No mode of the table has a ternary plane; mark one by hand.
    Job job;
    const JobSettings settings = makeSettings({0, 0, 0, 1, 0, 10}, 40);  // four 2-bit planes
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    contextOf(job)->planes[1].ternary = 1;
    std::vector<PlaneInput> planes(4);
    planes[1].bytes = {0xFF, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    planes[1].width = 40;
    planes[1].leftSkip = 4;  // byte 0 lies left of the span and is cleared
    ASSERT_EQ(job.produce(0, planes), OUT_OK);
    // Units 8.. are 2 1 0 0: packed group 1 holds units 5..9 = 0 0 0 2 1 -> 7.
    EXPECT_EQ(planes[1].bytes[0], 0x00);
    EXPECT_EQ(planes[1].bytes[1], 0x07);
    const BufferNode& block = contextOf(job)->planes[1].block;
    EXPECT_EQ(hex(ByteVector(block.start, block.cur)), "1B 28 46 06 00 00 00 00 00 07 80");
    // A ternary line that packs to zeros is blank.
    planes[1].bytes.assign(10, 0);
    planes[1].bytes[3] = 0x03;  // a unit of 3 packs to 0
    planes[1].leftSkip = 0;
    ASSERT_EQ(job.produce(1, planes), OUT_OK);
    EXPECT_EQ(contextOf(job)->planes[1].current.status, OUT_LINE_BLANK);
}

TEST(Placement, EightPlaneSeparation) {
    Job job;
    const JobSettings settings = makeSettings(modeOfConfig(5), 10);
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    std::vector<PlaneInput> planes(4);
    planes[0].bytes = {0x17, 0x00, 0x00, 0x00, 0x00};
    planes[1].bytes = {0x88, 0x00, 0x00, 0x00, 0x00};
    planes[3].bytes = {0x45, 0x45, 0x00, 0x00, 0x45};
    planes[0].width = planes[1].width = planes[3].width = 10;
    planes[3].leftSkip = 2;  // byte 0 lies left of the span
    ASSERT_EQ(job.produce(0, planes), OUT_OK);
    OutputContext* ctx = contextOf(job);
    const struct {
        int plane;
        int16_t status;
        ByteVector row;
    } want[] = {
        {0, OUT_LINE_INKED, {0x19}},
        {4, OUT_LINE_INKED, {0x0A}},
        {1, OUT_LINE_BLANK, {}},
        {5, OUT_LINE_BLANK, {}},
        {2, OUT_LINE_BLANK, {}},
        {3, OUT_LINE_INKED, {0x00, 0x50, 0x00, 0x00, 0x50}},
        {7, OUT_LINE_INKED, {0x00, 0x50, 0x00, 0x00, 0x50}},
    };
    for (const auto& w : want) {
        EXPECT_EQ(ctx->planes[w.plane].current.status, w.status) << w.plane;
        if (!w.row.empty()) {
            EXPECT_EQ(ByteVector(ctx->rowBuffers[w.plane], ctx->rowBuffers[w.plane] + w.row.size()), w.row) << w.plane;
        }
    }
    EXPECT_EQ(planes[3].bytes[0], 0x00);
    EXPECT_EQ(ctx->lineViews[3].width, 10);
    // Pixels outside the span do not pass, also where the inked range ends
    // on a byte boundary inside the span's last byte.
    planes = std::vector<PlaneInput>(4);
    planes[0].bytes = {0x01, 0x07};
    planes[0].width = 4;
    planes[0].rightSkip = 1;
    ASSERT_EQ(job.produce(1, planes), OUT_OK);
    EXPECT_EQ(ctx->rowBuffers[0][0], 0x01);
    EXPECT_EQ(ctx->rowBuffers[0][1], 0x00);
}

TEST(Placement, SeparationTablesGiveEachPlaneItsCodeOfBothPixels) {
    // The code of each output plane for the levels 0 to 15 of its input
    // plane; levels the plane does not have give no dot.
    const uint8_t codes[8][16] = {
        {0, 1, 2, 2, 5, 5, 7, 9},   // 0: the first of input plane 0's pair
        {0, 0, 3, 4, 5, 6, 8, 10},  // 1
        {0, 1, 2, 2, 5, 5, 7, 8},   // 2
        {0, 0, 3, 4, 5},            // 3: input plane 3 has five levels
        {0, 0, 3, 4, 5, 6, 8, 10},  // 4: the second of input plane 0's pair
        {0, 1, 2, 2, 5, 5, 7, 9},   // 5
        {0, 0, 3, 4, 5, 6, 6, 8},   // 6
        {0, 1, 2, 2, 5},            // 7
    };
    for (int j = 0; j < 8; ++j)
        for (unsigned hi = 0; hi < 16; ++hi)
            for (unsigned lo = 0; lo < 16; ++lo)
                ASSERT_EQ(SeparationTables[j][hi << 4 | lo], codes[j][hi] << 4 | codes[j][lo])
                    << "plane " << j << ", levels " << hi << " " << lo;
    // Whole bytes as they go out.
    EXPECT_EQ(SeparationTables[0][0x17], 0x19);
    EXPECT_EQ(SeparationTables[4][0x17], 0x0A);
    EXPECT_EQ(SeparationTables[3][0x45], 0x50);
    EXPECT_EQ(SeparationTables[7][0x45], 0x50);
    EXPECT_EQ(SeparationTables[1][0x77], 0xAA);
    EXPECT_EQ(SeparationTables[6][0x76], 0x86);
    EXPECT_EQ(SeparationTables[2][0x8F], 0x00);
}

}  // namespace
}  // namespace inkband::test
