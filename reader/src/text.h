// Small text helpers for the reader's messages.

#ifndef INKBAND_READER_TEXT_H
#define INKBAND_READER_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace inkband::reader {

// "5A": a byte as two upper-case hex digits.
inline std::string hexByte(std::uint8_t v) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string{kDigits[v >> 4], kDigits[v & 0x0F]};
}

// "0x1a2b": a stream offset as the listings show it.
inline std::string hexOffset(std::size_t offset) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[offset & 0x0F]);
        offset >>= 4;
    } while (offset != 0);
    return "0x" + digits;
}

}  // namespace inkband::reader

#endif
