/*
 * Turns wall-clock times into cycle counts by timing a chain of dependent additions beside the
 * work, so a change of clock speed affects both and largely cancels in the ratio. Separate helpers
 * prepare the measurement: two readings of the kernel's tick counters pick quiet processors, a
 * thread can be pinned to one of them, and a buffer can be flushed from the caches before a pass.
 * The last two functions summarise repeated figures. They share no state, so the caller sets the
 * order: choose a core, pin, then measure.
 */
#include "cycles.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace inkband::bench {

uint64_t runAdditionChain(uint64_t seed) {
    uint64_t x = seed;
    const uint64_t one = 1;
    for (int i = 0; i < kChainAdditions / 8; ++i) {
        // Eight additions, each waiting on the one before; the loop's own
        // counting runs beside them.
#if defined(__x86_64__)
        asm volatile(
            "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
            "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
            : "+r"(x)
            : "r"(one));
#else
        for (int k = 0; k < 8; ++k) {
            x += one;
            // The empty asm claims to read and change x, which keeps the compiler from folding the
            // eight additions into one.
            asm volatile("" : "+r"(x));
        }
#endif
    }
    return x;
}

double cyclesOf(const std::function<void()>& work, int repetitions) {
    using Clock = std::chrono::steady_clock;
    double chain = 1e30, pass = 1e30;
    uint64_t sink = 0;
    for (int r = 0; r < repetitions; ++r) {
        const Clock::time_point t0 = Clock::now();
        // Seeding each chain with the running sum makes its result needed, so no chain can be
        // dropped or reused.
        sink += runAdditionChain(sink);
        const Clock::time_point t1 = Clock::now();
        work();
        const Clock::time_point t2 = Clock::now();
        chain = std::min(chain, std::chrono::duration<double>(t1 - t0).count());
        pass = std::min(pass, std::chrono::duration<double>(t2 - t1).count());
    }
    asm volatile("" : : "r"(sink));
    // With a shortest chain of 20 us and a shortest pass of 50 us, this gives 2.5 * 65536 = 163840
    // cycles.
    return pass / chain * kChainAdditions;
}

namespace {

// Busy and total ticks of every processor, from /proc/stat.
std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> processorTicks() {
    std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> ticks;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        // Keeps "cpu0", "cpu1" and so on; the summary line has a space after "cpu" and is skipped.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(line.substr(3));
        int cpu = 0;
        fields >> cpu;
        uint64_t v = 0, total = 0, idle = 0;
        for (int k = 0; fields >> v; ++k) {
            total += v;
            if (k == 3 || k == 4) idle += v;  // idle, iowait
        }
        ticks.push_back({cpu, {total - idle, total}});
    }
    return ticks;
}

}  // namespace

std::vector<int> idleCores(double seconds) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return {};
    const auto before = processorTicks();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = processorTicks();
    std::vector<std::pair<double, int>> idle;
    for (const auto& [cpu, b] : before) {
        if (!CPU_ISSET(cpu, &mask)) continue;
        for (const auto& [cpu2, a] : after) {
            // Without elapsed ticks there is no load to compute, and the division below would be
            // by zero.
            if (cpu2 != cpu || a.second <= b.second) continue;
            const double busy = static_cast<double>(a.first - b.first) / static_cast<double>(a.second - b.second);
            if (busy <= 0.10) idle.push_back({busy, cpu});
        }
    }
    std::sort(idle.begin(), idle.end());
    std::vector<int> cores;
    for (const auto& [busy, cpu] : idle) cores.push_back(cpu);
    return cores;
}

bool pinTo(int core) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(core, &mask);
    return sched_setaffinity(0, sizeof mask, &mask) == 0;
}

void evict(const void* data, std::size_t bytes) {
#if defined(__x86_64__) || defined(__i386__)
    const auto* p = static_cast<const char*>(data);
    for (std::size_t i = 0; i < bytes; i += 64) _mm_clflush(p + i);
    // The 64-byte steps start at p, which may lie inside a cache line: 10 bytes from offset 60
    // reach into a second line that only this flush covers.
    if (bytes > 0) _mm_clflush(p + bytes - 1);
    _mm_mfence();
#else
    (void)data;
    (void)bytes;
#endif
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double spreadOf(const std::vector<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double median = medianOf(values);
    return median > 0 ? (*hi - *lo) / median : 0.0;
}

}  // namespace inkband::bench
