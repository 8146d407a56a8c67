// Colour separation as a print shows it: the mean ink of each plane on a
// uniform patch, as a fraction of the plane's full range.

#include <gtest/gtest.h>

#include "patches.h"

namespace inkband::halftone::test {
namespace {

struct SeparationCase {
    const char* name;
    Space space;
    std::vector<uint16_t> pixel;   // 8-bit samples
    std::string inks;              // the mode's planes, 4 levels each
    std::vector<double> expected;  // ink fraction per plane
    Options options = {};
};

void PrintTo(const SeparationCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> inkFractions(const SeparationCase& c) {
    std::vector<PlaneTarget> planes;
    for (char ink : c.inks) planes.push_back({ink, 4});
    const Printed printed = printUniform({c.space, 8, 64}, planes, c.pixel, 128, c.options);
    std::vector<double> fractions;
    for (std::size_t p = 0; p < printed.planes.size(); ++p) fractions.push_back(printed.mean(p) / 3.0);
    return fractions;
}

class Separation : public ::testing::TestWithParam<SeparationCase> {};

TEST_P(Separation, PlanesGetTheirInk) {
    const SeparationCase& c = GetParam();
    const std::vector<double> got = inkFractions(c);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t p = 0; p < got.size(); ++p) {
        EXPECT_NEAR(got[p], c.expected[p], 0.01) << "plane " << c.inks[p];
    }
}

Options limited(double limit) {
    Options o;
    o.inkLimit = limit;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Separation,
    ::testing::Values(
        // RGB: black joins C, M and Y past a grey of 0.3 (g), as
        // ((g - 0.3) / 0.7)^2, and each colour ink covers what black leaves
        // of its channel: c' = (c - K) / (1 - K). Light colours, greys
        // included, print without black.
        SeparationCase{"LightGreyHasNoBlack", Space::RGB, {230, 230, 230}, "CMYK", {0.098, 0.098, 0.098, 0}},
        SeparationCase{"MidGreyTakesSomeBlack", Space::RGB, {128, 128, 128}, "CMYK", {0.454, 0.454, 0.454, 0.080}},
        SeparationCase{"DarkGreyMostlyBlack", Space::RGB, {51, 51, 51}, "CMYK", {0.592, 0.592, 0.592, 0.510}},
        SeparationCase{"BlackIsBlackAlone", Space::RGB, {0, 0, 0}, "CMYK", {0, 0, 0, 1}},
        SeparationCase{"SkinHasNoBlack", Space::RGB, {234, 192, 134}, "CMYK", {0.082, 0.247, 0.475, 0}},
        SeparationCase{"PinkHasNoBlack", Space::RGB, {240, 220, 240}, "CMYK", {0.059, 0.137, 0.059, 0}},
        // Saturated colours keep clean: no cyan and no black in red.
        SeparationCase{"RedIsMagentaAndYellow", Space::RGB, {255, 0, 0}, "CMYK", {0, 1, 1, 0}},
        SeparationCase{"BlueIsCyanAndMagenta", Space::RGB, {0, 0, 255}, "CMYK", {1, 1, 0, 0}},
        // A dark dull colour: its grey part (0.6) is partly black, the rest
        // covers what black leaves of each channel.
        SeparationCase{
            "DarkDullRedSplitsGreyIntoBlack", Space::RGB, {102, 51, 51}, "CMYK", {0.510, 0.755, 0.755, 0.184}},
        // Gray goes to the black plane only, and to C, M, Y without black.
        SeparationCase{"GrayToBlackOnly", Space::Gray, {64}, "CMYK", {0, 0, 0, 191.0 / 255}},
        SeparationCase{
            "GrayWithoutBlackIsComposite", Space::Gray, {64}, "CMY", {191.0 / 255, 191.0 / 255, 191.0 / 255}},
        // A mode whose only black is k prints black with k.
        SeparationCase{"SecondBlackAloneIsTheBlack", Space::RGB, {100, 100, 100}, "CMYk", {0.514, 0.514, 0.514, 0.193}},
        // Both blacks: k alone up to half; then K joins, k stays at half and
        // 1 - (1 - K)(1 - k) is the grey; black is full K.
        SeparationCase{"LightGreyOnSecondBlack", Space::Gray, {192}, "CMYKk", {0, 0, 0, 0, 63.0 / 255}},
        SeparationCase{"DarkGreyAddsK", Space::Gray, {51}, "CMYKk", {0, 0, 0, 0.6, 0.5}},
        SeparationCase{"BlackIsFullK", Space::Gray, {0}, "CMYKk", {0, 0, 0, 1, 0.5}},
        // CMYK goes through, black by the same rule.
        SeparationCase{"CmykPassesThrough", Space::CMYK, {51, 102, 153, 0}, "CMYK", {0.2, 0.4, 0.6, 0}},
        SeparationCase{"CmykBlackOnTwoBlacks", Space::CMYK, {0, 0, 0, 204}, "CMYKk", {0, 0, 0, 0.6, 0.5}},
        // Black-only modes print the darkness of a colour.
        SeparationCase{"RedOnBlackOnly", Space::RGB, {255, 0, 0}, "K", {0.701}},
        // The ink limit takes from C, M and Y, never from black.
        SeparationCase{
            "InkLimitSparesBlack", Space::CMYK, {255, 255, 255, 255}, "CMYK", {0.5, 0.5, 0.5, 1}, limited(2.5)},
        SeparationCase{"UnderTheLimitUnchanged", Space::RGB, {0, 0, 255}, "CMYK", {1, 1, 0, 0}, limited(2.0)}),
    [](const ::testing::TestParamInfo<SeparationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inkband::halftone::test
