// The run-length code of a line record's bytes.
//
// A line record is 00, a run-length stream of the line's bytes 0..lastByte,
// then 80. Count bytes 00..7F open a literal of k + 1 bytes, 81..FF repeat
// the next byte 257 - k times; 80 is never a count byte and ends the record.
#pragma once

#include <cstdint>

#include "inkband/facts/lineRecord.h"

namespace inkband {

// Largest code of `count` bytes: one count byte for every literal, and
// literals of fewer than 126 bytes only where a run saves more than that.
constexpr int32_t maxCodedSize(int32_t count) { return count + (count + 125) / 126; }

// Codes `count` bytes from `in` at `out`; returns the bytes written, at
// most maxCodedSize(count). `out` has room for maxCodedSize(count) bytes:
// the bytes past the code up to there may be overwritten (a line record
// reserves that much for its coded span, see maxLineRecordSize).
uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count);

// The coder's builds, which write the same bytes: windows of equal-neighbour
// masks walked run by run (every processor), and whole windows coded at once
// with AVX-512 byte compress and expand, taken when the processor has them.
// encodeRunLength uses the widest one the processor runs, chosen on the
// first call; a build that `coderBuildAvailable` denies must not be called.
enum class CoderBuild : int { Windows = 0, Compress = 1 };
bool coderBuildAvailable(CoderBuild build);
CoderBuild coderBuildInUse();
uint16_t encodeRunLengthIn(CoderBuild build, uint8_t* out, const uint8_t* in, uint16_t count);

// Codes `length` zero bytes (1..32767) as runs; returns 2 * ceil(length / 128).
inline uint16_t encodeZeroRun(uint8_t* out, int16_t length) {
    uint8_t* o = out;
    int32_t f = length;
    while (f > 128) {
        *o++ = 0x81;
        *o++ = 0x00;
        f -= 128;
    }
    *o++ = static_cast<uint8_t>(1 - f);  // 00 for one zero, FF..81 for 2..128
    *o++ = 0x00;
    return static_cast<uint16_t>(o - out);
}

}  // namespace inkband
