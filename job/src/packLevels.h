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

// A gray line of `width` 8-bit samples that holds only black (0) and white
// (255), packed at once into a 1-bit plane line: a bit of 1 for each black
// sample. False when any other sample is there (what `out` then holds is of
// no use).
bool packBlackAndWhite(const std::uint8_t* samples, std::uint32_t width, std::uint8_t* out);

// Whether any bit of pixels from .. to (counted from the first pixel, most
// significant bit first) of a 1-bit plane line is set.
bool anyBitSet(const std::uint8_t* bits, std::uint32_t from, std::uint32_t to);

}  // namespace inkband::job

#endif
