// Whole jobs through the public entry points, checked and rebuilt by the
// stream reader: what the printer receives is what the caller handed over.
#include <gtest/gtest.h>

#include <filesystem>

#include "context/allocSeam.h"
#include "endToEnd/pageModel.h"
#include "inkband/reader.h"
#include "support/pam.h"

namespace inkband::test {
namespace {

constexpr uint16_t kLineWidth = 173;  // not a multiple of any pixels-per-byte
constexpr std::size_t kCompareBytes = kLineWidth / 2 + 2;

TEST(EndToEnd, EveryContentModePrintsRandomPagesExactly) {
    const std::vector<ContentMode> modes = contentModes();
    ASSERT_EQ(modes.size(), 13u);
    for (const ContentMode& mode : modes) {
        SCOPED_TRACE("content " + std::to_string(mode.content));
        const JobSettings settings = makeSettings(choiceOf(mode.settings), kLineWidth);
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::mt19937 random(seed * 7919 + mode.content);
            Job job;
            ASSERT_EQ(job.initJob(settings), OUT_OK);
            std::vector<PlanePrint> wants;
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
            ASSERT_EQ(job.formFeed(lines), OUT_OK);
            ASSERT_EQ(job.lastCompleteStatus(), OUT_OK);
            wants.push_back(expectedPrint(mode.record, page));
        }
        ASSERT_EQ(job.flush(), OUT_OK);
        ASSERT_EQ(job.lastCompleteStatus(), OUT_OK);
        const reader::StreamReport report = reader::readStream(job.stream());
        ASSERT_TRUE(report.ok());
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

// The shared corpus pages, each in the modes whose planes fit its levels.
struct CorpusCase {
    const char* variant;
    ModeChoice mode;
};

const CorpusCase kCorpusCases[] = {
    {"k1", {0, 0, 0, 2, 2, 15}},      // K, 1 bit
    {"k2l3", {0, 0, 0, 2, 2, 10}},    // K, 2 bits, 3 levels
    {"cmyk1", {0, 0, 0, 4, 0, 15}},   // C M Y K, 1 bit
    {"cmyk2l3", {0, 0, 0, 4, 0, 10}}, // C M Y K, 2 bits
    {"cmyk4l8", {51, 0, 0, 1, 0, 0}}, // eight planes from 4-bit levels
};

PageOfLines pageFromPam(const PamPage& pam, const ModeRecord& record) {
    PageOfLines page;
    const int planes = pam.depth;
    for (int y = 0; y < pam.height; ++y) {
        InputLine line;
        line.lineNumber = y;
        bool any = false;
        for (int p = 0; p < planes; ++p) {
            const int bits = pixelBits(record, p);
            PlaneInput input;
            input.width = static_cast<uint16_t>(pam.width);
            input.bytes.assign((static_cast<std::size_t>(pam.width) * bits + 7) / 8, 0);
            bool ink = false;
            for (int x = 0; x < pam.width; ++x) {
                const unsigned v = pam.sample(x, y, p);
                if (v == 0) continue;
                ink = true;
                const int perByte = 8 / bits;
                input.bytes[x / perByte] |= static_cast<uint8_t>(v << (8 - bits * (x % perByte + 1)));
            }
            if (!ink) input.bytes.clear();
            any = any || ink;
            line.planes.push_back(std::move(input));
        }
        if (any) page.lines.push_back(std::move(line));
    }
    return page;
}

TEST(EndToEnd, CorpusPagesPrintExactly) {
    const std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "the shared corpus is not beside this clone";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || name.substr(name.size() - 7) != ".pam.xz") continue;
        for (const CorpusCase& c : kCorpusCases) {
            if (name.find(std::string("-") + c.variant + ".pam.xz") == std::string::npos) continue;
            SCOPED_TRACE(name);
            std::vector<PamPage> pams;
            std::string error;
            ASSERT_TRUE(readPamFile(entry.path().string(), pams, error)) << error;
            const int row = modeRowIndex(c.mode.settings());
            ASSERT_GE(row, 0);
            const ModeRecord& record = modeRecord(row);
            const PageOfLines page = pageFromPam(pams.at(0), record);
            const JobSettings settings = makeSettings(c.mode, static_cast<uint16_t>(pams[0].width));
            Job job;
            ASSERT_EQ(job.initJob(settings), OUT_OK);
            ASSERT_EQ(job.initPage(settings), OUT_OK);
            ASSERT_TRUE(produceAll(job, page, error)) << error;
            ASSERT_EQ(job.flush(), OUT_OK);
            ASSERT_EQ(comparePage(job.stream(), 0, expectedPrint(record, page),
                                  static_cast<std::size_t>(pams[0].width)),
                      "");
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace inkband::test
