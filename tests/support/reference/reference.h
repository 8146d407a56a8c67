// Test support: the plain loops that the module's fast paths are checked
// against and the benchmark's reference module is built from, and the
// worked-example scans of pixel spans. None of this is in the shipped
// library.
#pragma once

#include <cstdint>

#include "coding/wideScan.h"
#include "context/context.h"

namespace inkband {

// findInkedBytes, byte by byte.
int16_t findInkedBytesReference(const LineView& view, int16_t pixelShift, int32_t& firstByte, int32_t& lastByte);

// encodeRunLength, decided byte by byte; writes no byte past the code.
uint16_t encodeRunLengthReference(uint8_t* out, const uint8_t* in, uint16_t count);

// separateDotPlanes, one pixel at a time through the level tables, for
// pixels of any width.
void separateDotPlanesReference(OutputContext& ctx, RasterLineSet& lineSet);

// Narrows the pixel span start .. start + count - 1 to its inked pixels
// (count 0 when none). OUT_OK, or OUT_ERR_GENERAL with both unchanged.
int16_t findInkedPixels(const uint8_t* line, int16_t bitsPerPixel, int16_t& start, int16_t& count);

// The byte range of the inked pixels of a span and its two edge bytes with
// the pixels outside the inked range cleared. start and count are pixels on
// entry, bytes on exit. OUT_OK or OUT_ERR_GENERAL.
int16_t maskSpanEdges(const uint8_t* line, int16_t bitsPerPixel, int16_t* start, int16_t* count,
                      uint8_t* edges /* [0] left, [1] right */);

// The first i >= from with in[i] == in[i + 1] == in[i + 2] and i + 2 < n,
// or n, in the given wide build (one that wideBuildAvailable allows).
int32_t findTripleIn(WideBuild build, const uint8_t* in, int32_t from, int32_t n);

}  // namespace inkband
