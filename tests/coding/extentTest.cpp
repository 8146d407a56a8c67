// Ink extent of a plane line: whole bytes, inked pixels of a span, and the
// masked edge bytes of the inked range.
#include "coding/extent.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "coding/byteMatch.h"
#include "support/reference/reference.h"

namespace inkband {
namespace {

using test::Bytes;
using test::hexByte;

// One call of maskSpanEdges. The expected outStart is the first inked byte. When rightEdge is
// nonzero it belongs to byte outStart + outCount + 1; when it is 00, the inked range ends at byte
// outStart + outCount.
struct MaskCase {
    int16_t bitsPerPixel;
    Bytes line;
    int16_t start, count;  // pixels
    int16_t status;
    int16_t outStart, outCount;  // bytes
    uint8_t leftEdge, rightEdge;
};

TEST(ExtentMaskSpanEdges, WorkedExamples) {
    // In the first case pixels 1..9 at 2 bits cover bytes 0..2: byte 0 keeps pixels 1..3 (3F),
    // byte 2 keeps pixels 8 and 9 (F0), and one byte lies between them. In the fourth, pixels 3..5
    // at 4 bits end on a byte boundary, so byte 2 needs no masking: the right edge is 00 and the
    // count of 1 leads to byte 2. The last refusal has 30000 + 2768 = 32768, one more than int16_t
    // holds.
    const MaskCase cases[] = {
        {2, {0xFF, 0xFF, 0xFF}, 1, 9, OUT_OK, 0, 1, 0x3F, 0xF0},
        {2, {0xFF, 0xFF, 0xFF}, 1, 2, OUT_OK, 0, 0, 0x3C, 0x00},
        {2, {0x0F, 0x00, 0xF0}, 0, 12, OUT_OK, 0, 1, 0x0F, 0xF0},
        {4, {0x12, 0x34, 0x56, 0x78}, 3, 3, OUT_OK, 1, 1, 0x04, 0x00},
        {1, {0x12, 0x34, 0x56, 0x78}, 5, 20, OUT_OK, 0, 1, 0x02, 0x56},
        {1, {0x80, 0x00, 0x00, 0x01}, 0, 32, OUT_OK, 0, 3, 0x80, 0x00},
        {1, {0x80, 0x00, 0x00, 0x01}, 1, 30, OUT_OK, 0, 0, 0x00, 0x00},
        {8, {0x00, 0x07, 0x00, 0x09, 0x00}, 0, 5, OUT_OK, 1, 2, 0x07, 0x00},
        {2, {0x00, 0x00}, 0, 8, OUT_OK, 0, 0, 0x00, 0x00},
        {1, {0x01, 0x80}, 7, 2, OUT_OK, 0, 0, 0x01, 0x80},
        {4, {0xAB}, 0, 0, OUT_OK, 0, 0, 0x00, 0x00},
        // Refusals leave start and count as they were.
        {3, {0xAB}, 0, 2, OUT_ERR_GENERAL, 0, 2, 0x00, 0x00},
        {0, {0xAB}, 0, 2, OUT_ERR_GENERAL, 0, 2, 0x00, 0x00},
        {16, {0xAB}, 0, 2, OUT_ERR_GENERAL, 0, 2, 0x00, 0x00},
        {2, {0xAB}, -1, 2, OUT_ERR_GENERAL, -1, 2, 0x00, 0x00},
        {2, {0xAB}, 0, -1, OUT_ERR_GENERAL, 0, -1, 0x00, 0x00},
        {2, {0xAB}, 30000, 2768, OUT_ERR_GENERAL, 30000, 2768, 0x00, 0x00},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "b " << c.bitsPerPixel << ", start " << c.start << ", count " << c.count);
        int16_t start = c.start, count = c.count;
        // The 5A filler shows that both edges are written on every path here: the refused cases
        // expect 00, not the filler.
        uint8_t edges[2] = {0x5A, 0x5A};
        EXPECT_EQ(maskSpanEdges(c.line.data(), c.bitsPerPixel, &start, &count, edges), c.status);
        EXPECT_EQ(start, c.outStart);
        EXPECT_EQ(count, c.outCount);
        EXPECT_EQ(hexByte(edges[0]), hexByte(c.leftEdge));
        EXPECT_EQ(hexByte(edges[1]), hexByte(c.rightEdge));
    }
}

TEST(ExtentMaskSpanEdges, NullArgumentsWriteNothing) {
    const uint8_t line[] = {0xFF};
    // The span is valid for the one-byte line (four 2-bit pixels), so the null pointer is the only
    // reason for each refusal. Unlike the refusals above, these leave the edges untouched too.
    int16_t start = 0, count = 4;
    uint8_t edges[2] = {0x5A, 0x5A};
    EXPECT_EQ(maskSpanEdges(nullptr, 2, &start, &count, edges), OUT_ERR_GENERAL);
    EXPECT_EQ(maskSpanEdges(line, 2, nullptr, &count, edges), OUT_ERR_GENERAL);
    EXPECT_EQ(maskSpanEdges(line, 2, &start, nullptr, edges), OUT_ERR_GENERAL);
    EXPECT_EQ(maskSpanEdges(line, 2, &start, &count, nullptr), OUT_ERR_GENERAL);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(edges[0], 0x5A);
    EXPECT_EQ(edges[1], 0x5A);
}

// Pixel j of a line, the slow way.
int pixel(const Bytes& line, int j, int b) {
    const int ppb = 8 / b;
    // Pixel 0 sits in the high bits. For b = 2 and j = 1 the shift is 8 - 2 * 2 = 4, which brings
    // bits 5..4 down to the mask 3.
    return (line[j / ppb] >> (8 - (j % ppb + 1) * b)) & ((1 << b) - 1);
}

// Against a pixel-by-pixel scan, over random sparse lines and spans; each
// line is its own allocation of exactly the bytes the span covers, so a
// read beyond them shows under the sanitizers.
TEST(ExtentMaskSpanEdges, AgreesWithPixelScan) {
    // The fixed seed gives the same lines and spans on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(7);
    for (int b : {1, 2, 4, 8}) {
        const int ppb = 8 / b;
        for (int round = 0; round < 3000; ++round) {
            const int start = static_cast<int>(rng() % 40);
            const int count = static_cast<int>(rng() % 60);
            // Counted from byte 0 of the line, not from the span's start, and rounded up: start 5,
            // count 3 at 2 bits gives (8 + 3) / 4 = 2 bytes.
            const int bytes = (start + count + ppb - 1) / ppb;
            Bytes line(bytes);
            // Density 0 leaves the whole line zero, so blank spans come up regularly; density 3
            // fills about three bytes in eight.
            const unsigned density = rng() % 4;
            for (uint8_t& v : line) v = (rng() % 8 < density) ? static_cast<uint8_t>(rng()) : 0;

            int first = -1, last = -1;
            for (int j = start; j < start + count; ++j) {
                if (pixel(line, j, b) == 0) continue;
                if (first < 0) first = j;
                last = j;
            }
            SCOPED_TRACE(testing::Message() << "b " << b << ", round " << round);

            auto exact = std::make_unique<uint8_t[]>(bytes > 0 ? bytes : 1);
            std::copy(line.begin(), line.end(), exact.get());
            int16_t s = static_cast<int16_t>(start), n = static_cast<int16_t>(count);
            ASSERT_EQ(findInkedPixels(exact.get(), static_cast<int16_t>(b), s, n), OUT_OK);
            // For a blank span findInkedPixels keeps the start and sets only the count to 0,
            // whereas maskSpanEdges below sets both to 0.
            if (first < 0) {
                ASSERT_EQ(s, start);
                ASSERT_EQ(n, 0);
            } else {
                ASSERT_EQ(s, first);
                ASSERT_EQ(n, last + 1 - first);
            }

            // findInkedPixels has narrowed s and n in place, so the full span is restored before
            // the second function is tried.
            s = static_cast<int16_t>(start);
            n = static_cast<int16_t>(count);
            uint8_t edges[2];
            ASSERT_EQ(maskSpanEdges(exact.get(), static_cast<int16_t>(b), &s, &n, edges), OUT_OK);
            if (first < 0) {
                ASSERT_EQ(s, 0);
                ASSERT_EQ(n, 0);
                ASSERT_EQ(edges[0], 0);
                ASSERT_EQ(edges[1], 0);
                continue;
            }
            // After the write-back, pixels first..last are as they were and
            // the other pixels of bytes first / ppb .. last / ppb are clear.
            Bytes masked = line;
            // A zero edge means there is nothing to write back. Without the test on edges[1], byte
            // s + n + 1 could lie past the end of the line or lose ink that belongs there.
            if (edges[0] != 0) masked[s] = edges[0];
            if (edges[1] != 0) masked[s + n + 1] = edges[1];
            ASSERT_NE(edges[0], 0);
            ASSERT_EQ(s, first / ppb);
            const int lastInkedByte = last / ppb;
            // Runs over whole bytes, because the random line may have ink beside the span in the
            // edge bytes, and that ink must be gone after masking.
            for (int j = (first / ppb) * ppb; j < (lastInkedByte + 1) * ppb; ++j) {
                const int expected = (j >= first && j <= last) ? pixel(line, j, b) : 0;
                ASSERT_EQ(pixel(masked, j, b), expected) << "pixel " << j;
            }
            ASSERT_TRUE(lastInkedByte == s + n || lastInkedByte == s + n + 1);
            // The right edge is nonzero exactly when the last inked byte is a separate byte that
            // had to be masked. Pixels 1..9 at 2 bits give s = 0, n = 1 and last byte 2 = s + n +
            // 1, hence an edge.
            ASSERT_EQ(edges[1] != 0, lastInkedByte == s + n + 1 && lastInkedByte != s);
        }
    }
}

// One call of findInkedBytes. The span runs from pixel leftSkip up to width - rightSkip,
// exclusive; a byte holds 1 << pixelShift pixels, and firstByte and lastByte are both inclusive.
struct BytesCase {
    const char* name;
    Bytes line;
    uint16_t width, leftSkip, rightSkip;
    int16_t pixelShift;
    int16_t status;
    int32_t firstByte, lastByte;
};

TEST(ExtentFindInkedBytes, WorkedExamples) {
    const Bytes line = {0x00, 0x05, 0x00, 0x07, 0x00};
    // Bytes are tested whole. "span 4..7" covers bytes 2..3, and byte 2 is 00, so the result is
    // 3..3. In "partial first byte counts" the only ink is pixel 0, left of the span, yet byte 0
    // is reported because the span touches it.
    const BytesCase cases[] = {
        {"whole line", line, 10, 0, 0, 1, OUT_LINE_INKED, 1, 3},
        {"span 4..7", line, 10, 4, 2, 1, OUT_LINE_INKED, 3, 3},
        {"empty span", line, 10, 10, 0, 1, OUT_LINE_BLANK, 0, 0},
        {"partial first byte counts", {0x50, 0x00}, 4, 1, 0, 1, OUT_LINE_INKED, 0, 0},
        {"ink outside span in a partial byte", {0x00, 0x01}, 16, 0, 7, 3, OUT_LINE_INKED, 1, 1},
        {"all zero span", {0x00, 0x00, 0x00}, 12, 2, 0, 2, OUT_LINE_BLANK, 0, 0},
        {"ink only in bytes outside span", {0x11, 0x00, 0x11}, 6, 2, 2, 1, OUT_LINE_BLANK, 0, 0},
        {"span ends before it starts", {0x11, 0x11, 0x11}, 6, 5, 3, 1, OUT_LINE_BLANK, 0, 0},
        {"single inked pixel", {0x00, 0x00, 0x04, 0x00}, 32, 0, 0, 3, OUT_LINE_INKED, 2, 2},
        {"eight-bit pixels", {0x00, 0x01, 0x02, 0x00}, 4, 0, 0, 0, OUT_LINE_INKED, 1, 2},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = c.line;
        const LineView view{data.data(), c.width, c.leftSkip, c.rightSkip};
        // The -7 filler shows that a blank result also writes both positions, as 0.
        int32_t first = -7, last = -7;
        EXPECT_EQ(findInkedBytes(view, c.pixelShift, first, last), c.status);
        EXPECT_EQ(first, c.firstByte);
        EXPECT_EQ(last, c.lastByte);
    }
}

TEST(ExtentFindInkedBytes, BlankWithoutReadingAnyByte) {
    int32_t first = -7, last = -7;
    // The span itself is 100 pixels wide, so only the null data pointer makes this line blank.
    const LineView missing{nullptr, 100, 0, 0};
    EXPECT_EQ(findInkedBytes(missing, 1, first, last), OUT_LINE_BLANK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);

    // The data pointer points one past a heap block: any read is out of
    // bounds under the sanitizers.
    auto block = std::make_unique<uint8_t[]>(1);
    const LineView emptySpan{block.get() + 1, 64, 64, 0};
    first = last = -7;
    EXPECT_EQ(findInkedBytes(emptySpan, 2, first, last), OUT_LINE_BLANK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

// Beyond 32767 pixels the signed positions go negative; such a span reads
// nothing before the line.
TEST(ExtentFindInkedBytes, SpanStartingBeyondSignedRangeIsBlank) {
    Bytes data(600, 0xFF);
    // The span starts at 33000 and ends at 40000 - 39000 = 1000, so it is empty. As int16_t the
    // start would be 33000 - 65536 = -32536, which lies below 1000 and would look like a span
    // beginning before the line. The data is all FF, so a scan of any of its bytes would report
    // ink.
    const LineView view{data.data(), 40000, 33000, 39000};
    int32_t first = -7, last = -7;
    EXPECT_EQ(findInkedBytes(view, 1, first, last), OUT_LINE_BLANK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

}  // namespace
}  // namespace inkband
