// Levels of one byte per pixel packed into a plane line of 1, 2 or 4 bits
// per pixel, first pixel in the most significant bits, eight pixels at a
// time. The same bytes as halftone::packLevels, which the writer packed
// with before: a loop per pixel that was a tenth of the time of a page of
// text.

#ifndef INKBAND_JOB_PACKLEVELS_H
#define INKBAND_JOB_PACKLEVELS_H

#include <cstddef>
#include <cstdint>

namespace inkband::job {

// Writes (width * bits + 7) / 8 bytes to `out` and returns their count (0 for
// bits other than 1, 2 and 4). Levels are masked to `bits`; the unused low
// bits of the last byte are 0.
std::size_t packPlaneLine(const std::uint8_t* levels, std::uint32_t width, int bits, std::uint8_t* out);

}  // namespace inkband::job

#endif
