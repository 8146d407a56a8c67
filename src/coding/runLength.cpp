// The line record and its run-length code.
#include "coding/runLength.h"

namespace inkband {

// One forward pass. A run is the byte at the current position and every
// equal byte after it. A single byte opens or joins a literal; a pair joins
// an open literal while it holds at most 125 bytes and is a repeat
// otherwise; three or more equal bytes close the literal and are repeats of
// at most 128. The open literal's count byte is written when the literal
// starts and raised in place as bytes join it.
uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count) {
    uint8_t* o = out;
    uint8_t* literal = nullptr;  // count byte of the open literal
    int32_t pos = 0;
    while (pos < count) {
        const uint8_t v = in[pos];
        int32_t r = 1;
        while (pos + r < count && in[pos + r] == v) ++r;
        pos += r;

        if (literal != nullptr) {
            if (r == 1) {
                ++*literal;
                *o++ = v;
                if (*literal == 0x7F) literal = nullptr;  // 128 bytes: full
                continue;
            }
            if (r == 2) {
                if (*literal <= 0x7C) {
                    *literal = static_cast<uint8_t>(*literal + 2);
                } else {
                    // 126 or 127 bytes: the pair starts a literal of its own.
                    literal = o;
                    *o++ = 0x01;
                }
                *o++ = v;
                *o++ = v;
                continue;
            }
            literal = nullptr;
        }

        while (r > 128) {
            *o++ = 0x81;
            *o++ = v;
            r -= 128;
        }
        if (r == 1) {
            literal = o;
            *o++ = 0x00;
        } else {
            *o++ = static_cast<uint8_t>(257 - r);
        }
        *o++ = v;
    }
    return static_cast<uint16_t>(o - out);
}

uint16_t encodeZeroRun(uint8_t* out, int16_t length) {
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

void appendLineRecord(const LineState& line, BufferNode& node, const uint8_t* data) {
    if (line.status == OUT_LINE_BLANK) {
        appendBlankRecord(node);
        return;
    }
    const int16_t first = static_cast<int16_t>(line.firstByte);
    const uint16_t span = static_cast<uint16_t>(line.lastByte - line.firstByte + 1);

    uint8_t* o = node.cur;
    *o++ = 0x00;
    uint32_t zeroRun = 0;
    if (first > 0) {
        zeroRun = encodeZeroRun(o, first);
        o += zeroRun;
    }
    const uint32_t coded = encodeRunLength(o, data + first, span);
    o += coded;
    *o++ = 0x80;
    node.cur = o;
    addBlockLength(node, zeroRun + coded + 2);
}

}  // namespace inkband
