// The module's one allocation operation and its release.
#pragma once

#include <cstdint>

namespace inkband {

// A zero-filled block of n bytes; null for n <= 0 or when memory is short.
void* allocZeroed(int64_t n);

// Releases a block from allocZeroed; null is ignored.
void freeMemory(void* p);

// freeMemory of the variable's value, then the variable becomes null.
template <typename T>
inline void freeAndNull(T*& p) {
    freeMemory(p);
    p = nullptr;
}

template <typename T>
inline T* allocRecord() {
    return static_cast<T*>(allocZeroed(static_cast<int64_t>(sizeof(T))));
}

}  // namespace inkband
