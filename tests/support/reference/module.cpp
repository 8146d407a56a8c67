// The benchmark's reference module: the module's sources with these three
// hot functions in place of the fast ones, so that every line takes the
// plain loops.
#include "banding/separation.h"
#include "coding/extent.h"
#include "coding/runLength.h"
#include "support/reference/reference.h"

namespace inkband {

int16_t findInkedBytes(const LineView& view, int16_t pixelShift, int32_t& firstByte, int32_t& lastByte) {
    return findInkedBytesReference(view, pixelShift, firstByte, lastByte);
}

uint16_t encodeRunLength(uint8_t* out, const uint8_t* in, uint16_t count) {
    return encodeRunLengthReference(out, in, count);
}

void separateDotPlanes(OutputContext& ctx, RasterLineSet& lineSet) { separateDotPlanesReference(ctx, lineSet); }

}  // namespace inkband
