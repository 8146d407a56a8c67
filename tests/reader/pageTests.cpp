// Rebuilding pages: band positions over skips, empty and blank blocks,
// ink-set changes, several pages, and the reader's memory limits.

#include "inkband/reader.h"
#include "streamBuilder.h"

#include <gtest/gtest.h>

namespace inkband::reader::test {
namespace {

// A record with no tokens between its start and end bytes: a line without ink.
const Bytes kBlank = hex("00 80");

// A line that must carry ink. page counts from 0, and line counts from the top of the page with
// skipped bands included.
struct ExpectedLine {
    std::size_t page;
    std::uint8_t plane;
    std::size_t line;
    Bytes bytes;
};

// Two pages of 4-line bands. Page 1: two bands skipped, band 2 in C M Y K
// (M sent empty, Y as blank records), band 3 under the same ink set, three
// bands skipped, band 7 in K alone, then a form feed. Page 2: bands 0 and 1
// in k, no form feed.
Bytes twoPageStream() {
    // Blocks carry no plane here: they follow the order of the ink set, and the band moves on
    // after its last plane. A plane without ink still needs its empty block, or the blocks after
    // it would land in the wrong plane.
    return cat({
        pageHeader(4),
        skip(2),
        inkSet(hex("43 4D 59 4B")),
        block({hex("00 02 12 34 34 FD 56 80"), kBlank, kBlank, hex("00 FF AA 00 BB 80")}),
        emptyBlock(),
        blankBlock(4),
        block({kBlank, hex("00 81 00 00 5A 80"), kBlank, kBlank}),
        emptyBlock(),
        block({hex("00 00 5A 80"), kBlank, kBlank, kBlank}),
        emptyBlock(),
        emptyBlock(),
        skip(3),
        inkSet(hex("4B")),
        block({kBlank, kBlank, kBlank, hex("00 81 AA 81 AA D5 AA 80")}),
        formFeed(),
        pageHeader(4),
        inkSet(hex("6B")),
        block({hex("00 00 00 00 5A 80"), kBlank, kBlank, kBlank}),
        block({kBlank, hex("00 06 01 02 02 03 04 04 05 80"), kBlank, kBlank}),
    });
}

// Checks the page totals first, then compares each line of each plane with the short table of
// inked lines.
TEST(PageRebuild, PlacesEveryLineOfEveryPage) {
    const StreamReport r = readStream(twoPageStream());
    // The message may index violations because gtest evaluates the streamed part only when the
    // assertion fails.
    ASSERT_TRUE(r.ok()) << r.violations[0].offset << ": " << r.violations[0].message;
    ASSERT_EQ(r.pages.size(), 2u);

    const Page& p1 = r.pages[0];
    EXPECT_EQ(p1.bandHeight, 4);
    // Bands 2, 3 and 7 are sent and 2 + 3 are skipped, so the page ends at band 8, one past the
    // last sent, and has 8 * 4 = 32 lines.
    EXPECT_EQ(p1.bandsSent, 3u);
    EXPECT_EQ(p1.bandsSkipped, 5u);
    EXPECT_EQ(p1.endBand, 8u);
    EXPECT_EQ(p1.lastSentBand, 7);
    EXPECT_EQ(p1.lineCount(), 32u);
    EXPECT_TRUE(p1.endedByFormFeed);
    ASSERT_EQ(p1.planes.size(), 4u);
    EXPECT_EQ(p1.planes[3].id, 0x4B);
    EXPECT_EQ(p1.plane(0x4B)->blocks, 3u);
    // A block counts 5 bytes besides its records: band 2 has 2 + 6 + 2 + 2 = 12 bytes of records,
    // so 17; band 3 is empty, so 5; band 7 has 14, so 19.
    EXPECT_EQ(p1.plane(0x4B)->blockBytes, 17u + 5u + 19u);
    EXPECT_EQ(p1.plane(0x4B)->inkedLines, 2u);
    EXPECT_EQ(p1.plane(0x59)->inkedLines, 0u);
    EXPECT_EQ(p1.plane(0x6B), nullptr);

    const Page& p2 = r.pages[1];
    EXPECT_EQ(p2.bandsSent, 2u);
    EXPECT_EQ(p2.bandsSkipped, 0u);
    EXPECT_EQ(p2.lineCount(), 8u);
    EXPECT_FALSE(p2.endedByFormFeed);
    ASSERT_EQ(p2.planes.size(), 1u);

    // line is band * 4 plus the record's index in its block: the fourth record of band 7 gives 7 *
    // 4 + 3 = 31.
    const ExpectedLine expected[] = {
        {0, 0x43, 8, hex("12 34 34 56 56 56 56")},
        {0, 0x43, 11, hex("AA AA BB")},
        {0, 0x4B, 9, cat({rep(128, 0), hex("5A")})},
        {0, 0x4D, 12, hex("5A")},
        {0, 0x4B, 31, rep(300, 0xAA)},
        {1, 0x6B, 0, hex("00 5A")},
        {1, 0x6B, 5, hex("01 02 02 03 04 04 05")},
    };
    // Wider than the longest line, 300 bytes, so stray bytes after a line's end would show too.
    const std::size_t width = 320;
    for (std::size_t pi = 0; pi < r.pages.size(); ++pi) {
        const Page& page = r.pages[pi];
        for (const PlanePage& plane : page.planes) {
            // A plane may keep fewer lines than the page has; line() is still asked for the rest
            // and must give zeros.
            EXPECT_LE(plane.lines.size(), page.lineCount());
            for (std::size_t n = 0; n < page.lineCount(); ++n) {
                // Stays empty for a line not in the table, which then has to be zero over the full
                // width. A line put in the wrong place therefore fails both where it is and where
                // it should be.
                Bytes want;
                for (const ExpectedLine& e : expected) {
                    if (e.page == pi && e.plane == plane.id && e.line == n) want = e.bytes;
                }
                EXPECT_EQ(firstDifference(lineAtWidth(want, width), plane.line(n, width)), "")
                    << "page " << pi + 1 << " plane " << planeName(plane.id) << " line " << n;
            }
        }
    }
}

TEST(PageRebuild, NotesBandAndPlaneOnEachBlock) {
    const StreamReport r = readStream(twoPageStream());
    std::vector<const Command*> blocks;
    for (const Command& c : r.commands) {
        if (c.kind == CommandKind::RasterBlock) blocks.push_back(&c);
    }
    // Four planes in each of bands 2 and 3, one in band 7 and two on the second page.
    ASSERT_EQ(blocks.size(), 11u);
    const struct {
        int plane;
        std::int64_t band;
        std::int64_t page;
        // Tells an empty block (0 records) from one of blank records (4 records, none inked); both
        // leave the plane without ink in that band.
        std::uint32_t records;
        std::uint32_t inked;
    } want[] = {{0x43, 2, 0, 4, 2}, {0x4D, 2, 0, 0, 0}, {0x59, 2, 0, 4, 0}, {0x4B, 2, 0, 4, 1},
                {0x43, 3, 0, 0, 0}, {0x4D, 3, 0, 4, 1}, {0x59, 3, 0, 0, 0}, {0x4B, 3, 0, 0, 0},
                {0x4B, 7, 0, 4, 1}, {0x6B, 0, 1, 4, 1}, {0x6B, 1, 1, 4, 1}};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i]->plane, want[i].plane) << "block " << i;
        EXPECT_EQ(blocks[i]->band, want[i].band) << "block " << i;
        EXPECT_EQ(blocks[i]->page, want[i].page) << "block " << i;
        EXPECT_EQ(blocks[i]->records, want[i].records) << "block " << i;
        EXPECT_EQ(blocks[i]->inkedLines, want[i].inked) << "block " << i;
    }
}

TEST(PageRebuild, HugeSkipsCostNoLineSlots) {
    // 200 skips of 32767 bands of 255 lines put the block's lines past a billion.
    Bytes stream = pageHeader(255);
    // 200 * 32767 = 6,553,400 bands, times 255 lines makes 1,671,117,000 lines ahead of the block.
    for (int i = 0; i < 200; ++i) stream = cat({stream, skip(32767)});
    std::vector<Bytes> records(255, kBlank);
    records[0] = hex("00 00 5A 80");
    stream = cat({stream, inkSet(hex("4B")), block(records)});

    const StreamReport r = readStream(stream);
    EXPECT_TRUE(r.ok());
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].bandsSkipped, 200u * 32767u);
    // Bands count from 0, so the index of the first band sent equals the number skipped.
    EXPECT_EQ(r.pages[0].lastSentBand, 200 * 32767);
    // The inked line is still counted although its bytes are dropped. Dropping them is reported
    // under limits and leaves ok() true, since the stream itself has no fault.
    EXPECT_EQ(r.pages[0].plane(0x4B)->inkedLines, 1u);
    EXPECT_TRUE(r.pages[0].plane(0x4B)->lines.empty());
    ASSERT_EQ(r.limits.size(), 1u);
    EXPECT_NE(r.limits[0].message.find("not kept"), std::string::npos);
}

// Without kept lines the records are still decoded far enough to count inked ones, and limits
// stays empty because the caller asked for this.
TEST(PageRebuild, KeepsNoLinesWhenAskedNot) {
    ReadOptions options;
    options.keepLines = false;
    const StreamReport r = readStream(twoPageStream(), options);
    EXPECT_TRUE(r.ok());
    for (const Page& page : r.pages) {
        for (const PlanePage& plane : page.planes) EXPECT_TRUE(plane.lines.empty());
    }
    EXPECT_EQ(r.pages[0].plane(0x43)->inkedLines, 2u);
    EXPECT_TRUE(r.limits.empty());
}

}  // namespace
}  // namespace inkband::reader::test
