// Samples per second (pixels times planes) of separation and halftoning
// together, one line at a time as a filter feeds them, on an A4 page at
// 600 dpi (4960 x 7016).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inkband/halftone.h"

namespace {

using namespace inkband::halftone;

constexpr uint32_t kWidth = 4960;
constexpr uint32_t kHeight = 7016;
// Distinct input lines, cycled down the page.
constexpr uint32_t kLines = 64;

// Builds interleaved samples, channel after channel within a pixel, with values that vary smoothly
// along and across the lines.
std::vector<uint8_t> contone(int channels, int bits) {
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    std::vector<uint8_t> lines(std::size_t{kWidth} * kLines * static_cast<std::size_t>(channels) * bytes);
    std::size_t i = 0;
    for (uint32_t y = 0; y < kLines; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Stays within 0 to 1. Channel 0 repeats about every 2094 pixels and channel 3
                // about every 524, so the channels do not move together.
                const double t = 0.5 + 0.5 * std::sin(x * 0.003 * (c + 1) + y * 0.1 + c);
                const auto v = static_cast<uint16_t>(t * (bits == 8 ? 255 : 65535));
                if (bits == 8) {
                    lines[i++] = static_cast<uint8_t>(v);
                } else {
                    // Stores the 16-bit sample in the machine's byte order; memcpy avoids writing
                    // through a misaligned or wrongly typed pointer.
                    std::memcpy(&lines[i], &v, 2);
                    i += 2;
                }
            }
        }
    }
    return lines;
}

void page(benchmark::State& state, Space space, int bits, std::vector<PlaneTarget> planes) {
    const int channels = space == Space::Gray ? 1 : space == Space::RGB ? 3 : 4;
    const std::vector<uint8_t> lines = contone(channels, bits);
    // Bytes of one input line: 16-bit RGB takes 6 bytes a pixel, so 29760.
    const std::size_t lineBytes = std::size_t{kWidth} * static_cast<std::size_t>(channels * bits / 8);
    std::string error;
    auto halftoner = Halftoner::create({space, bits, kWidth}, planes, {}, error);
    if (!halftoner) {
        state.SkipWithError(error.c_str());
        return;
    }
    // One byte per pixel for each output plane. The vectors must keep their size, since the
    // pointers below refer to their storage.
    std::vector<std::vector<uint8_t>> out(planes.size(), std::vector<uint8_t>(kWidth));
    std::vector<uint8_t*> pointers;
    for (auto& o : out) pointers.push_back(o.data());
    for (auto _ : state) {
        // Called once per iteration, so each one measures a complete page from its start.
        halftoner->startPage();
        for (uint32_t y = 0; y < kHeight; ++y) {
            halftoner->processLine(lines.data() + (y % kLines) * lineBytes, pointers);
        }
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    // Four planes give 4960 * 7016 * 4 = 139197440 samples per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight * static_cast<int64_t>(planes.size()));
}

const std::vector<PlaneTarget> kCmyk1{{'C', 2}, {'M', 2}, {'Y', 2}, {'K', 2}};
const std::vector<PlaneTarget> kCmyk4{{'C', 6}, {'M', 6}, {'Y', 4}, {'K', 4}};
const std::vector<PlaneTarget> kCmykk{{'C', 6}, {'M', 6}, {'Y', 4}, {'K', 4}, {'k', 4}};
// Holds four entries, so the sample count takes four planes for it.
const std::vector<PlaneTarget> kEight{{'C', 8}, {'M', 8}, {'Y', 8}, {'k', 5}};

}  // namespace

BENCHMARK_CAPTURE(page, cmyk8_to_cmyk_1bit, Space::CMYK, 8, kCmyk1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, cmyk8_to_cmyk_6_6_4_4, Space::CMYK, 8, kCmyk4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, rgb8_to_cmyk_1bit, Space::RGB, 8, kCmyk1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, rgb8_to_cmykk, Space::RGB, 8, kCmykk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, rgb16_to_eight_plane, Space::RGB, 16, kEight)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page, gray8_to_k_1bit, Space::Gray, 8, std::vector<PlaneTarget>{{'K', 2}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
