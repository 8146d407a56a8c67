/*
 * Picks the zero-filling allocator at compile time; blocks must be released through platformFree,
 * because the heap functions of the two systems are not interchangeable.
 */
#include "context/platformMemory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace inkband {

#if defined(_WIN32)

void* platformAllocZeroed(uint64_t n) {
    return reinterpret_cast<void*>(GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(n)));
}

void platformFree(void* p) { GlobalFree(reinterpret_cast<HGLOBAL>(p)); }

#else

void* platformAllocZeroed(uint64_t n) { return std::calloc(1, static_cast<std::size_t>(n)); }

void platformFree(void* p) { std::free(p); }

#endif

}  // namespace inkband
