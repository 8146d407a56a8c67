#include "packLevels.h"

#include <bit>
#include <cstring>

namespace inkband::job {

namespace {

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Eight levels, pixel 0 in the lowest byte of `v` (little-endian loads; a
// big-endian machine takes the plain loop), into 8 * bits bits, pixel 0 in
// the top bits of the first byte. Each multiplication gathers the masked
// levels of one output byte into its top byte; the products of other pairs
// of bytes land on bits of their own below it, so nothing carries into it.
inline void pack8(std::uint64_t v, int bits, std::uint8_t* out) {
    switch (bits) {
        case 1: out[0] = static_cast<std::uint8_t>(((v & 0x0101010101010101u) * 0x8040201008040201u) >> 56); break;
        case 2:
            for (int half = 0; half < 2; ++half) {
                const std::uint64_t four = (v >> (32 * half)) & 0x03030303u;
                out[half] = static_cast<std::uint8_t>((four * 0x40100401u) >> 24);
            }
            break;
        default:
            for (int pair = 0; pair < 4; ++pair) {
                const auto two = static_cast<std::uint32_t>(v >> (16 * pair));
                out[pair] = static_cast<std::uint8_t>(((two & 0x0F) << 4) | ((two >> 8) & 0x0F));
            }
            break;
    }
}

}  // namespace

std::size_t packPlaneLine(const std::uint8_t* levels, std::uint32_t width, int bits, std::uint8_t* out) {
    if (bits != 1 && bits != 2 && bits != 4) return 0;
    const std::size_t bytes = (std::size_t{width} * static_cast<std::size_t>(bits) + 7) / 8;
    std::uint32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= width; x += 8, out += bits) pack8(load8(levels + x), bits, out);
    }
    // The last pixels, padded with zero levels to whole bytes.
    const auto perByte = static_cast<std::uint32_t>(8 / bits);
    const auto mask = static_cast<unsigned>((1 << bits) - 1);
    for (; x < width; x += perByte) {
        unsigned byte = 0;
        for (std::uint32_t i = 0; i < perByte; ++i) {
            const unsigned level = x + i < width ? levels[x + i] & mask : 0u;
            byte |= level << (8 - bits * static_cast<int>(i + 1));
        }
        *out++ = static_cast<std::uint8_t>(byte);
    }
    return bytes;
}

}  // namespace inkband::job
