// Lines coded by the extent scan and the line coder, read back by the
// stream reader's record decoder.
#ifdef INKBAND_HAVE_READER

#include <gtest/gtest.h>

#include <random>

#include "coding/byteMatch.h"
#include "coding/extent.h"
#include "coding/runLength.h"
#include "inkband/facts/commands.h"
#include "inkband/reader.h"
#include "stream/rasterBlock.h"

namespace inkband {
namespace {

using test::Bytes;
using test::bytesMatch;

// A random line built from runs whose lengths sit at the coder's limits:
// 1 to 3, 127 to 130, 255 to 258, and literals of 125 to 129 single bytes
// followed by a pair; values favour 00 and 80.
Bytes randomLine(std::mt19937& rng, size_t maxBytes) {
    static constexpr int kRunLengths[] = {1, 1, 1, 2, 2, 3, 4, 127, 128, 129, 130, 255, 256, 257, 258};
    auto value = [&]() -> uint8_t {
        switch (rng() % 6) {
            case 0: return 0x00;
            case 1: return 0x80;
            default: return static_cast<uint8_t>(rng());
        }
    };
    Bytes line;
    static constexpr int kLeading[] = {0, 0, 1, 2, 127, 128, 129, 130, 255, 256, 257, 258};
    line.insert(line.end(), kLeading[rng() % std::size(kLeading)], 0x00);
    const size_t target = 1 + rng() % maxBytes;
    while (line.size() < target) {
        if (rng() % 10 == 0) {
            // A literal at its limits: distinct singles, then a pair.
            const int singles = 125 + static_cast<int>(rng() % 5);
            uint8_t v = value();
            for (int k = 0; k < singles; ++k) line.push_back(v = static_cast<uint8_t>(v + 1 + rng() % 200));
            const uint8_t pair = static_cast<uint8_t>(v + 1);
            line.insert(line.end(), 2, pair);
        } else {
            line.insert(line.end(), kRunLengths[rng() % std::size(kRunLengths)], value());
        }
    }
    return line;
}

// Bands of 16 lines coded into one raster block each, then decoded record
// by record from the block's data; every record gives back bytes
// 0..lastByte of its line, and the block length counts exactly the records.
TEST(CodingRoundTrip, RandomLinesThroughReaderDecoder) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Bytes> lines;
        Bytes block(kBlockHeaderSize, 0);
        block[0] = 0x1B;
        block[1] = 0x28;
        block[2] = 0x46;
        block.resize(kBlockCapacity);
        BufferNode node{block.data(), nullptr, block.data() + kBlockHeaderSize, kBlockCapacity, 0};
        std::vector<int32_t> lastBytes;
        for (int n = 0; n < 16; ++n) {
            Bytes line = randomLine(rng, seed % 4 == 0 ? 3800 : 600);
            if (line.size() > 3869) line.resize(3869);  // a band's records fit its block
            const LineView view{line.data(), static_cast<uint16_t>(line.size() * 4), 0, 0};
            LineState state{};
            state.status = findInkedBytes(view, 2, state.firstByte, state.lastByte);
            appendLineRecord(state, node, line.data());
            lastBytes.push_back(state.status == OUT_LINE_BLANK ? -1 : state.lastByte);
            lines.push_back(std::move(line));
        }
        const size_t dataLength = static_cast<size_t>(node.cur - block.data()) - kBlockHeaderSize;
        ASSERT_EQ(blockLength(node), dataLength) << "seed " << seed;

        const std::span<const uint8_t> data(block.data() + kBlockHeaderSize, dataLength);
        size_t pos = 0;
        for (int n = 0; n < 16; ++n) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", line " << n);
            std::vector<uint8_t> decoded;
            std::string error;
            ASSERT_TRUE(reader::decodeLineRecord(data, pos, decoded, &error)) << error;
            const Bytes expected(lines[n].begin(), lines[n].begin() + (lastBytes[n] + 1));
            ASSERT_TRUE(bytesMatch(expected, decoded));
        }
        EXPECT_EQ(pos, dataLength) << "seed " << seed;
    }
}

}  // namespace
}  // namespace inkband

#endif  // INKBAND_HAVE_READER
