// The jobs whose streams tests/golden pins byte for byte: their modes, the
// lines of each page and the levels of every pixel. Shared by the module's
// golden test and the job layer's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/facts/modeFacts.h"
#include "support/job.h"

namespace inkband::test {

struct GoldenJob {
    const char* name;
    ModeChoice mode;
    uint16_t width;
    int16_t variant;
    std::vector<std::vector<int32_t>> pages;  // inked lines of each page or form
    int32_t formLines;                        // variant jobs: the length of each form
};

// The level of pixel x of `plane` on line y: runs, literals and blank
// stretches; in every third band only the last plane has ink, so that the
// ink set changes.
inline unsigned levelAt(const ModeFacts& mode, int plane, int32_t y, int x) {
    const int levels = mode.planes[static_cast<std::size_t>(plane)].levels;
    if ((y / 16) % 3 == 0 && plane != mode.inputPlanes - 1) return 0;
    if ((x / 9 + y + plane) % 4 == 0) return 0;
    if ((x / 5) % 3 == 0) return static_cast<unsigned>(1 + (y + plane) % (levels - 1));
    return static_cast<unsigned>((x * 7 + y * 3 + plane) % levels);
}

inline std::vector<PlaneInput> linesOf(const ModeFacts& mode, uint16_t width, int32_t y) {
    std::vector<PlaneInput> planes(static_cast<std::size_t>(mode.inputPlanes));
    for (int p = 0; p < mode.inputPlanes; ++p) {
        const int bits = mode.planes[static_cast<std::size_t>(p)].bits;
        PlaneInput& plane = planes[static_cast<std::size_t>(p)];
        plane.bytes.assign((width * bits + 7) / 8, 0);
        for (int x = 0; x < width; ++x)
            plane.bytes[static_cast<std::size_t>(x * bits / 8)] |=
                static_cast<uint8_t>(levelAt(mode, p, y, x) << (8 - bits - (x * bits) % 8));
        plane.width = width;
        plane.leftSkip = static_cast<uint16_t>(y % 5);
        plane.rightSkip = static_cast<uint16_t>(y % 3);
    }
    return planes;
}

inline const std::vector<GoldenJob>& goldenJobs() {
    static const std::vector<GoldenJob> jobs{
        {"k1", {0, 0, 0, 2, 2, 15}, 90, 0, {{0, 1, 15, 16, 40, 41, 47, 100}, {}, {3}}, 0},
        {"cmyk2", {0, 0, 0, 1, 0, 10}, 70, 0, {{2, 17, 18, 33, 50, 51, 52, 64, 95}}, 0},
        {"eight-planes", {51, 0, 0, 1, 0, 0}, 44, 0, {{0, 5, 16, 21, 40, 60}}, 0},
        {"variant-two-forms", {0, 0, 0, 4, 0, 15}, 60, 1, {{0, 17, 40, 47}, {3, 20, 33}}, 48},
        {"long-skip", {0, 0, 0, 2, 2, 15}, 40, 0, {{0, 5, 16 * 40000 + 3}}, 0},
    };
    return jobs;
}

inline std::string goldenPath(const GoldenJob& g) { return std::string(INKBAND_GOLDEN_DIR) + "/" + g.name + ".prn"; }

}  // namespace inkband::test
