// Comparison of byte strings for the coding tests: a mismatch names the
// first differing offset and both bytes there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace inkband::test {

using Bytes = std::vector<uint8_t>;

// Always two upper-case digits, so 0x0A gives "0A"; the four-byte buffer has room for both and the
// terminating NUL.
inline std::string hexByte(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// Compares the shared prefix first and the lengths second, so a differing byte is reported ahead
// of a length mismatch. `actual` must be readable for `actualLength` bytes.
inline ::testing::AssertionResult bytesMatch(const Bytes& expected, const uint8_t* actual, size_t actualLength) {
    const size_t common = expected.size() < actualLength ? expected.size() : actualLength;
    for (size_t i = 0; i < common; ++i) {
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure() << "first difference at offset " << i << ": expected "
                                                 << hexByte(expected[i]) << ", got " << hexByte(actual[i]);
        }
    }
    // Reached only when the shared prefix agrees, so the first difference is where the shorter
    // string ends: 3 expected bytes against 5 actual ones report offset 3, with nothing expected
    // there.
    if (expected.size() != actualLength) {
        auto failure = ::testing::AssertionFailure();
        failure << "length " << actualLength << ", expected " << expected.size() << "; first difference at offset "
                << common << ": ";
        if (common < expected.size())
            failure << "expected " << hexByte(expected[common]) << ", got nothing";
        else
            failure << "expected nothing, got " << hexByte(actual[common]);
        return failure;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult bytesMatch(const Bytes& expected, const Bytes& actual) {
    return bytesMatch(expected, actual.data(), actual.size());
}

// Concatenates byte strings: cat({0x00}, line, {0x80}).
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The parentheses select the count-and-value constructor; braces would ask for a list of two
// elements.
inline Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }

// n bytes, each different from its neighbours, none of them 00.
inline Bytes distinct(size_t n) {
    Bytes bytes(n);
    // Alternates 10 and 11, so distinct(3) is 10 11 10: no two equal bytes in a row, though values
    // do recur.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i % 2);
    return bytes;
}

}  // namespace inkband::test
