// Line sets without ink: planes that are null or have an empty span give
// the stream of the same lines handed over as zero bytes, whichever band
// and sub-line they fall on, and however many bands without ink follow
// each other.
#include <gtest/gtest.h>

#include <random>

#include "support/job.h"
#include "support/modes.h"

namespace inkband::test {
namespace {

constexpr uint16_t kWidth = 96;  // pixels

struct ConfigCase {
    int planeConfig;
    int inputPlanes;
    int bitsPerPixel;
};

// How a line of the page is handed over.
enum class Line { Skipped, Inked, Zero };

// The page: blank lines at its top, at band starts and ends, in runs
// through whole bands, around inked lines, and as its last line.
std::vector<Line> pageLines(std::mt19937& rng) {
    std::vector<Line> lines(120, Line::Skipped);
    for (int y = 0; y < 120; ++y) {
        const unsigned pick = rng() % 8;
        lines[y] = pick < 2 ? Line::Inked : pick == 2 ? Line::Skipped : Line::Zero;
    }
    lines[0] = Line::Zero;
    for (int y = 40; y < 72; ++y) lines[y] = Line::Zero;  // two whole bands
    lines[15] = lines[16] = lines[31] = lines[32] = Line::Zero;
    lines[119] = Line::Zero;
    return lines;
}

// A page that is mostly blank: whole bands without ink one after another,
// a few inked lines, lines left out (so that a band can start past its
// first line), and a gap of several bands.
std::vector<Line> sparsePageLines(std::mt19937& rng) {
    std::vector<Line> lines(400, Line::Zero);
    for (int y = 0; y < 400; ++y) {
        const unsigned pick = rng() % 64;
        lines[y] = pick == 0 ? Line::Inked : pick < 12 ? Line::Skipped : Line::Zero;
    }
    for (int y = 150; y < 200; ++y) lines[y] = Line::Skipped;
    lines[0] = Line::Zero;
    lines[399] = Line::Zero;
    return lines;
}

// Runs the page; with `asNull` the planes of its blank lines come without
// bytes (null, or an empty span), some mixed with zero bytes.
ByteVector streamOf(const ConfigCase& c, const std::vector<Line>& lines, uint32_t seed, bool asNull) {
    Job job;
    const JobSettings settings = makeSettings(modeOfConfig(c.planeConfig), kWidth);
    EXPECT_EQ(job.initJob(settings), OUT_OK);
    EXPECT_EQ(job.initPage(settings), OUT_OK);
    std::mt19937 rng(seed);
    const int lineBytes = (kWidth * c.bitsPerPixel + 7) / 8;
    for (int y = 0; y < static_cast<int>(lines.size()); ++y) {
        if (lines[y] == Line::Skipped) continue;
        std::vector<PlaneInput> planes(static_cast<std::size_t>(c.inputPlanes));
        for (int p = 0; p < c.inputPlanes; ++p) {
            PlaneInput& plane = planes[static_cast<std::size_t>(p)];
            plane.width = kWidth;
            plane.bytes.assign(static_cast<std::size_t>(lineBytes), 0);
            if (lines[y] == Line::Inked) {
                for (auto& byte : plane.bytes)
                    if (rng() % 3 == 0) byte = static_cast<uint8_t>(rng() & (c.bitsPerPixel == 4 ? 0x33 : 0xFF));
                continue;
            }
            if (!asNull) continue;
            switch ((y + p) % 7) {
                case 0: break;  // zero bytes beside the other planes
                case 1: case 2: plane.leftSkip = kWidth; break;
                case 3: plane.leftSkip = 10, plane.rightSkip = kWidth - 10; break;
                default: plane.bytes.clear(); break;
            }
        }
        EXPECT_EQ(job.produce(y, planes), OUT_OK) << "line " << y;
    }
    EXPECT_EQ(job.flush(), OUT_OK);
    return job.stream();
}

TEST(BlankLines, NullOrEmptyPlanesGiveTheStreamOfZeroLines) {
    const ConfigCase cases[] = {{2, 1, 1}, {1, 4, 1}, {4, 5, 2}, {5, 4, 4}};
    for (const ConfigCase& c : cases) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            for (auto page : {pageLines, sparsePageLines}) {
                std::mt19937 rng(seed);
                const std::vector<Line> lines = page(rng);
                const ByteVector zero = streamOf(c, lines, seed, false);
                const ByteVector dropped = streamOf(c, lines, seed, true);
                ASSERT_EQ(firstDifference(dropped, zero), "")
                    << "configuration " << c.planeConfig << " seed " << seed << " lines " << lines.size();
            }
        }
    }
}

}  // namespace
}  // namespace inkband::test
