// Page completion, flush and form feed through the public entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "context/allocSeam.h"
#include "context/context.h"
#include "inkband/reader.h"
#include "stream/completion.h"
#include "stream/rasterBlock.h"
#include "support/job.h"
#include "support/modes.h"

namespace inkband::test {
namespace {

// Two commands, each made of 1B 28, a command byte, a two-byte count with the low byte first, and
// that many data bytes, here one.
const std::string kHeader = "1B 28 49 01 00 01 1B 28 4A 01 00 10";

OutputContext* contextOf(Job& job) { return static_cast<OutputContext*>(*job.handle()); }

// A job with one page ready for lines: one plane, 1 bit per pixel, 64 pixels wide. The checks are
// EXPECT because a fatal ASSERT cannot be used in a constructor.
struct KPage {
    Job job;
    JobSettings settings = makeSettings(modeOfConfig(2), 64);
    KPage() {
        EXPECT_EQ(job.initJob(settings), OUT_OK);
        EXPECT_EQ(job.initPage(settings), OUT_OK);
    }
};

// The band block with one line record 00 00 5A 80 at `subLine`.
std::string kBlock(int subLine) {
    // The count 22 hex is 34 bytes: fifteen blank lines of 2 bytes and one inked line of 4. It
    // fits only when subLine is 0 to 15, since otherwise no inked record is written.
    std::string text = "1B 28 46 22 00";
    for (int k = 0; k < 16; ++k) text += k == subLine ? " 00 00 5A 80" : " 00 80";
    return text;
}

TEST(Completion, FlushOfAPageWithoutLinesSendsThePageHeaderAlone) {
    KPage page;
    ASSERT_EQ(page.job.flush(), OUT_OK);
    ASSERT_EQ(page.job.lastChunks().size(), 1u);
    // The header normally goes out with the first produced line; with no line produced, the flush
    // has to send it.
    EXPECT_EQ(hex(page.job.lastChunks()[0]), kHeader);
    EXPECT_EQ(page.job.lastCompleteStatus(), OUT_OK);
    // The completion released the page buffers.
    EXPECT_EQ(contextOf(page.job)->planes[0].block.start, nullptr);
    EXPECT_EQ(contextOf(page.job)->holdBuffers[0].start, nullptr);
    EXPECT_EQ(contextOf(page.job)->rowBuffers[0], nullptr);
}

TEST(Completion, FlushSendsTheLastBandOnlyWhenItHasInk) {
    {
        KPage page;  // ink in band 0, then a blank line in band 5
        auto ink = kLine();
        ASSERT_EQ(page.job.produce(3, ink), OUT_OK);
        std::vector<PlaneInput> blank(1);
        ASSERT_EQ(page.job.produce(85, blank), OUT_OK);
        ASSERT_EQ(page.job.flush(), OUT_OK);
        // lastChunks covers the latest call alone, so an empty list says that the flush itself
        // sent nothing for the blank band.
        EXPECT_TRUE(page.job.lastChunks().empty());
    }
    {
        KPage page;
        auto ink = kLine();
        ASSERT_EQ(page.job.produce(3, ink), OUT_OK);
        EXPECT_EQ(page.job.lastChunks().size(), 1u);  // the page header
        ASSERT_EQ(page.job.flush(), OUT_OK);
        // A band of one plane takes two chunks: a command naming the plane, whose data byte 4B is
        // the letter K, and then the block with its lines.
        ASSERT_EQ(page.job.lastChunks().size(), 2u);
        EXPECT_EQ(hex(page.job.lastChunks()[0]), "1B 28 4C 01 00 4B");
        EXPECT_EQ(hex(page.job.lastChunks()[1]), kBlock(3));
        EXPECT_EQ(hex(page.job.stream()), kHeader + " 1B 28 4C 01 00 4B " + kBlock(3));
    }
}

TEST(Completion, BandChangeMovesTheHeldLinesIntoTheBlock) {
    KPage page;
    auto ink = kLine();
    ASSERT_EQ(page.job.produce(3, ink), OUT_OK);
    ASSERT_EQ(page.job.produce(20, ink), OUT_OK);
    ASSERT_EQ(page.job.lastChunks().size(), 2u);
    EXPECT_EQ(hex(page.job.lastChunks()[1]), kBlock(3));
    OutputContext* ctx = contextOf(page.job);
    const BufferNode& block = ctx->planes[0].block;
    // The new band opens with four blank lines of 2 bytes followed by the inked one of 4, which
    // makes the count 0C, or 12. The line is already in the block although its band is not
    // finished.
    EXPECT_EQ(hex(ByteVector(block.start, block.cur)), "1B 28 46 0C 00 00 80 00 80 00 80 00 80 00 00 5A 80");
    // Back to the bare header: the held bytes were moved into the block, not copied, so they
    // cannot be sent a second time.
    EXPECT_EQ(hex(ByteVector(ctx->holdBuffers[0].start, ctx->holdBuffers[0].cur)), "1B 28 46 00 00");
    EXPECT_EQ(ctx->holdBuffers[0].savedLength, 5);
    EXPECT_EQ(ctx->planes[0].committed.bandIndex, 1);
    EXPECT_EQ(ctx->planes[0].committed.subLine, 4);
}

TEST(Completion, ManyBlankPagesInARowReleaseAndRemakeTheirBuffers) {
    allocSeamReset();
    {
        KPage page;
        // The first page comes from the KPage constructor, so the loop adds the other nineteen.
        ASSERT_EQ(page.job.flush(), OUT_OK);
        for (int p = 1; p < 20; ++p) {
            // Each flush releases the page's buffers, so every further page needs its own set-up
            // before it can take lines.
            ASSERT_EQ(page.job.initPage(page.settings), OUT_OK);
            auto ink = kLine(static_cast<uint8_t>(p));
            if (p % 2 == 0) {
                // Even pages get one line at the top of band p and odd pages stay blank, so both
                // ways of sending the header take turns.
                ASSERT_EQ(page.job.produce(16 * p, ink), OUT_OK);
            }
            ASSERT_EQ(page.job.flush(), OUT_OK);
            EXPECT_EQ(page.job.lastCompleteStatus(), OUT_OK);
        }
        // Every page starts with its header: 20 of them.
        const ByteVector header = fromHex(kHeader);
        const ByteVector& stream = page.job.stream();
        int headers = 0;
        // Adding on the left avoids an unsigned wrap: stream.size() - header.size() would become
        // huge for a stream shorter than the header.
        for (std::size_t i = 0; i + header.size() <= stream.size(); ++i)
            headers += std::equal(header.begin(), header.end(), stream.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_EQ(headers, 20);
        // The reader finds the page boundaries on its own, as a second check beside the count of
        // header bytes.
        const reader::StreamReport report = reader::readStream(stream);
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(report.pages.size(), 20u);
    }
    EXPECT_EQ(allocSeamLive(), 0);
}

TEST(Completion, FormFeedSendsTheBandsWithinTheFormAndTheFormFeedByte) {
    const JobSettings settings = makeSettings(modeOfConfig(2), 64, 1);
    struct Case {
        int32_t lines;
        std::string chunks;
    };
    // One inked line at line 3 of each form.
    const Case cases[] = {
        {0, ""},                                 // no band lies within the form
        {15, ""},                                // band 0 is not whole within 15 lines
        {16, "1B 28 4C 01 00 4B|" + kBlock(3)},  // band 0 goes out
        {100, "1B 28 4C 01 00 4B|" + kBlock(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("form of " + std::to_string(c.lines) + " lines");
        Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        // Repeating the form in one job shows that nothing carries over: each form sends its own
        // header and the same chunks as the one before.
        for (int form = 0; form < 3; ++form) {
            ASSERT_EQ(job.initPage(settings), OUT_OK);
            auto ink = kLine();
            ASSERT_EQ(job.produce(3, ink), OUT_OK);
            EXPECT_EQ(hex(job.lastChunks().at(0)), kHeader);
            ASSERT_EQ(job.formFeed(c.lines), OUT_OK);
            EXPECT_EQ(job.lastCompleteStatus(), OUT_OK);
            std::string got;
            // Chunks are joined with a bar so that their boundaries are compared along with their
            // bytes.
            for (const ByteVector& chunk : job.lastChunks()) got += (got.empty() ? "" : "|") + hex(chunk);
            EXPECT_EQ(got, c.chunks.empty() ? "0C" : c.chunks + "|0C");
            // Nothing of the form stays in the blocks.
            EXPECT_EQ(blockLength(contextOf(job)->planes[0].block), 0u);
        }
        ASSERT_EQ(job.flush(), OUT_OK);
        // The last form feed already ended the page, so the flush has nothing to send and just
        // releases the buffers.
        EXPECT_TRUE(job.lastChunks().empty());
        EXPECT_EQ(contextOf(job)->planes[0].block.start, nullptr);
    }
}

TEST(Completion, FormFeedOfAFormWithoutLinesSendsItsPageHeader) {
    const JobSettings settings = makeSettings(modeOfConfig(2), 64, 1);
    Job job;
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    // No line was produced, so the header is still owed and must come before the form feed byte.
    ASSERT_EQ(job.formFeed(0), OUT_OK);
    ASSERT_EQ(job.lastChunks().size(), 2u);
    EXPECT_EQ(hex(job.lastChunks()[0]), kHeader);
    EXPECT_EQ(hex(job.lastChunks()[1]), "0C");
}

TEST(Completion, VariantJobOfBlankFormsReadsAsThatManyPages) {
    const JobSettings settings = makeSettings(modeOfConfig(4), 64, 1);
    Job job;
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    for (int form = 0; form < 5; ++form) {
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        // The form lengths are 0, 16, 32, 48 and 64 lines, so blank forms with and without whole
        // bands are covered.
        ASSERT_EQ(job.formFeed(16 * form), OUT_OK);
    }
    ASSERT_EQ(job.flush(), OUT_OK);
    ASSERT_EQ(job.lastCompleteStatus(), OUT_OK);
    const reader::StreamReport report = reader::readStream(job.stream());
    EXPECT_TRUE(report.ok());
    // Five and not six: after completed forms the closing flush must not add a page.
    ASSERT_EQ(report.pages.size(), 5u);
    for (const reader::Page& page : report.pages) {
        EXPECT_TRUE(page.endedByFormFeed);
        EXPECT_EQ(page.bandsSent, 0u);
    }
}

TEST(Completion, VariantFlushWithoutAnyFormSendsABlankForm) {
    const JobSettings settings = makeSettings(modeOfConfig(2), 64, 1);
    Job job;
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    // No page was set up at all, yet the flush still sends a header and a form feed, so the job
    // prints one blank form.
    ASSERT_EQ(job.flush(), OUT_OK);
    EXPECT_EQ(hex(job.stream()), kHeader + " 0C");
}

TEST(Completion, PageOfTheOtherModeIsRefused) {
    Job job;
    ASSERT_EQ(job.initJob(makeSettings(modeOfConfig(2), 64)), OUT_OK);
    // The third setting is fixed by the job, and a page that differs in it is refused in either
    // direction. The refusal leaves the job ready for a matching page.
    EXPECT_EQ(job.initPage(makeSettings(modeOfConfig(2), 64, 1)), OUT_ERR_UNSUPPORTED);
    EXPECT_EQ(job.initPage(makeSettings(modeOfConfig(2), 64)), OUT_OK);

    Job variant;
    ASSERT_EQ(variant.initJob(makeSettings(modeOfConfig(2), 64, 1)), OUT_OK);
    EXPECT_EQ(variant.initPage(makeSettings(modeOfConfig(2), 64)), OUT_ERR_UNSUPPORTED);
}

TEST(Completion, HugeGapsNeverOverflowTheChunkList) {
    // 200 * 32767 bands between two lines: 200 skip pieces in one call.
    KPage page;
    auto ink = kLine();
    ASSERT_EQ(page.job.produce(0, ink), OUT_OK);
    // The target is band 6553401, so 6553400 empty bands lie between it and band 0. One skip
    // command covers at most 32767 bands, which makes exactly 200 full pieces.
    const int32_t far = 16 * (1 + 200 * 32767);
    ASSERT_EQ(page.job.produce(far, ink), OUT_OK);
    const auto& chunks = page.job.lastChunks();
    // The first two chunks are band 0, its plane command and its block; the skips follow them.
    ASSERT_EQ(chunks.size(), 2u + 200u);
    for (std::size_t k = 2; k < chunks.size(); ++k) {
        // The skip's data is the band count with the high byte first, 7F FF being 32767, whereas
        // the command's own length field has the low byte first.
        EXPECT_EQ(hex(chunks[k]), "1B 28 65 02 00 7F FF");
    }
    // The largest line number: the skip is split the same way.
    ASSERT_EQ(page.job.produce(INT32_MAX, ink), OUT_OK);
    ASSERT_EQ(page.job.flush(), OUT_OK);
    EXPECT_EQ(page.job.lastCompleteStatus(), OUT_OK);
}

TEST(Completion, ProducingCallsWhoseControlNodesCannotBeHadFailAndCanBeRetried) {
    int failures = 0;
    // The line below needs 40 new allocations, so for failAt 41 to 50 nothing fails and the other
    // branch is taken.
    for (int64_t failAt = 1; failAt <= 50; ++failAt) {
        allocSeamReset();
        {
            KPage page;
            auto ink = kLine();
            ASSERT_EQ(page.job.produce(3, ink), OUT_OK);
            // A band change with a gap: control nodes that stay as spares.
            ASSERT_EQ(page.job.produce(16 * 5, ink), OUT_OK);
            allocSeamFailAt(failAt);
            // A gap of 22 skip commands needs more nodes than the spares.
            RasterLineSet lines{};
            // From band 5 to band 700000 there are 699994 empty bands. Divided by 32767 that is a
            // little over 21, hence 22 skip commands.
            lines.lineNumber = 16 * 700000;
            lines.lines[0] = PlaneLine{ink[0].bytes.data(), 64, 0, 0, 0};
            ChunkList* list = nullptr;
            // Called directly and not through the helper, so that the raw status and the returned
            // list can both be inspected.
            const int16_t status = OutputProduceThree(page.job.handle(), &lines, &list);
            if (status == OUT_ERR_NO_MEMORY) {
                ++failures;
                EXPECT_EQ(list, nullptr);
                // Disarmed before the retry, which then repeats the very same line; it can succeed
                // only if the failed call left the page's position unchanged.
                allocSeamFailAt(0);
                ASSERT_EQ(page.job.produce(lines), OUT_OK);
            } else {
                ASSERT_EQ(status, OUT_OK);
                // A direct call has to be paired with its completion here, since the helper that
                // was bypassed is not there to do it.
                ASSERT_EQ(OutputCompleteThree(page.job.handle()), OUT_OK);
            }
            ASSERT_EQ(page.job.flush(), OUT_OK);
        }
        EXPECT_EQ(allocSeamLive(), 0) << failAt;
    }
    // Every allocation of the 20 control nodes the spares cannot give (a
    // record and a buffer each) fails the call once.
    EXPECT_EQ(failures, 40);
    allocSeamReset();
}

TEST(Completion, SendingBandsReusesControlNodes) {
    allocSeamReset();
    KPage page;
    auto ink = kLine();
    // The page's set-up made the spares: no line call obtains memory, the
    // band changes with a skip before and after the band included.
    const int64_t before = allocSeamRequests();
    ASSERT_EQ(page.job.produce(0, ink), OUT_OK);
    ASSERT_EQ(page.job.produce(40, ink), OUT_OK);
    // Stepping by two leaves an empty band before each inked one, so every call needs nodes for a
    // block and for a skip.
    for (int32_t band = 5; band < 400; band += 2) {
        ASSERT_EQ(page.job.produce(16 * band, ink), OUT_OK);
    }
    EXPECT_EQ(allocSeamRequests(), before);
    // After a completion the chain is the embedded node alone.
    EXPECT_EQ(contextOf(page.job)->control.next, nullptr);
    allocSeamReset();
}

}  // namespace
}  // namespace inkband::test
