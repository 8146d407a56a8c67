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

bool packBlackAndWhite(const std::uint8_t* samples, std::uint32_t width, std::uint8_t* out) {
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::uint64_t other = 0;
    std::uint32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= width; x += 8) {
            const std::uint64_t v = load8(samples + x);
            // Each byte's top bit spread over the byte: the sample, if it is 0 or 255.
            const std::uint64_t spread = ((v & kHigh) >> 7) * 0xFF;
            other |= v ^ spread;
            const std::uint64_t black = (~v & kHigh) >> 7;
            *out++ = static_cast<std::uint8_t>((black * 0x8040201008040201u) >> 56);
        }
    }
    for (; x < width; x += 8) {
        unsigned byte = 0;
        for (std::uint32_t i = 0; i < 8 && x + i < width; ++i) {
            const std::uint8_t v = samples[x + i];
            other |= static_cast<std::uint64_t>(v != 0 && v != 255);
            byte |= static_cast<unsigned>(v == 0) << (7 - i);
        }
        *out++ = static_cast<std::uint8_t>(byte);
    }
    return other == 0;
}

bool anyBitSet(const std::uint8_t* bits, std::uint32_t from, std::uint32_t to) {
    if (from >= to) return false;
    const std::uint32_t first = from / 8, last = (to - 1) / 8;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (from % 8));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - (to - 1) % 8));
    if (first == last) return (bits[first] & head & tail) != 0;
    if ((bits[first] & head) != 0 || (bits[last] & tail) != 0) return true;
    std::uint8_t any = 0;
    for (std::uint32_t i = first + 1; i < last; ++i) any |= bits[i];
    return any != 0;
}

}  // namespace inkband::job
