// The platform's zero-filling allocator: GlobalAlloc and GlobalFree on
// Windows, the C allocator elsewhere.
#pragma once

#include <cstdint>

namespace inkband {

void* platformAllocZeroed(uint64_t n);
void platformFree(void* p);

}  // namespace inkband
