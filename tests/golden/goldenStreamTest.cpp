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

#include "setup/modeFacts.h"
#include "support/job.h"

namespace inkband {
namespace {

using test::ByteVector;

struct GoldenJob {
    const char* name;
    test::ModeChoice mode;
    uint16_t width;
    int16_t variant;
    std::vector<std::vector<int32_t>> pages;  // inked lines of each page or form
    int32_t formLines;                        // variant jobs: the length of each form
};

// The level of pixel x of `plane` on line y: runs, literals and blank
// stretches; in every third band only the last plane has ink, so that the
// ink set changes.
unsigned levelAt(const ModeFacts& mode, int plane, int32_t y, int x) {
    const int levels = mode.planes[static_cast<std::size_t>(plane)].levels;
    if ((y / 16) % 3 == 0 && plane != mode.inputPlanes - 1) return 0;
    if ((x / 9 + y + plane) % 4 == 0) return 0;
    if ((x / 5) % 3 == 0) return static_cast<unsigned>(1 + (y + plane) % (levels - 1));
    return static_cast<unsigned>((x * 7 + y * 3 + plane) % levels);
}

std::vector<test::PlaneInput> linesOf(const ModeFacts& mode, uint16_t width, int32_t y) {
    std::vector<test::PlaneInput> planes(static_cast<std::size_t>(mode.inputPlanes));
    for (int p = 0; p < mode.inputPlanes; ++p) {
        const int bits = mode.planes[static_cast<std::size_t>(p)].bits;
        test::PlaneInput& plane = planes[static_cast<std::size_t>(p)];
        plane.bytes.assign((width * bits + 7) / 8, 0);
        for (int x = 0; x < width; ++x)
            plane.bytes[static_cast<std::size_t>(x * bits / 8)] |=
                static_cast<uint8_t>(levelAt(mode, p, y, x) << (8 - bits - (x * bits) % 8));
        plane.width = width;
        plane.leftSkip = static_cast<uint16_t>(y % 5);
        plane.rightSkip = static_cast<uint16_t>(y % 3);
    }
    return planes;
}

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
            std::vector<test::PlaneInput> lines = linesOf(*mode, g.width, y);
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

const std::vector<GoldenJob>& goldenJobs() {
    static const std::vector<GoldenJob> jobs{
        {"k1", {0, 0, 0, 2, 2, 15}, 90, 0, {{0, 1, 15, 16, 40, 41, 47, 100}, {}, {3}}, 0},
        {"cmyk2", {0, 0, 0, 1, 0, 10}, 70, 0, {{2, 17, 18, 33, 50, 51, 52, 64, 95}}, 0},
        {"eight-planes", {51, 0, 0, 1, 0, 0}, 44, 0, {{0, 5, 16, 21, 40, 60}}, 0},
        {"variant-two-forms", {0, 0, 0, 4, 0, 15}, 60, 1, {{0, 17, 40, 47}, {3, 20, 33}}, 48},
        {"long-skip", {0, 0, 0, 2, 2, 15}, 40, 0, {{0, 5, 16 * 40000 + 3}}, 0},
    };
    return jobs;
}

std::string goldenPath(const GoldenJob& g) { return std::string(INKBAND_GOLDEN_DIR) + "/" + g.name + ".prn"; }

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
