// Three-level pixels packed five to a byte.
#include "coding/ternary.h"

namespace inkband {

// Five 2-bit units make one group; four groups take 20 units, five input
// bytes, so the 10-bit group is taken from a 16-bit window over two bytes
// with a shift that cycles 6, 4, 2, 0. Both window bytes are read before
// the output byte is written, and the output never overtakes the input, so
// the packing works in place.
uint16_t packTernaryPixels(uint8_t* buffer, uint16_t length, const std::array<uint8_t, 1024>& table) {
    const int32_t l = length;
    int32_t r = 0;
    int32_t i = 0;
    int shift = 6;
    while (r < l) {
        uint32_t window = static_cast<uint32_t>(buffer[r]) << 8;
        if (r + 1 < l) window |= buffer[r + 1];
        buffer[i++] = table[(window >> shift) & 0x3FF];
        if (shift == 0) {
            shift = 6;
            r += 2;
        } else {
            shift -= 2;
            r += 1;
        }
    }
    return static_cast<uint16_t>(i);
}

}  // namespace inkband
