// Tone: a uniform patch prints its target mean level, the curve is
// monotone, and white paper gets no ink.
//
// The target: darkness d (1 - sample / max for gray and RGB, sample / max
// for a CMYK ink) prints a mean level of d * (levels - 1). "Within 1 %"
// is within 1 % of the plane's full range, levels - 1.

#include <algorithm>

#include <gtest/gtest.h>

#include "patches.h"

namespace inkband::halftone::test {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 160;

struct ToneCase {
    const char* name;
    Space space;
    int bits;
    int step;  // sample values tried: 0, step, 2 step, ... and max
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

// The plane that carries a patch's tone: black for gray and grey RGB (on a
// black-only mode, where grey is black alone), cyan for a CMYK patch of
// cyan alone.
std::vector<PlaneTarget> planesFor(Space space, int levels) {
    if (space != Space::CMYK) return {{'K', levels}};
    return {{'C', levels}, {'M', levels}, {'Y', levels}, {'K', levels}};
}

std::vector<uint16_t> pixelFor(Space space, uint16_t v) {
    switch (space) {
        case Space::Gray: return {v};
        case Space::RGB: return {v, v, v};
        case Space::CMYK: return {v, 0, 0, 0};
    }
    return {};
}

double darkness(Space space, uint32_t v, uint32_t max) {
    return space == Space::CMYK ? static_cast<double>(v) / max : 1.0 - static_cast<double>(v) / max;
}

class Tone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(Tone, PatchesPrintTheirTargetMonotonicallyAndWhiteIsBare) {
    const ToneCase& c = GetParam();
    const uint32_t max = c.bits == 8 ? 255 : 65535;
    for (int levels : {2, 3, 4, 5, 6, 8}) {
        SCOPED_TRACE("levels " + std::to_string(levels));
        const std::vector<PlaneTarget> planes = planesFor(c.space, levels);
        double lastInk = -1;
        std::vector<uint32_t> values;
        for (uint32_t v = 0; v < max; v += static_cast<uint32_t>(c.step)) values.push_back(v);
        values.push_back(max);
        // From white to full ink, so that the ink must never fall.
        if (c.space != Space::CMYK) std::reverse(values.begin(), values.end());
        for (uint32_t v : values) {
            const Printed printed =
                printUniform({c.space, c.bits, kWidth}, planes, pixelFor(c.space, static_cast<uint16_t>(v)), kHeight);
            ASSERT_FALSE(printed.planes.empty());
            const double mean = printed.mean(0);
            const double target = darkness(c.space, v, max) * (levels - 1);
            EXPECT_NEAR(mean, target, 0.01 * (levels - 1)) << "sample " << v;
            EXPECT_GE(mean, lastInk) << "sample " << v << " prints less ink than a lighter one";
            lastInk = mean;
            if (target == 0) {
                for (std::size_t p = 0; p < planes.size(); ++p) EXPECT_EQ(printed.highest(p), 0) << "plane " << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Tone,
                         ::testing::Values(ToneCase{"Gray8", Space::Gray, 8, 1},
                                           ToneCase{"Gray16", Space::Gray, 16, 1021},
                                           ToneCase{"RGB8", Space::RGB, 8, 5}, ToneCase{"RGB16", Space::RGB, 16, 1999},
                                           ToneCase{"CMYK8", Space::CMYK, 8, 5},
                                           ToneCase{"CMYK16", Space::CMYK, 16, 1999}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inkband::halftone::test
