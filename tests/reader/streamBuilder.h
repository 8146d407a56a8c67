// Building printer streams by hand for the reader's tests.

#ifndef INKBAND_TESTS_READER_STREAM_BUILDER_H
#define INKBAND_TESTS_READER_STREAM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::reader::test {

using Bytes = std::vector<std::uint8_t>;

// Bytes written as hex text: "1B 28 46 00 00". Spaces are ignored.
Bytes hex(std::string_view text);
// n copies of v.
Bytes rep(std::size_t n, std::uint8_t v);
// The parts, one after the other.
Bytes cat(std::initializer_list<Bytes> parts);

// An ESC ( command: 1B 28 letter, the parameter length little-endian, the parameters.
Bytes esc(std::uint8_t letter, const Bytes& params);
// ESC ( I and ESC ( J: the page header for bands of `bandHeight` lines.
Bytes pageHeader(std::uint8_t bandHeight);
Bytes inkSet(const Bytes& ids);
// A raster block holding `records`, one after the other.
Bytes block(const std::vector<Bytes>& records);
// A raster block of `count` blank records 00 80.
Bytes blankBlock(std::size_t count);
inline Bytes emptyBlock() { return hex("1B 28 46 00 00"); }
Bytes skip(std::uint16_t bands);
inline Bytes formFeed() { return {0x0C}; }

// "" when `expected` and `actual` are equal, else the first differing byte,
// its offset and both lengths.
std::string firstDifference(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual);

// "XX XX ..." for messages.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace inkband::reader::test

#endif
