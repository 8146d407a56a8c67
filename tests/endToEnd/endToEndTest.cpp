// Whole jobs through the public entry points, checked and rebuilt by the
// stream reader: what the printer receives is what the caller handed over.
#include <gtest/gtest.h>

#include "context/allocSeam.h"
#include "endToEnd/pageModel.h"
#include "inkband/reader.h"

namespace inkband::test {
namespace {

// Random pages are drawn for each mode the table holds, printed as one job, and compared with the
// pages rebuilt from the finished stream. The expected print is worked out from the input alone,
// so it does not depend on the code that prints. The cases cover jobs of several pages, jobs whose
// forms end in a form feed, and the release of memory.
constexpr uint16_t kLineWidth = 173;  // not a multiple of any pixels-per-byte
// At 173 pixels this is 88 bytes, one more than the 87 that a line of 4-bit pixels needs, so a
// line fits whole at any smaller depth too.
constexpr std::size_t kCompareBytes = kLineWidth / 2 + 2;

TEST(EndToEnd, EveryContentModePrintsRandomPagesExactly) {
    const std::vector<ContentMode> modes = contentModes();
    ASSERT_EQ(modes.size(), 13u);
    for (const ContentMode& mode : modes) {
        SCOPED_TRACE("content " + std::to_string(mode.content));
        const JobSettings settings = makeSettings(choiceOf(mode.settings), kLineWidth);
        for (unsigned seed = 1; seed <= 12; ++seed) {
            // The seed depends on both the round and the content, and the generator's sequence is
            // fixed by the standard, so a reported failure can be repeated.
            std::mt19937 random(seed * 7919 + mode.content);
            Job job;
            ASSERT_EQ(job.initJob(settings), OUT_OK);
            std::vector<PlanePrint> wants;
            // The count runs from 1 to 3, and over the twelve seeds each count comes up four
            // times.
            const int pages = 1 + static_cast<int>(seed % 3);
            for (int p = 0; p < pages; ++p) {
                const PageOfLines page = randomPage(mode.record, kLineWidth, random);
                ASSERT_EQ(job.initPage(settings), OUT_OK);
                std::string error;
                ASSERT_TRUE(produceAll(job, page, error)) << error;
                ASSERT_EQ(job.flush(), OUT_OK);
                ASSERT_EQ(job.lastCompleteStatus(), OUT_OK);
                wants.push_back(expectedPrint(mode.record, page));
            }
            for (int p = 0; p < pages; ++p)
                ASSERT_EQ(comparePage(job.stream(), static_cast<std::size_t>(p), wants[p], kCompareBytes), "")
                    << "seed " << seed << ", page " << p;
        }
    }
}

TEST(EndToEnd, VariantJobsOfSeveralFormsPrintEveryForm) {
    for (const ContentMode& mode : contentModes()) {
        SCOPED_TRACE("content " + std::to_string(mode.content));
        // The trailing 1 is the only difference from the settings of the test above.
        const JobSettings settings = makeSettings(choiceOf(mode.settings), kLineWidth, 1);
        std::mt19937 random(mode.content);
        Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        std::vector<PlanePrint> wants;
        for (int form = 0; form < 3; ++form) {
            const PageOfLines page = randomPage(mode.record, kLineWidth, random);
            ASSERT_EQ(job.initPage(settings), OUT_OK);
            std::string error;
            ASSERT_TRUE(produceAll(job, page, error)) << error;
            // A form long enough for all its bands.
            const int32_t lines = (page.lines.back().lineNumber / 16 + 1) * 16;
            // A last line of 37 gives (37 / 16 + 1) * 16 = 48 lines, and a last line of 48 gives
            // 64. Reading the last line needs a page that is not empty, and randomPage makes at
            // least five lines.
            ASSERT_EQ(job.formFeed(lines), OUT_OK);
            ASSERT_EQ(job.lastCompleteStatus(), OUT_OK);
            wants.push_back(expectedPrint(mode.record, page));
        }
        ASSERT_EQ(job.flush(), OUT_OK);
        ASSERT_EQ(job.lastCompleteStatus(), OUT_OK);
        const reader::StreamReport report = reader::readStream(job.stream());
        ASSERT_TRUE(report.ok());
        // The count must hold before the loop indexes the pages.
        ASSERT_EQ(report.pages.size(), 3u);
        for (int form = 0; form < 3; ++form) {
            EXPECT_TRUE(report.pages[form].endedByFormFeed);
            ASSERT_EQ(comparePage(job.stream(), static_cast<std::size_t>(form), wants[form], kCompareBytes), "")
                << "form " << form;
        }
    }
}

TEST(EndToEnd, JobsRunWithoutLeaks) {
    allocSeamReset();
    for (const ContentMode& mode : contentModes()) {
        const JobSettings settings = makeSettings(choiceOf(mode.settings), kLineWidth);
        std::mt19937 random(99);
        // The job lives inside the loop body, so it is gone before the live count is read at the
        // end.
        Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        for (int p = 0; p < 2; ++p) {
            ASSERT_EQ(job.initPage(settings), OUT_OK);
            std::string error;
            ASSERT_TRUE(produceAll(job, randomPage(mode.record, kLineWidth, random), error)) << error;
            ASSERT_EQ(job.flush(), OUT_OK);
        }
    }
    EXPECT_EQ(allocSeamLive(), 0);
}

}  // namespace
}  // namespace inkband::test
