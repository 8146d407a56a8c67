// Runs uniform patches and small pages through a Halftoner and measures
// what it printed.

#ifndef INKBAND_TESTS_HALFTONE_PATCHES_H
#define INKBAND_TESTS_HALFTONE_PATCHES_H

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/halftone.h"

namespace inkband::halftone::test {

// A page's levels, plane by plane, each width * height bytes.
struct Printed {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> planes;
    // Mean level of plane p.
    double mean(std::size_t p) const;
    // Highest level anywhere on plane p.
    int highest(std::size_t p) const;
};

// Halftones a page whose every line is `line` (width pixels of samples in
// the format's layout, given as 16-bit numbers and stored at the format's
// size). Fails the test and returns nothing when the Halftoner is refused.
Printed printUniform(const InputFormat& in, const std::vector<PlaneTarget>& planes, const std::vector<uint16_t>& pixel,
                     uint32_t height, const Options& options = {});

// Halftones a page given as samples at the format's size, line after line.
Printed printPage(const InputFormat& in, const std::vector<PlaneTarget>& planes, const std::vector<uint16_t>& samples,
                  uint32_t height, const Options& options = {});

}  // namespace inkband::halftone::test

#endif
