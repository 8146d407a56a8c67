/*
 * Assembles printer command streams byte by byte and formats byte strings for failure messages.
 * Commands with parameters go through esc(), which writes the five-byte prefix with the length;
 * block() joins its records first, so that length covers them as a whole. The builders do not
 * check that a command is valid, so tests can also build broken ones.
 */
#include "streamBuilder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace inkband::reader::test {

// Digits pair up across whatever lies between them, since characters that are no hex digit are
// skipped: "4 3" gives 43. A digit left without a partner at the end throws.
Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char ch : text) {
        int v = -1;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

Bytes rep(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The length field has 16 bits, so params may hold at most 65535 bytes. A length of 300 is written
// as 2C 01.
Bytes esc(std::uint8_t letter, const Bytes& params) {
    Bytes out(5 + params.size());
    out[0] = 0x1B;
    out[1] = 0x28;
    out[2] = letter;
    out[3] = static_cast<std::uint8_t>(params.size() & 0xFF);
    out[4] = static_cast<std::uint8_t>(params.size() >> 8);
    std::copy(params.begin(), params.end(), out.begin() + 5);
    return out;
}

Bytes pageHeader(std::uint8_t bandHeight) { return cat({esc('I', {0x01}), esc('J', {bandHeight})}); }

Bytes inkSet(const Bytes& ids) { return esc('L', ids); }

Bytes block(const std::vector<Bytes>& records) {
    Bytes data;
    for (const Bytes& r : records) data.insert(data.end(), r.begin(), r.end());
    return esc('F', data);
}

Bytes blankBlock(std::size_t count) { return block(std::vector<Bytes>(count, hex("00 80"))); }

// The count goes high byte first, unlike the length field that esc() writes: 300 bands become 01
// 2C.
Bytes skip(std::uint16_t bands) {
    return esc('e', {static_cast<std::uint8_t>(bands >> 8), static_cast<std::uint8_t>(bands & 0xFF)});
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Room for a space, two digits and the terminating zero.
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", bytes[i]);
        out += text;
    }
    return out;
}

std::string firstDifference(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual) {
    const std::size_t common = expected.size() < actual.size() ? expected.size() : actual.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (expected[i] != actual[i]) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "first difference at byte %zu: expected %02X, got %02X (lengths %zu and %zu)", i, expected[i],
                          actual[i], expected.size(), actual.size());
            return text;
        }
    }
    // No byte differs up to the shorter length, so only the lengths can still tell the two apart.
    if (expected.size() == actual.size()) return "";
    char text[160];
    std::snprintf(text, sizeof text, "first difference at byte %zu: expected %zu bytes, got %zu", common,
                  expected.size(), actual.size());
    return text;
}

}  // namespace inkband::reader::test
