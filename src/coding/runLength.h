// The line record and its run-length code.
//
// A line record is 00, a run-length stream of the line's bytes 0..lastByte,
// then 80. Count bytes 00..7F open a literal of k + 1 bytes, 81..FF repeat
// the next byte 257 - k times; 80 is never a count byte and ends the record.
#pragma once

#include <cstdint>

#include "context/context.h"
#include "stream/buffers.h"

namespace inkband {

// Largest code of `count` bytes: one count byte for every literal, and
// literals of fewer than 126 bytes only where a run saves more than that.
constexpr int32_t maxCodedSize(int32_t count) { return count + (count + 125) / 126; }

// Codes `count` bytes from `in` at `out`; returns the bytes written, at
// most maxCodedSize(count). `out` has room for maxCodedSize(count) bytes:
// the bytes past the code up to there may be overwritten (a line record
// reserves that much for its coded span, see maxLineRecordSize).
uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count);
// The same code, decided byte by byte: the plain form that encodeRunLength
// is checked against.
uint16_t encodeRunLengthReference(uint8_t* out, const uint8_t* in, uint16_t count);

// Codes `length` zero bytes (1..32767) as runs; returns 2 * ceil(length / 128).
uint16_t encodeZeroRun(uint8_t* out, int16_t length);

// Appends the record of a plane line to the raster block at `node` and adds
// its length to the block's length field. `data` is byte 0 of the line.
void appendLineRecord(const LineState& line, BufferNode& node, const uint8_t* data);

// Appends the blank record 00 80 and adds 2 to the block's length.
inline void appendBlankRecord(BufferNode& node) {
    node.cur[0] = 0x00;
    node.cur[1] = 0x80;
    node.cur += 2;
    addBlockLength(node, 2);
}

// Largest record of a line of `bytes` bytes: 00, the zero run and coded
// span, 80.
constexpr int32_t maxLineRecordSize(int32_t bytes) {
    return bytes <= 0 ? 2 : 3 + bytes + (bytes - 1 + 125) / 126;
}

}  // namespace inkband
