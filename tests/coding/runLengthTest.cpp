// The line record and its run-length code: exact bytes, the block length
// field and the worst-case record size.
#include "coding/runLength.h"

#include <gtest/gtest.h>

#include <random>

#include "coding/byteMatch.h"
#include "coding/extent.h"
#include "inkband/facts/commands.h"
#include "stream/rasterBlock.h"

namespace inkband {
namespace {

using test::Bytes;
using test::bytesMatch;
using test::cat;
using test::distinct;
using test::repeat;

constexpr uint8_t kGuard = 0xCD;

// A raster block buffer: the empty block header, then guard bytes.
struct Block {
    explicit Block(size_t room = 70000) : bytes(kBlockHeaderSize + room, kGuard) {
        const uint8_t header[] = {0x1B, 0x28, 0x46, 0x00, 0x00};
        std::copy(std::begin(header), std::end(header), bytes.begin());
        node =
            BufferNode{bytes.data(), nullptr, bytes.data() + kBlockHeaderSize, static_cast<int32_t>(bytes.size()), 0};
    }
    size_t filled() const { return static_cast<size_t>(node.cur - bytes.data()) - kBlockHeaderSize; }
    Bytes records() const { return Bytes(bytes.begin() + kBlockHeaderSize, bytes.begin() + (node.cur - bytes.data())); }
    // No byte written past `from`: the coder may use the room that a
    // record reserves past its last byte, never more.
    bool guardIntact(const uint8_t* from) const {
        for (const uint8_t* p = from; p < bytes.data() + bytes.size(); ++p)
            if (*p != kGuard) return false;
        return true;
    }

    Bytes bytes;
    BufferNode node{};
};

// The record of a line whose bytes 0..lastByte are `line`; bytes before
// firstByte are overwritten with junk first, since they must go out as
// zeros whatever they hold. An empty line is a blank one.
Bytes recordOf(Bytes line, int32_t firstByte) {
    Block block;
    LineState state{};
    if (line.empty()) {
        state.status = OUT_LINE_BLANK;
    } else {
        for (int32_t i = 0; i < firstByte; ++i) line[i] = 0x77;
        state.status = OUT_LINE_INKED;
        state.firstByte = firstByte;
        state.lastByte = static_cast<int32_t>(line.size()) - 1;
    }
    const uint8_t* recordStart = block.node.cur;
    appendLineRecord(state, block.node, line.data());
    EXPECT_EQ(blockLength(block.node), block.filled()) << "block length field";
    EXPECT_TRUE(block.guardIntact(recordStart + maxLineRecordSize(static_cast<int32_t>(line.size()))))
        << "bytes written past the worst-case record";
    return block.records();
}

Bytes coded(const Bytes& in) {
    Bytes out(2 * in.size() + 16, kGuard);
    const uint16_t n = encodeRunLength(out.data(), in.data(), static_cast<uint16_t>(in.size()));
    for (size_t i = static_cast<size_t>(maxCodedSize(static_cast<int32_t>(in.size()))); i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "written past the room, at " << i;
    out.resize(n);
    return out;
}

struct RecordCase {
    const char* name;
    Bytes line;  // bytes 0..lastByte; empty for a blank line
    int32_t firstByte;
    Bytes record;
};

TEST(RunLengthRecord, WorkedExamples) {
    const RecordCase cases[] = {
        {"blank", {}, 0, {0x00, 0x80}},
        {"ink in byte 0 only", {0x5A}, 0, {0x00, 0x00, 0x5A, 0x80}},
        {"one leading zero", {0x00, 0x5A}, 1, {0x00, 0x00, 0x00, 0x00, 0x5A, 0x80}},
        {"pair joins literal, then repeat",
         {0x12, 0x34, 0x34, 0x56, 0x56, 0x56, 0x56},
         0,
         {0x00, 0x02, 0x12, 0x34, 0x34, 0xFD, 0x56, 0x80}},
        {"zero run, repeat, literal",
         {0x00, 0x00, 0x00, 0x07, 0x07, 0x07, 0x09},
         3,
         {0x00, 0xFE, 0x00, 0xFE, 0x07, 0x00, 0x09, 0x80}},
        {"leading pair is a repeat", {0xAA, 0xAA, 0xBB}, 0, {0x00, 0xFF, 0xAA, 0x00, 0xBB, 0x80}},
        {"triple closes literal",
         {0x01, 0x02, 0x03, 0x04, 0x04, 0x04, 0x05, 0x06},
         0,
         {0x00, 0x02, 0x01, 0x02, 0x03, 0xFE, 0x04, 0x01, 0x05, 0x06, 0x80}},
        {"pairs inside one literal",
         {0x01, 0x02, 0x02, 0x03, 0x04, 0x04, 0x05},
         0,
         {0x00, 0x06, 0x01, 0x02, 0x02, 0x03, 0x04, 0x04, 0x05, 0x80}},
        {"300 equal bytes", repeat(300, 0xAA), 0, {0x00, 0x81, 0xAA, 0x81, 0xAA, 0xD5, 0xAA, 0x80}},
        {"129 equal bytes, then two",
         cat({repeat(129, 0xAA), {0xBB, 0xCC}}),
         0,
         {0x00, 0x81, 0xAA, 0x02, 0xAA, 0xBB, 0xCC, 0x80}},
        {"257 equal bytes", repeat(257, 0xAA), 0, {0x00, 0x81, 0xAA, 0x81, 0xAA, 0x00, 0xAA, 0x80}},
        {"128 leading zeros", cat({repeat(128, 0x00), {0x5A}}), 128, {0x00, 0x81, 0x00, 0x00, 0x5A, 0x80}},
        {"130 leading zeros", cat({repeat(130, 0x00), {0x01}}), 130, {0x00, 0x81, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x80}},
        {"bytes of value 80 are data",
         {0x80, 0x80, 0x80, 0x80, 0x01, 0x80},
         0,
         {0x00, 0xFD, 0x80, 0x01, 0x01, 0x80, 0x80}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(bytesMatch(c.record, recordOf(c.line, c.firstByte)));
    }
}

struct SpanCase {
    const char* name;
    Bytes span;
    Bytes code;
};

TEST(RunLengthSpan, RunsAndLiteralLimits) {
    const Bytes d125 = distinct(125), d126 = distinct(126), d127 = distinct(127), d128 = distinct(128),
                d129 = distinct(129);
    const Bytes ee = {0xEE, 0xEE};
    const SpanCase cases[] = {
        {"empty", {}, {}},
        {"run of 2", repeat(2, 0x42), {0xFF, 0x42}},
        {"run of 3", repeat(3, 0x42), {0xFE, 0x42}},
        {"run of 128", repeat(128, 0x42), {0x81, 0x42}},
        {"run of 129", repeat(129, 0x42), {0x81, 0x42, 0x00, 0x42}},
        {"run of 130", repeat(130, 0x42), {0x81, 0x42, 0xFF, 0x42}},
        {"run of 256", repeat(256, 0x42), {0x81, 0x42, 0x81, 0x42}},
        {"run of 257", repeat(257, 0x42), {0x81, 0x42, 0x81, 0x42, 0x00, 0x42}},
        {"pair after single joins it", {0x01, 0x42, 0x42}, {0x02, 0x01, 0x42, 0x42}},
        {"single after repeat opens a literal", {0x42, 0x42, 0x42, 0x07, 0x08}, {0xFE, 0x42, 0x01, 0x07, 0x08}},
        {"pair after 129-run joins its literal", cat({repeat(129, 0x42), ee}), {0x81, 0x42, 0x02, 0x42, 0xEE, 0xEE}},
        {"128 singles", d128, cat({{0x7F}, d128})},
        {"129 singles", d129, cat({{0x7F}, d128, {0x00, d129[128]}})},
        {"125 singles and a pair", cat({d125, ee}), cat({{0x7E}, d125, ee})},
        {"single fills literal after pair", cat({d125, ee, {0x33, 0x44}}), cat({{0x7F}, d125, ee, {0x33, 0x00, 0x44}})},
        {"pair after 126", cat({d126, ee}), cat({{0x7D}, d126, {0x01}, ee})},
        {"pair after 127", cat({d127, ee}), cat({{0x7E}, d127, {0x01}, ee})},
        {"pair after full literal is a repeat", cat({d128, ee}), cat({{0x7F}, d128, {0xFF, 0xEE}})},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(bytesMatch(c.code, coded(c.span)));
    }
}

// Through pairs alone a literal grows 1, 3, ..., 127 bytes; the next pair
// starts a literal of its own.
TEST(RunLengthSpan, PairsStopLiteralAt127) {
    Bytes span = {0x01};
    for (int k = 0; k < 64; ++k) span.insert(span.end(), 2, static_cast<uint8_t>(0x10 + k % 2));
    Bytes code = cat({{0x7E}, Bytes(span.begin(), span.begin() + 127), {0x01, 0x11, 0x11}});
    EXPECT_TRUE(bytesMatch(code, coded(span)));
}

TEST(RunLengthZeroRun, LengthsAroundRepeatLimit) {
    const struct {
        int16_t length;
        Bytes code;
    } cases[] = {
        {1, {0x00, 0x00}},
        {2, {0xFF, 0x00}},
        {128, {0x81, 0x00}},
        {129, {0x81, 0x00, 0x00, 0x00}},
        {256, {0x81, 0x00, 0x81, 0x00}},
        {300, {0x81, 0x00, 0x81, 0x00, 0xD5, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes out(16, kGuard);
        const uint16_t n = encodeZeroRun(out.data(), c.length);
        EXPECT_TRUE(bytesMatch(c.code, out.data(), n));
        EXPECT_EQ(out[n], kGuard);
    }
    Bytes out(600, kGuard);
    const uint16_t n = encodeZeroRun(out.data(), 32767);
    ASSERT_EQ(n, 2 * 256);
    EXPECT_TRUE(bytesMatch(Bytes{0x82, 0x00}, out.data() + n - 2, 2)) << "last piece of 127 zeros";
}

TEST(RunLengthRecord, RecordsFollowEachOtherAndLengthCarries) {
    Block block;
    block.node.start[3] = 0xFF;  // length 00FF so far
    LineState inked{};
    inked.status = OUT_LINE_INKED;
    const uint8_t line[] = {0x5A};
    appendLineRecord(inked, block.node, line);
    EXPECT_EQ(block.node.start[3], 0x03);
    EXPECT_EQ(block.node.start[4], 0x01);

    LineState blank{};
    blank.status = OUT_LINE_BLANK;
    appendLineRecord(blank, block.node, nullptr);
    appendBlankRecord(block.node);
    EXPECT_EQ(blockLength(block.node), 0x107u);
    EXPECT_TRUE(bytesMatch(Bytes{0x00, 0x00, 0x5A, 0x80, 0x00, 0x80, 0x00, 0x80}, block.records()));
    EXPECT_TRUE(block.guardIntact(block.node.cur));
}

// Line contents chosen to cost the coder as much as possible; no byte is 0
// and neighbouring runs differ.
Bytes adversarialLine(int pattern, int32_t bytes, std::mt19937& rng) {
    Bytes line(bytes);
    int32_t i = 0;
    uint8_t v = 1;
    auto put = [&](int32_t n) {
        v = static_cast<uint8_t>(v == 0xFF ? 1 : v + 1);
        for (int32_t k = 0; k < n && i < bytes; ++k) line[i++] = v;
    };
    switch (pattern) {
        case 0:  // all distinct
            while (i < bytes) put(1);
            break;
        case 1:  // a a b a a b ...
            while (i < bytes) {
                put(2);
                put(1);
            }
            break;
        case 2:  // every literal 126 bytes: 126 singles, then a pair and 124 singles
            for (int k = 0; k < 126; ++k) put(1);
            while (i < bytes) {
                put(2);
                for (int k = 0; k < 124; ++k) put(1);
            }
            break;
        case 3:  // 125 singles, then pairs
            while (i < bytes) {
                for (int k = 0; k < 125; ++k) put(1);
                put(2);
                put(2);
            }
            break;
        case 4:  // single, then pairs: literals of 127
            put(1);
            while (i < bytes) put(2);
            break;
        case 5:  // runs of 129: 128-repeat, then a one-byte literal each
            while (i < bytes) put(129);
            break;
        default: {  // random mix of singles, pairs and triples
            std::uniform_int_distribution<int> length(1, 3);
            while (i < bytes) put(length(rng));
        }
    }
    return line;
}

constexpr int kPatterns = 9;

// The record of bytes 0..bytes-1 of `line`, written into a block with room
// for exactly the worst-case record, so that a longer record is also an
// out-of-bounds write under the sanitizers.
int32_t boundedRecordSize(const Bytes& line, int32_t bytes, int32_t firstByte) {
    Bytes storage(kBlockHeaderSize + maxLineRecordSize(bytes), 0);
    BufferNode node{storage.data(), nullptr, storage.data() + kBlockHeaderSize, static_cast<int32_t>(storage.size()),
                    0};
    LineState state{};
    state.status = OUT_LINE_INKED;
    state.firstByte = firstByte;
    state.lastByte = bytes - 1;
    appendLineRecord(state, node, line.data());
    return static_cast<int32_t>(node.cur - storage.data()) - kBlockHeaderSize;
}

TEST(RunLengthRecord, NeverExceedsWorstCaseSize) {
    std::mt19937 rng(20240611);
    for (int32_t bytes = 1; bytes <= 4000; bytes += bytes < 1200 ? 1 : 7) {
        const int32_t bound = maxLineRecordSize(bytes);
        for (int pattern = 0; pattern < kPatterns; ++pattern) {
            const Bytes line = adversarialLine(pattern, bytes, rng);
            for (int32_t firstByte : {0, 1, 2, bytes / 2, bytes - 1}) {
                if (firstByte >= bytes) continue;
                ASSERT_LE(boundedRecordSize(line, bytes, firstByte), bound)
                    << "bytes " << bytes << ", pattern " << pattern << ", firstByte " << firstByte;
            }
        }
        // The bound is reached by one leading zero byte (two bytes of zero
        // run) and then literals of 126 bytes each; only where that would
        // leave a last literal of one byte does the byte join the literal
        // before it, one byte short of the bound.
        if (bytes >= 2) {
            Bytes line = cat({{0x00}, adversarialLine(2, bytes - 1, rng)});
            const int32_t reached = bytes > 2 && (bytes - 2) % 126 == 0 ? bound - 1 : bound;
            ASSERT_EQ(boundedRecordSize(line, bytes, 1), reached) << "bytes " << bytes;
        }
    }
}

TEST(RunLengthRecord, WorstCaseSizeOfShortLines) {
    EXPECT_EQ(maxLineRecordSize(0), 2);
    EXPECT_EQ(maxLineRecordSize(1), 4);
    EXPECT_EQ(maxLineRecordSize(127), 131);
    EXPECT_EQ(maxLineRecordSize(128), 133);
    // The widest accepted line: 16 of its records take 62448 of a block's
    // 62459 data bytes; 16 of a line one byte longer would take 62464.
    EXPECT_EQ(maxLineRecordSize(3869), 3903);
    EXPECT_EQ(maxLineRecordSize(3870), 3904);
}

}  // namespace
}  // namespace inkband
