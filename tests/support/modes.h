// One settings choice per plane configuration, for tests.
#pragma once

#include "support/job.h"

namespace inkband::test {

// modeCode, modeOption1..5 of a mode of each plane configuration 1..5.
inline ModeChoice modeOfConfig(int planeConfig) {
    switch (planeConfig) {
        case 1: return {0, 0, 0, 1, 0, 15};   // C M Y k, 1 bit
        case 2: return {0, 0, 0, 2, 2, 15};   // K, 1 bit
        case 3: return {0, 0, 0, 4, 0, 15};   // C M Y K, 1 bit
        case 4: return {0, 1, 0, 4, 0, 10};   // C M Y K k, 2 bits
        default: return {51, 0, 0, 1, 0, 0};  // eight planes from four 4-bit inputs
    }
}

// A line of the one-plane K mode (1 bit per pixel, 64 pixels) with a single
// inked byte at the start.
inline std::vector<PlaneInput> kLine(uint8_t value = 0x5A) {
    PlaneInput plane;
    plane.bytes.assign(8, 0);
    plane.bytes[0] = value;
    plane.width = 64;
    return {plane};
}

}  // namespace inkband::test
