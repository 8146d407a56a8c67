// Figures that can be read on a shared machine whose clock moves and whose
// counters are off: times in cycles, read against a chain of dependent
// additions (one cycle each) timed in turn with the work, on one pinned core.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace inkband::bench {

// The additions in one chain.
constexpr int kChainAdditions = 1 << 16;

// Runs the chain once and returns its value (so that it is not dropped).
uint64_t runAdditionChain(uint64_t seed);

// The cycles of `work`: the shortest of `repetitions` passes, each timed
// right after a chain, over the shortest of those chains, times the chain's
// additions. The work should take a few microseconds at least.
double cyclesOf(const std::function<void()>& work, int repetitions);

// The processors of this process's affinity mask that were at least 90 %
// idle over `seconds`, least busy first.
std::vector<int> idleCores(double seconds);

// Pins the calling thread to processor `core`; false when it cannot.
bool pinTo(int core);

// Evicts `bytes` at `data` from every cache level (x86), so that the next
// pass reads them from memory.
void evict(const void* data, std::size_t bytes);

// The median of `values` (not empty), and their spread: (largest -
// smallest) / median.
double medianOf(std::vector<double> values);
double spreadOf(const std::vector<double>& values);

}  // namespace inkband::bench
