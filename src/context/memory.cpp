/*
 * Passes allocations and releases on to the platform allocator; test builds can also refuse a
 * request and count live blocks.
 */
#include "context/memory.h"

#include "context/platformMemory.h"

#ifdef INKBAND_ALLOC_SEAM
#include "context/allocSeam.h"
#endif

namespace inkband {

void* allocZeroed(int64_t n) {
    if (n <= 0) return nullptr;
#ifdef INKBAND_ALLOC_SEAM
    if (!allocSeamAllows()) return nullptr;
    void* p = platformAllocZeroed(static_cast<uint64_t>(n));
    // Only blocks really obtained count, which matches freeMemory skipping null.
    if (p != nullptr) allocSeamTrack(+1);
    return p;
#else
    return platformAllocZeroed(static_cast<uint64_t>(n));
#endif
}

void freeMemory(void* p) {
    if (p == nullptr) return;
#ifdef INKBAND_ALLOC_SEAM
    allocSeamTrack(-1);
#endif
    platformFree(p);
}

}  // namespace inkband
