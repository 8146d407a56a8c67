// The size of a line record in the printer stream: what a raster block must
// hold for the widest line.
#pragma once

#include <cstdint>

namespace inkband {

// Largest record of a line of `bytes` bytes: 00, the zero run and coded
// span, 80.
constexpr int32_t maxLineRecordSize(int32_t bytes) { return bytes <= 0 ? 2 : 3 + bytes + (bytes - 1 + 125) / 126; }

}  // namespace inkband
