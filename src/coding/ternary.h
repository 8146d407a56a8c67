// Three-level pixels packed five to a byte, as a base-3 number.
#pragma once

#include <array>
#include <cstdint>

namespace inkband {

// Index: five 2-bit units, the first in bits 9-8. Entry: their base-3
// value, the first unit most significant, or 0 when a unit is 3.
constexpr std::array<uint8_t, 1024> makeTernaryPackTable() {
    std::array<uint8_t, 1024> table{};
    for (int x = 0; x < 1024; ++x) {
        int value = 0;
        bool valid = true;
        for (int k = 4; k >= 0; --k) {
            const int digit = (x >> (2 * k)) & 3;
            if (digit == 3) valid = false;
            value = value * 3 + digit;
        }
        table[x] = valid ? static_cast<uint8_t>(value) : 0;
    }
    return table;
}

inline constexpr std::array<uint8_t, 1024> TernaryPackTable = makeTernaryPackTable();

// Packs `length` bytes of 2-bit units in place; returns ceil(4 * length / 5).
uint16_t packTernaryPixels(uint8_t* buffer, uint16_t length, const std::array<uint8_t, 1024>& table = TernaryPackTable);

}  // namespace inkband
