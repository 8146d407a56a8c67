// Three-level pixels packed five to a byte, in place.
#include "coding/ternary.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "coding/byteMatch.h"

namespace inkband {
namespace {

using test::Bytes;
using test::bytesMatch;

TEST(TernaryPackTable, ListedEntries) {
    const struct {
        int index;
        int value;
    } entries[] = {{0x000, 0},   {0x001, 1},   {0x002, 2},   {0x003, 0}, {0x004, 3}, {0x100, 81}, {0x155, 121},
                   {0x200, 162}, {0x2A9, 241}, {0x2AA, 242}, {0x300, 0}, {0x3FF, 0}, {0x0C0, 0},  {0x2A8, 240}};
    for (const auto& e : entries) EXPECT_EQ(TernaryPackTable[e.index], e.value) << "index " << e.index;
    static_assert(TernaryPackTable[0x2AA] == 242, "the table is built at compile time");
}

// The line packed into a fresh buffer unit by unit: groups of five units
// from unit 0, the last group completed with zeros.
Bytes packedSlowly(const Bytes& line) {
    const int units = 4 * static_cast<int>(line.size());
    Bytes packed;
    for (int g = 0; g < units; g += 5) {
        int value = 0;
        bool level = true;
        for (int k = g; k < g + 5; ++k) {
            const int unit = k < units ? (line[k / 4] >> (6 - 2 * (k % 4))) & 3 : 0;
            if (unit == 3) level = false;
            value = value * 3 + unit;
        }
        packed.push_back(level ? static_cast<uint8_t>(value) : 0);
    }
    return packed;
}

// Packs a copy of `line` held in a heap block of exactly its length, so
// that a read or write past it shows under the sanitizers; returns the
// whole buffer after the call.
Bytes packInPlace(const Bytes& line, uint16_t& packedLength) {
    auto buffer = std::make_unique<uint8_t[]>(line.empty() ? 1 : line.size());
    std::copy(line.begin(), line.end(), buffer.get());
    packedLength = packTernaryPixels(buffer.get(), static_cast<uint16_t>(line.size()));
    return Bytes(buffer.get(), buffer.get() + line.size());
}

TEST(TernaryPack, WorkedExamples) {
    const struct {
        Bytes line;
        Bytes packed;
    } cases[] = {
        {{0x40}, {0x51}},
        {{0x6C}, {0x00}},
        {{0x90, 0x00}, {0xBD, 0x00}},
        {{0x24, 0x18}, {0x3F, 0x87}},
        {{0xA5, 0xA5, 0xA5}, {0xE6, 0xCE, 0x6C}},
        {{0x55, 0x55, 0x55, 0x55, 0x55}, {0x79, 0x79, 0x79, 0x79}},
        {{0x80, 0x00, 0x00, 0x00, 0x02}, {0xA2, 0x00, 0x00, 0x02}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x00, 0xA2}},  // unit 15 alone: 81 times it
        {{0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x51}},
        {{0x9B, 0x00}, {0x00, 0x00}},  // a 3 among inked units
    };
    for (const auto& c : cases) {
        uint16_t m = 0;
        const Bytes after = packInPlace(c.line, m);
        EXPECT_TRUE(bytesMatch(c.packed, after.data(), m))
            << "line of " << c.line.size() << " bytes starting " << test::hexByte(c.line[0]);
    }
}

TEST(TernaryPack, EmptyLineWritesNothing) {
    uint8_t byte = 0x5A;
    EXPECT_EQ(packTernaryPixels(&byte, 0), 0);
    EXPECT_EQ(byte, 0x5A);
}

// Random lines of every length up to 64 and some long ones: the packed
// bytes match the unit-by-unit packing, their number is ceil(4L / 5), and
// the bytes after them keep their contents.
TEST(TernaryPack, InPlaceMatchesUnitByUnitPacking) {
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        const size_t length = round < 320 ? round % 64 + 1 : 1000 + rng() % 7000;
        Bytes line(length);
        for (uint8_t& v : line) v = static_cast<uint8_t>(rng());
        if (round % 2 == 0)  // mostly levels, few 3s
            for (uint8_t& v : line)
                for (int k = 0; k < 8; k += 2)
                    if (((v >> k) & 3) == 3 && rng() % 8 != 0) v = static_cast<uint8_t>(v & ~(1 << k));
        SCOPED_TRACE(testing::Message() << "round " << round << ", length " << length);
        uint16_t m = 0;
        const Bytes after = packInPlace(line, m);
        ASSERT_EQ(m, (4 * length + 4) / 5);
        ASSERT_TRUE(bytesMatch(packedSlowly(line), after.data(), m));
        ASSERT_TRUE(bytesMatch(Bytes(line.begin() + m, line.end()), after.data() + m, length - m))
            << "bytes after the packed line changed";
    }
}

}  // namespace
}  // namespace inkband
