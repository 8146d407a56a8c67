// A band of 16 adversarial lines at the widest line each pixel format
// accepts, through the ABI: pure literals, literals cut just before and
// after 126 bytes by a pair, pairs between singles, runs just over 128.
// Every line must come back from the stream exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "inkband/facts/modeFacts.h"
#include "inkband/output.h"
#include "inkband/reader.h"
#include "support/job.h"

namespace inkband {
namespace {

using test::ByteVector;

// The nonzero bytes whose every pixel is below `levels`.
ByteVector validBytes(int bits, int levels) {
    ByteVector pool;
    for (int v = 1; v < 256; ++v) {
        bool valid = true;
        // Looks at the byte one pixel at a time. With 2 bits and 3 levels, 0x1A holds the pixels
        // 0, 1, 2, 2 and is kept, while 0x1B ends in a 3 and is dropped.
        for (int shift = 0; shift < 8; shift += bits) valid = valid && ((v >> shift) & ((1 << bits) - 1)) < levels;
        if (valid) pool.push_back(static_cast<uint8_t>(v));
    }
    return pool;
}

// Line y of the band: its pattern is y % 4, its phase y / 4.
ByteVector adversarialLine(int y, std::size_t n, const ByteVector& pool) {
    ByteVector line;
    std::size_t next = 0;
    // Takes the next byte of the pool, going round at its end. Neighbouring singles differ as long
    // as the pool holds two values, so no run arises by accident.
    auto single = [&] {
        uint8_t v = pool[next++ % pool.size()];
        if (!line.empty() && v == line.back()) v = pool[next++ % pool.size()];
        line.push_back(v);
    };
    // The count includes the first byte, so repeat(2) is a pair.
    auto repeat = [&](int count) {
        single();
        for (int i = 1; i < count; ++i) line.push_back(line.back());
    };
    while (line.size() < n) {
        switch (y % 4) {
            case 0: single(); break;
            case 1:
                for (int i = 0; i < 124 + y / 4; ++i) single();
                repeat(2);
                break;
            case 2:
                repeat(2);
                single();
                break;
            default:
                repeat(129 + y / 4);
                single();
                break;
        }
    }
    // The loop tests the length only between whole patterns and may overshoot, so this can cut the
    // last pattern short. n must be at least 1, because the last byte is read next.
    line.resize(n);
    if (line.back() == 0) line.back() = pool[0];
    return line;
}

struct Format {
    const char* name;
    test::ModeChoice mode;
};

TEST(WorstCaseBand, SixteenAdversarialLinesAtTheWidestLineComeBackExactly) {
    const Format formats[] = {
        {"1-bit", {0, 0, 0, 2, 2, 15}},
        {"2-bit", {0, 0, 0, 2, 2, 10}},
        {"4-bit", {0, 0, 0, 2, 2, 5}},
        {"eight planes", {51, 0, 0, 1, 0, 0}},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const ModeFacts* mode = findModeFacts(f.mode.settings());
        ASSERT_NE(mode, nullptr);
        const int bits = mode->maxBits;
        // The width comes from the header's macro and is then held against the mode's own limit,
        // so the two cannot drift apart unnoticed.
        const uint16_t width = static_cast<uint16_t>(OUT_MAX_LINE_WIDTH(bits));
        ASSERT_EQ(width, mode->maxWidth);
        const std::size_t bytes = OUT_MAX_LINE_BYTES;
        int levels = 256;
        // One pool serves every plane, so its pixels must be valid for the plane with the fewest
        // levels.
        for (int p = 0; p < mode->inputPlanes; ++p) levels = std::min<int>(levels, mode->planes[p].levels);
        const ByteVector pool = validBytes(bits, levels);

        const JobSettings settings = test::makeSettings(f.mode, width);
        test::Job job;
        ASSERT_EQ(job.initJob(settings), OUT_OK);
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        std::vector<ByteVector> sent;
        for (int y = 0; y < 16; ++y) {
            std::vector<test::PlaneInput> planes(static_cast<std::size_t>(mode->inputPlanes));
            for (auto& plane : planes) {
                plane.bytes = adversarialLine(y, bytes, pool);
                plane.width = width;
            }
            // Every plane carries the same bytes, so one copy is enough. It is taken before the
            // call because produce may write to the caller's line, as the eight-plane separation
            // does.
            sent.push_back(planes[0].bytes);
            ASSERT_EQ(job.produce(y, planes), OUT_OK) << "line " << y;
        }
        ASSERT_EQ(job.flush(), OUT_OK);

        const reader::StreamReport report = reader::readStream(job.stream());
        ASSERT_TRUE(report.ok()) << report.violations.front().message;
        ASSERT_EQ(report.pages.size(), 1u);
        const reader::Page& page = report.pages[0];
        ASSERT_EQ(page.planes.size(), static_cast<std::size_t>(mode->printedPlanes));
        for (const reader::PlanePage& plane : page.planes) {
            // The 16 lines fill a single band, hence one block. The pool has no zero byte, so
            // every line must count as inked.
            EXPECT_EQ(plane.blocks, 1u);
            EXPECT_EQ(plane.inkedLines, 16u) << "plane " << plane.id;
        }
        // The eight-plane lines are level codes, not the input bytes.
        if (isEightPlaneConfig(mode->planeConfig)) continue;
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(test::firstDifference(page.planes[0].line(static_cast<std::size_t>(y), bytes), sent[y]), "")
                << "line " << y;
    }
}

}  // namespace
}  // namespace inkband
