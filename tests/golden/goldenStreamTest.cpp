// Whole jobs whose streams are pinned byte for byte by the .prn files beside
// this test: a redundant ink set, a split skip or a moved page header shows
// here even when every line still decodes the same.
//
// To regenerate the files after a deliberate change of the stream, run
//
//   INKBAND_UPDATE_GOLDEN=1 build/debug/tests/inkband_tests --gtest_filter='Golden*'
//
// and check the new streams with `inkband dump --check` before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "golden/goldenJobs.h"

namespace inkband {
namespace {

using test::ByteVector;
using test::GoldenJob;
using test::goldenJobs;
using test::goldenPath;

ByteVector runJob(const GoldenJob& g) {
    const ModeFacts* mode = findModeFacts(g.mode.settings());
    EXPECT_NE(mode, nullptr);
    if (mode == nullptr) return {};
    const JobSettings settings = test::makeSettings(g.mode, g.width, g.variant);
    test::Job job;
    EXPECT_EQ(job.initJob(settings), OUT_OK);
    for (const std::vector<int32_t>& page : g.pages) {
        EXPECT_EQ(job.initPage(settings), OUT_OK);
        for (int32_t y : page) {
            std::vector<test::PlaneInput> lines = test::linesOf(*mode, g.width, y);
            EXPECT_EQ(job.produce(y, lines), OUT_OK) << "line " << y;
        }
        if (g.variant == 1) {
            EXPECT_EQ(job.formFeed(g.formLines), OUT_OK);
        } else {
            EXPECT_EQ(job.flush(), OUT_OK);
        }
    }
    if (g.variant == 1) {
        EXPECT_EQ(job.flush(), OUT_OK);
    }
    return job.stream();
}

class GoldenStream : public ::testing::TestWithParam<GoldenJob> {};

TEST_P(GoldenStream, IsTheCheckedInStreamByteForByte) {
    const GoldenJob& g = GetParam();
    const ByteVector got = runJob(g);
    if (std::getenv("INKBAND_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(goldenPath(g), std::ios::binary)
            .write(reinterpret_cast<const char*>(got.data()), static_cast<std::streamsize>(got.size()));
        GTEST_SKIP() << "wrote " << goldenPath(g);
    }
    std::ifstream in(goldenPath(g), std::ios::binary);
    ASSERT_TRUE(in) << "missing " << goldenPath(g);
    const ByteVector want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(test::firstDifference(got, want), "") << g.name;
}

INSTANTIATE_TEST_SUITE_P(Jobs, GoldenStream, ::testing::ValuesIn(goldenJobs()),
                         [](const ::testing::TestParamInfo<GoldenJob>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace inkband
