// Real halftoned pages through the public entry points: the reader rebuilds
// every line the caller handed over, and the whole stream of each page of the
// shared corpus is the one pinned in corpusStreams.tsv.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "endToEnd/pageModel.h"
#include "support/corpus.h"
#include "support/sha256.h"

namespace inkband::test {
namespace {

PageOfLines pageFromPam(const PamPage& pam, const ModeRecord& record) {
    PageOfLines page;
    for (int y = 0; y < pam.height; ++y) {
        InputLine line;
        line.lineNumber = y;
        bool any = false;
        for (int p = 0; p < pam.depth; ++p) {
            const int bits = pixelBits(record, p);
            const int perByte = 8 / bits;
            PlaneInput input;
            input.width = static_cast<uint16_t>(pam.width);
            input.bytes.assign((static_cast<std::size_t>(pam.width) * bits + 7) / 8, 0);
            bool ink = false;
            for (int x = 0; x < pam.width; ++x) {
                const unsigned v = pam.ink(x, y, p);
                if (v == 0) continue;
                ink = true;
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

// With INKBAND_CORPUS_STREAMS_OUT set, the rows of the streams printed are
// appended to that file, to write the table anew for a new shared corpus.
void recordRow(const PinnedStream& row) {
    const char* out = std::getenv("INKBAND_CORPUS_STREAMS_OUT");
    if (out == nullptr) return;
    std::FILE* file = std::fopen(out, "a");
    ASSERT_NE(file, nullptr) << out;
    std::fprintf(file, "%s\t%s\t%s\t%zu\t%s\n", row.pageSha.c_str(), row.file.c_str(), row.mode.c_str(), row.bytes,
                 row.streamSha.c_str());
    std::fclose(file);
}

class CorpusPage : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusPage, PrintsExactlyAndAsPinned) {
    const std::string& name = GetParam();
    INKBAND_REQUIRE_CORPUS_PAGE(name);
    const std::string path = (std::filesystem::path(corpusDir()) / name).string();
    const std::string pageSha = fileSha256(path);
    ASSERT_FALSE(pageSha.empty()) << path;
    std::vector<PamPage> pams;
    std::string error;
    ASSERT_TRUE(readPamFile(path, pams, error)) << error;
    const PamPage& pam = pams.at(0);
    const std::vector<PinnedStream> pinned = pinnedStreams();
    int modes = 0;
    for (const CorpusMode& c : corpusModes()) {
        if (name.find(std::string("-") + c.variant + ".pam") == std::string::npos) continue;
        SCOPED_TRACE(c.label);
        const int row = modeRowIndex(c.mode.settings());
        ASSERT_GE(row, 0);
        const ModeRecord& record = modeRecord(row);
        const PageOfLines page = pageFromPam(pam, record);
        const JobSettings settings = makeSettings(c.mode, static_cast<uint16_t>(pam.width));
        Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        ASSERT_TRUE(produceAll(job, page, error)) << error;
        ASSERT_EQ(job.flush(), OUT_OK);
        ASSERT_EQ(comparePage(job.stream(), 0, expectedPrint(record, page), static_cast<std::size_t>(pam.width)), "");
        const PinnedStream got{pageSha, name, c.label, job.stream().size(),
                               sha256Hex(job.stream().data(), job.stream().size())};
        recordRow(got);
        for (const PinnedStream& want : pinned) {
            if (want.pageSha != pageSha || want.mode != got.mode) continue;
            EXPECT_EQ(got.bytes, want.bytes);
            EXPECT_EQ(got.streamSha, want.streamSha);
        }
        ++modes;
    }
    EXPECT_GT(modes, 0) << "no mode for the pixel format of " << name;
}

// A page added to the corpus gets its streams pinned (or, for a regenerated
// page, its name listed) rather than going untested.
TEST(CorpusPages, EveryPageIsListed) { EXPECT_EQ(unlistedCorpusPages(), std::vector<std::string>{}); }

INSTANTIATE_TEST_SUITE_P(Pages, CorpusPage, ::testing::ValuesIn(corpusPagesToPrint()), corpusCaseName);

}  // namespace
}  // namespace inkband::test
