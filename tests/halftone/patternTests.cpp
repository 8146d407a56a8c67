// What the eye finds in a print: a pattern repeating in flat areas, edge
// columns that print more or less than the rest, a patch whose first dots
// come late, thin light lines lost, black dots in light colours, and the
// tone of the eight-plane configuration's densities.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "banding/separation.h"
#include "inkband/eightPlaneInk.h"
#include "measures.h"
#include "patches.h"

namespace inkband::halftone::test {
namespace {

// The density table's code sums are the module's: each level's two codes.
constexpr bool codeSumsAreTheModules() {
    for (int p = 0; p < 4; ++p) {
        const auto plane = static_cast<std::size_t>(p);
        if (kEightPlaneLevels[plane] != inkband::levelLimits[plane]) return false;
        for (int v = 0; v < kEightPlaneLevels[plane]; ++v) {
            const auto level = static_cast<unsigned>(v);
            if (kEightPlaneCodeSums[plane][static_cast<std::size_t>(v)] !=
                inkband::levelCode(p, level) + inkband::levelCode(p + 4, level))
                return false;
        }
    }
    return true;
}
static_assert(codeSumsAreTheModules(), "the eight-plane density table has left the module's level tables");

std::vector<PlaneTarget> planesOf(const std::string& inks, int levels) {
    std::vector<PlaneTarget> planes;
    for (char ink : inks) planes.push_back({ink, levels});
    return planes;
}

// A flat CMYK patch of `ink` on every plane (K alone for a black-only
// mode), as each plane's ink per pixel.
std::vector<std::vector<double>> flatPatch(const std::string& inks, int levels, double ink, uint32_t width,
                                           uint32_t height) {
    const auto v = static_cast<uint16_t>(std::lround(ink * 255));
    const uint16_t colour = inks.size() == 1 ? 0 : v;
    const Printed printed =
        printUniform({Space::CMYK, 8, width}, planesOf(inks, levels), {colour, colour, colour, v}, height);
    std::vector<std::vector<double>> planes;
    for (const auto& plane : printed.planes) {
        std::vector<double> fraction;
        for (uint8_t l : plane) fraction.push_back(l / static_cast<double>(levels - 1));
        planes.push_back(std::move(fraction));
    }
    return planes;
}

struct FlatCase {
    std::string inks;
    int levels;
    std::vector<double> tones;
};

TEST(Pattern, FlatPatchesRepeatNothingTheEyeSees) {
    // The blurred patch correlated with itself shifted 8 to 192 pixels
    // sideways or down: a tile that repeats every 64 pixels reads 0.6 and
    // more here. A patch this small holds some 3400 dots at 2 %, whose own
    // spread reads up to about 0.055; scripts/halftone-quality measures the
    // target of 0.05 on patches of 1088 px.
    constexpr uint32_t kSize = 416;
    const FlatCase cases[] = {
        {"K", 2, {0.02, 0.05, 0.5, 0.98}},
        {"K", 3, {0.1, 0.75}},
        {"CMYK", 2, {0.25}},
        {"CMYK", 6, {0.5}},
    };
    for (const FlatCase& c : cases) {
        for (double tone : c.tones) {
            const auto planes = flatPatch(c.inks, c.levels, tone, kSize, kSize);
            for (std::size_t p = 0; p < planes.size(); ++p) {
                int at = 0;
                const double r = largestShiftCorrelation(planes[p], kSize, kSize, 8, 192, 16, &at);
                EXPECT_LE(r, 0.07) << c.inks << " at " << c.levels << " levels, " << tone * 100 << " %, plane " << p
                                   << ": shifted " << at << " (negative: down)";
            }
        }
    }
}

TEST(Pattern, SparseDotsDoNotPairAlongTheRow) {
    // A tone one 255th from a level (the middle of three levels at 50 %)
    // prints a dot every 16 pixels or so. A threshold leaning a quarter of
    // a level towards such a value let them come in pairs a few pixels
    // apart along the row: 0.09 at 6 pixels sideways, against 0.03 now.
    constexpr uint32_t kSize = 416;
    const FlatCase cases[] = {{"K", 3, {0.5}}, {"K", 2, {1 / 255.0}}};
    for (const FlatCase& c : cases) {
        for (double tone : c.tones) {
            const auto planes = flatPatch(c.inks, c.levels, tone, kSize, kSize);
            int at = 0;
            EXPECT_LE(largestShiftCorrelation(planes[0], kSize, kSize, 6, 8, 16, &at), 0.05)
                << c.levels << " levels, " << tone * 100 << " %: shifted " << at << " (negative: down)";
        }
    }
}

TEST(Pattern, EdgeColumnsPrintThePatchCoverage) {
    // The four columns at each edge against the patch's mean: error that
    // could not go on past the edge used to pile up there, and a light
    // patch's edges printed a quarter off (the line's ends read as beside
    // white paper, and the margin was shorter than the dots' spacing).
    // Enough rows that the columns' own count of dots spreads 3-4 % of
    // the mean.
    struct EdgeCase {
        std::string inks;
        int levels;
        double tone;
        uint32_t width, height;
    };
    const EdgeCase cases[] = {
        {"K", 2, 0.01, 96, 32768}, {"CMYK", 2, 0.01, 96, 32768}, {"CMYKk", 3, 0.01, 96, 16384},
        {"K", 2, 0.02, 256, 4096}, {"K", 2, 0.05, 256, 4096},    {"K", 2, 0.9, 256, 4096},
        {"K", 3, 0.05, 256, 4096}, {"CMYK", 2, 0.05, 256, 4096},
    };
    for (const EdgeCase& c : cases) {
        const auto v = static_cast<uint16_t>(std::lround(c.tone * 255));
        const uint16_t colour = c.inks.size() == 1 ? 0 : v;
        const Printed printed =
            printUniform({Space::CMYK, 8, c.width}, planesOf(c.inks, c.levels), {colour, colour, colour, v}, c.height);
        for (std::size_t p = 0; p < printed.planes.size(); ++p) {
            std::vector<double> columns(c.width, 0.0);
            for (uint32_t y = 0; y < c.height; ++y) {
                for (uint32_t x = 0; x < c.width; ++x) columns[x] += printed.planes[p][std::size_t{y} * c.width + x];
            }
            double mean = 0;
            for (double col : columns) mean += col / c.width;
            // A plane the tone leaves bare (K below the second black's
            // share) has no coverage to keep.
            if (mean == 0) continue;
            double left = 0, right = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                left += columns[i] / 4;
                right += columns[c.width - 1 - i] / 4;
            }
            const std::string what = c.inks + " at " + std::to_string(c.levels) + " levels, " + std::to_string(c.tone) +
                                     ", plane " + std::to_string(p);
            EXPECT_NEAR(left / mean, 1.0, 0.1) << what << ": left edge";
            EXPECT_NEAR(right / mean, 1.0, 0.1) << what << ": right edge";
        }
    }
}

TEST(Pattern, LightPatchesStartAtTheirTopAndThinLightLinesPrint) {
    constexpr uint32_t kWidth = 512;
    // A 2 % patch below white paper: its first dots within two rows.
    {
        std::vector<uint16_t> page(kWidth * 40, 255);
        std::fill(page.begin() + kWidth * 8, page.end(), 250);
        const Printed printed = printPage({Space::Gray, 8, kWidth}, {{'K', 2}}, page, 40);
        ASSERT_FALSE(printed.planes.empty());
        const auto& k = printed.planes[0];
        EXPECT_NE(std::count(k.begin() + kWidth * 8, k.begin() + kWidth * 10, 1), 0) << "no dot in rows 8 and 9";
    }
    // One-pixel lines of 10 % on white: down the page it keeps its ink (what
    // would go to the white beside it goes below); across, what goes below
    // is dropped by the white there, and it keeps about half.
    {
        std::vector<uint16_t> page(kWidth * kWidth, 255);
        for (uint32_t i = 0; i < kWidth; ++i) {
            page[100 * kWidth + i] = 230;
            page[i * kWidth + 300] = 230;
        }
        const Printed printed = printPage({Space::Gray, 8, kWidth}, {{'K', 2}}, page, kWidth);
        ASSERT_FALSE(printed.planes.empty());
        const auto& k = printed.planes[0];
        double across = 0, down = 0;
        for (uint32_t i = 0; i < kWidth; ++i) {
            if (i != 300) across += k[100 * kWidth + i];
            if (i != 100) down += k[i * kWidth + 300];
        }
        const double want = 25.0 / 255 * (kWidth - 1);
        EXPECT_GT(across, 0.4 * want) << "across";
        EXPECT_GT(down, 0.8 * want) << "down";
    }
}

TEST(Pattern, LightColoursPrintWithoutBlackDots) {
    // Pastels and skin tones: C, M and Y only, not one dot of K or k.
    const std::vector<std::vector<uint16_t>> colours{{234, 192, 134}, {240, 220, 240}, {255, 224, 189}, {198, 134, 66},
                                                     {250, 218, 221}, {204, 229, 255}, {255, 250, 205}, {230, 230, 250},
                                                     {200, 200, 200}, {187, 255, 187}};
    for (const auto& inks : {std::string("CMYK"), std::string("CMYKk")}) {
        const std::vector<PlaneTarget> planes = planesOf(inks, 3);
        for (const auto& colour : colours) {
            const Printed printed = printUniform({Space::RGB, 8, 64}, planes, colour, 64);
            ASSERT_EQ(printed.planes.size(), planes.size());
            for (std::size_t p = 3; p < planes.size(); ++p) {
                EXPECT_EQ(printed.highest(p), 0) << inks << ": " << colour[0] << "," << colour[1] << "," << colour[2];
            }
        }
    }
}

TEST(Pattern, GreyRampStaysNeutralAndMonotone) {
    // RGB greys from white to black on C M Y K: C, M and Y alike, and the
    // darkness 1 - (1 - K)(1 - C) never falls, also where black enters.
    const std::vector<PlaneTarget> planes = planesOf("CMYK", 4);
    double last = -1;
    for (int v = 255; v >= 0; v -= 5) {
        const auto s = static_cast<uint16_t>(v);
        const Printed printed = printUniform({Space::RGB, 8, 64}, planes, {s, s, s}, 96);
        ASSERT_EQ(printed.planes.size(), 4u);
        const double c = printed.mean(0) / 3, m = printed.mean(1) / 3, y = printed.mean(2) / 3;
        const double k = printed.mean(3) / 3;
        EXPECT_NEAR(m, c, 0.01) << "grey " << v;
        EXPECT_NEAR(y, c, 0.01) << "grey " << v;
        const double dark = 1 - (1 - k) * (1 - c);
        EXPECT_GE(dark, last - 0.005) << "grey " << v;
        EXPECT_NEAR(dark, 1 - v / 255.0, 0.02) << "grey " << v;
        last = dark;
    }
}

TEST(Pattern, EightPlaneLevelsPrintTheirDensities) {
    // C M Y k at 8, 8, 8, 5 levels: a patch's mean density, by the table,
    // is its ink, within 1 %; full ink is solid.
    const std::vector<PlaneTarget> planes{{'C', 8}, {'M', 8}, {'Y', 8}, {'k', 5}};
    for (std::size_t p = 0; p < planes.size(); ++p) {
        double last = -1;
        for (int v = 0; v <= 255; v += 5) {
            std::vector<uint16_t> pixel(4, 0);
            pixel[p] = static_cast<uint16_t>(v);
            const Printed printed = printUniform({Space::CMYK, 8, 64}, planes, pixel, 160);
            ASSERT_EQ(printed.planes.size(), 4u);
            double density = 0;
            for (uint8_t l : printed.planes[p]) density += eightPlaneDensity(planes[p].ink, l);
            density /= static_cast<double>(printed.planes[p].size());
            EXPECT_NEAR(density, v / 255.0, 0.01) << planes[p].ink << " at " << v;
            EXPECT_GE(density, last) << planes[p].ink << " at " << v;
            last = density;
        }
        EXPECT_EQ(eightPlaneDensity(planes[p].ink, planes[p].levels - 1), 1.0);
    }
}

}  // namespace
}  // namespace inkband::halftone::test
