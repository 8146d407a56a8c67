// Line sets without ink: planes that are null or have an empty span give
// the stream of the same lines handed over as zero bytes, whichever band
// and sub-line they fall on, and however many bands without ink follow
// each other.
#include <gtest/gtest.h>

#include <random>

#include "endToEnd/pageModel.h"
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
                case 1:
                case 2: plane.leftSkip = kWidth; break;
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

// A line of zero bytes for input plane p of the mode: `width` pixels with
// the skips given.
PlaneInput zeroPlane(const ModeRecord& record, int p, int width, int leftSkip, int rightSkip) {
    PlaneInput plane;
    plane.width = static_cast<uint16_t>(width);
    plane.leftSkip = static_cast<uint16_t>(leftSkip);
    plane.rightSkip = static_cast<uint16_t>(rightSkip);
    plane.bytes.assign(static_cast<std::size_t>((width * pixelBits(record, p) + 7) / 8), 0);
    return plane;
}

// Line sets of zero bytes after blank ones are passed over only while their
// spans hold no ink. One pixel of the lowest level in one plane, at either
// end of its span, prints; one just outside the span, in the span's edge
// byte or in a byte outside it, does not. Every mode, so that each pixel
// size and the eight-plane separation are met, in line sets inside a band
// and at band starts; the reader checks the print.
TEST(BlankLines, ZeroLinesCountInkAtTheEndsOfTheirSpansOnly) {
    constexpr int kLineWidth = 173;
    constexpr int kLeftSkip = 9;
    constexpr int kRightSkip = 7;
    for (const ContentMode& mode : contentModes()) {
        SCOPED_TRACE("content " + std::to_string(mode.content));
        const int planes = inputPlanes(mode.record);
        const auto lineOf = [&](int32_t y, int inked, int x) {
            InputLine line;
            line.lineNumber = y;
            for (int p = 0; p < planes; ++p) {
                PlaneInput plane = zeroPlane(mode.record, p, kLineWidth, kLeftSkip, kRightSkip);
                if (p == inked) setPixel(plane.bytes, x, pixelBits(mode.record, p), 1);
                line.planes.push_back(std::move(plane));
            }
            return line;
        };
        PageOfLines page;
        int32_t y = 0;
        for (int p = 0; p < planes; ++p) {
            for (const int x :
                 {kLeftSkip, kLineWidth - kRightSkip - 1, kLeftSkip - 1, kLineWidth - kRightSkip, 0, kLineWidth - 1}) {
                // Zero lines, the pixel, zero lines: five line sets, so that
                // the pixel's line falls on every sub-line in turn.
                for (int k = 0; k < 5; ++k) page.lines.push_back(lineOf(y + k, k == 3 ? p : -1, x));
                y += 5;
            }
        }
        const JobSettings settings = makeSettings(choiceOf(mode.settings), static_cast<uint16_t>(kLineWidth));
        Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        std::string error;
        ASSERT_TRUE(produceAll(job, page, error)) << error;
        ASSERT_EQ(job.flush(), OUT_OK);
        ASSERT_EQ(comparePage(job.stream(), 0, expectedPrint(mode.record, page), kLineWidth / 2 + 2), "");
    }
}

// Where the intake writes the caller's line (the eight-plane separation
// clears the pixels outside the span; so would ternary packing, which no
// supported mode has), a line set of zero spans after a blank one leaves
// the caller's bytes as one that is taken in does: it is not passed over.
TEST(BlankLines, ZeroLinesAreWrittenAsTakenLinesAre) {
    constexpr int kLineWidth = 173;
    int written = 0;
    for (const ContentMode& mode : contentModes()) {
        const int planes = inputPlanes(mode.record);
        bool writes = isEightPlaneConfig(mode.record.planeConfig);
        for (int p = 0; p < planes; ++p) writes = writes || isTernaryPlane(mode.record, p) != 0;
        if (!writes) continue;
        ++written;
        SCOPED_TRACE("content " + std::to_string(mode.content));
        const JobSettings settings = makeSettings(choiceOf(mode.settings), static_cast<uint16_t>(kLineWidth));
        Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        std::vector<ByteVector> taken;
        for (int32_t y = 0; y < 2; ++y) {
            std::vector<PlaneInput> line;
            for (int p = 0; p < planes; ++p) {
                PlaneInput plane = zeroPlane(mode.record, p, kLineWidth, 11, 5);
                for (const int x : {0, kLineWidth - 5, kLineWidth - 1})
                    setPixel(plane.bytes, x, pixelBits(mode.record, p), 1);
                line.push_back(std::move(plane));
            }
            ASSERT_EQ(job.produce(y, line), OUT_OK);
            for (int p = 0; p < planes; ++p) {
                const ByteVector& bytes = line[static_cast<std::size_t>(p)].bytes;
                if (y == 0)
                    taken.push_back(bytes);
                else
                    EXPECT_EQ(hex(bytes), hex(taken[static_cast<std::size_t>(p)])) << "plane " << p;
            }
        }
    }
    EXPECT_GT(written, 0);
}

// A line of zero bytes wider than the page is refused after blank lines as
// it is anywhere: inside the band in progress and at the next band's start.
TEST(BlankLines, ZeroLinesWiderThanThePageAreRefused) {
    for (const int32_t wide : {5, 16}) {
        Job job;
        const JobSettings settings = makeSettings(modeOfConfig(2), kWidth);
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        std::vector<PlaneInput> line(1);
        line[0].width = kWidth;
        line[0].bytes.assign(kWidth / 8, 0);
        for (int32_t y = 0; y < wide; ++y) ASSERT_EQ(job.produce(y, line), OUT_OK);
        line[0].width = kWidth + 8;
        line[0].bytes.assign(kWidth / 8 + 1, 0);
        EXPECT_EQ(job.produce(wide, line), OUT_ERR_UNSUPPORTED) << "line " << wide;
    }
}

// A blank line set in the band in progress, which the producing call passes
// over without a call, is refused out of order and without a list as any
// line set is, and the refusal changes nothing: the page then gives the
// stream it gives without the refused calls.
TEST(BlankLines, BlankLinesInTheBandAreRefusedAsAnyLineIs) {
    const JobSettings settings = makeSettings(modeOfConfig(1), kWidth);
    std::vector<PlaneInput> inked(4), blank(4);
    for (PlaneInput& p : inked) p.width = kWidth, p.bytes.assign(kWidth / 8, 0x5A);
    for (PlaneInput& p : blank) p.width = kWidth;
    auto page = [&](bool refusals) {
        Job job;
        EXPECT_EQ(job.initJob(settings), OUT_OK);
        EXPECT_EQ(job.initPage(settings), OUT_OK);
        EXPECT_EQ(job.produce(0, inked), OUT_OK);
        EXPECT_EQ(job.produce(1, blank), OUT_OK);
        if (refusals) {
            RasterLineSet lineSet{};
            lineSet.lineNumber = 2;
            ChunkList* list = nullptr;
            EXPECT_EQ(OutputProduceThree(job.handle(), &lineSet, nullptr), OUT_ERR_UNSUPPORTED);
            EXPECT_EQ(OutputProduceThree(job.handle(), nullptr, &list), OUT_ERR_UNSUPPORTED);
            EXPECT_EQ(OutputCompleteThree(job.handle()), OUT_ERR_SEQUENCE);
            EXPECT_EQ(OutputProduceThree(job.handle(), &lineSet, &list), OUT_OK);
            ChunkList* second = nullptr;
            lineSet.lineNumber = 3;
            EXPECT_EQ(OutputProduceThree(job.handle(), &lineSet, &second), OUT_ERR_SEQUENCE);
            EXPECT_EQ(second, nullptr);
            EXPECT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
        }
        EXPECT_EQ(job.produce(4, blank), OUT_OK);
        EXPECT_EQ(job.produce(5, inked), OUT_OK);
        EXPECT_EQ(job.flush(), OUT_OK);
        return job.stream();
    };
    EXPECT_EQ(hex(page(true)), hex(page(false)));
}

}  // namespace
}  // namespace inkband::test
