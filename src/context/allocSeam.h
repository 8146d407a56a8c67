// Test builds only: make the Nth allocation fail and count what is live.
// The counters are per thread, so tests on several threads do not disturb
// each other.
#pragma once

#include <cstdint>

namespace inkband {

// From now on, allocation number `n` (1 = the next one) fails; 0 disables.
void allocSeamFailAt(int64_t n);
// Allocations asked for since the last reset (successful or failed).
int64_t allocSeamRequests();
// Blocks obtained and not yet released since the last reset.
int64_t allocSeamLive();
// Clears the counters and the failure point.
void allocSeamReset();

// Used by allocZeroed and freeMemory.
bool allocSeamAllows();
void allocSeamTrack(int delta);

}  // namespace inkband
