// The filter's conversion of raster lines into plane lines, and its reading
// of mode options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "inkband/halftone.h"
#include "modeChoice.h"
#include "rasterPlanes.h"

using namespace inkband;
using namespace inkband::filter;

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

struct LineCase {
    const char* what;
    uint32_t colorSpace;
    ColorOrder order;
    uint32_t bits;
    uint32_t width;
    const char* mode;
    LevelPolicy policy;
    std::vector<uint8_t> raster;  // one line (chunked, banded) or the channel lines one after the other (planar)
    std::vector<std::vector<uint8_t>> planes;  // expected plane lines, all planes of the mode
};

RasterFormat formatFor(const LineCase& c) {
    RasterFormat f;
    f.colorSpace = c.colorSpace;
    f.bitsPerColor = c.bits;
    f.order = c.order;
    const uint32_t channels = static_cast<uint32_t>(channelCount(c.colorSpace));
    f.bitsPerPixel = c.order == ColorOrder::Chunked ? c.bits * channels : c.bits;
    f.width = c.width;
    f.height = 1;
    f.bytesPerLine = c.order == ColorOrder::Planar ? static_cast<uint32_t>(c.raster.size()) / channels
                                                   : static_cast<uint32_t>(c.raster.size());
    return f;
}

}  // namespace

TEST(FilterPlanes, ConvertsEachLayoutIntoPlaneLines) {
    const std::vector<LineCase> cases = {
        // CMYK 1-bit chunked: pixel 0 = C+K, pixel 1 = M, pixel 2 = Y+K, pixel 3 none.
        {"chunked CMYK 1-bit",
         kSpaceCmyk,
         ColorOrder::Chunked,
         1,
         4,
         "CMYK1",
         LevelPolicy::Clamp,
         {0x94, 0x30},
         {{0x80}, {0x40}, {0x20}, {0xA0}}},
        {"banded CMYK 1-bit",
         kSpaceCmyk,
         ColorOrder::Banded,
         1,
         4,
         "CMYK1",
         LevelPolicy::Clamp,
         {0x80, 0x40, 0x20, 0xA0},
         {{0x80}, {0x40}, {0x20}, {0xA0}}},
        {"planar CMYK 1-bit",
         kSpaceCmyk,
         ColorOrder::Planar,
         1,
         4,
         "CMYK1",
         LevelPolicy::Clamp,
         {0x80, 0x40, 0x20, 0xA0},
         {{0x80}, {0x40}, {0x20}, {0xA0}}},
        // KCMY puts black first.
        {"chunked KCMY 1-bit",
         kSpaceKcmy,
         ColorOrder::Chunked,
         1,
         2,
         "CMYK1",
         LevelPolicy::Clamp,
         {0xC2},
         {{0x80}, {0x40}, {0x00}, {0x80}}},
        // CMYK 2-bit chunked into 3/3/2/3 levels; pixel 0 all 3, pixel 1 C2 M1 Y1 K2.
        // Clamped, 3 prints at the top level.
        {"chunked CMYK 2-bit clamp",
         kSpaceCmyk,
         ColorOrder::Chunked,
         2,
         2,
         "CMYK2",
         LevelPolicy::Clamp,
         {0xFF, 0x96},
         {{0xA0}, {0x90}, {0x50}, {0xA0}}},
        // 4-bit planar into 6/6/4/4 levels, clamped: 15 -> 5 or 3, 8 -> 5 or 3, 1 -> 1.
        {"planar CMYK 4-bit clamp",
         kSpaceCmyk,
         ColorOrder::Planar,
         4,
         2,
         "CMYK4",
         LevelPolicy::Clamp,
         {0xF8, 0x81, 0x0F, 0x10},
         {{0x55}, {0x51}, {0x03}, {0x10}}},
        // Scaled, a raster of as many values as the planes have levels is taken as it is.
        {"chunked CMYK 1-bit scale",
         kSpaceCmyk,
         ColorOrder::Chunked,
         1,
         4,
         "CMYK1",
         LevelPolicy::Scale,
         {0x94, 0x30},
         {{0x80}, {0x40}, {0x20}, {0xA0}}},
        // W is luminance: 1 is white, so ink is its inverse; the tail bits stay 0.
        {"W 1-bit", kSpaceW, ColorOrder::Chunked, 1, 5, "K1", LevelPolicy::Clamp, {0x5F}, {{0xA0}}},
        // K pixels as they are, the bits past the line's last pixel clear.
        {"K 1-bit tail", kSpaceK, ColorOrder::Banded, 1, 5, "K1", LevelPolicy::Clamp, {0x8F}, {{0x88}}},
        // A K raster on a colour mode inks the black plane only.
        {"K on CMYk",
         kSpaceK,
         ColorOrder::Chunked,
         1,
         3,
         "CMY-k1",
         LevelPolicy::Clamp,
         {0xE0},
         {{0}, {0}, {0}, {0xE0}}},
        // With both black planes, black goes to K and k stays blank.
        {"CMYK on CMYKk",
         kSpaceCmyk,
         ColorOrder::Banded,
         2,
         1,
         "CMYK-k2",
         LevelPolicy::Clamp,
         {0x40, 0x80, 0xC0, 0xC0},
         {{0x40}, {0x80}, {0x40}, {0x80}, {0x00}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        PagePlan plan;
        std::string why;
        ASSERT_TRUE(planPage(formatFor(c), *parseModeOption(c.mode), c.policy, plan, &why)) << why;
        ASSERT_EQ(plan.inputPlanes, static_cast<int>(c.planes.size()));
        std::vector<std::vector<uint8_t>> out(c.planes.size(), std::vector<uint8_t>(c.width, 0xEE));
        bool inked[5] = {};
        std::vector<const uint8_t*> planar;
        for (int ch = 0; ch < plan.channels; ++ch) planar.push_back(c.raster.data() + ch * plan.channelLineBytes);
        const auto views = channelViews(plan, c.raster.data(), planar);
        ASSERT_TRUE(convertLine(plan, views, out, inked, nullptr));
        for (std::size_t i = 0; i < c.planes.size(); ++i) {
            // The levels as the plane line they make.
            std::vector<uint8_t> line(plan.planeLineBytes);
            halftone::packLevels(out[i].data(), c.width, static_cast<int>(plan.pixelBits), line.data());
            EXPECT_EQ(hex(line), hex(c.planes[i])) << "plane " << i;
            const bool any = std::any_of(c.planes[i].begin(), c.planes[i].end(), [](uint8_t b) { return b; });
            EXPECT_EQ(inked[i], any) << "plane " << i;
        }
    }
}

TEST(FilterPlanes, StrictPolicyNamesTheFirstValueAboveItsPlane) {
    const LineCase c{"",      kSpaceCmyk,          ColorOrder::Chunked, 2, 3,
                     "CMYK2", LevelPolicy::Strict, {0x00, 0x08, 0x00},  {}};  // pixel 1: Y = 2, above Y's top level 1
    PagePlan plan;
    ASSERT_TRUE(planPage(formatFor(c), *parseModeOption(c.mode), c.policy, plan, nullptr));
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(c.width));
    bool inked[5] = {};
    LevelFault fault;
    EXPECT_FALSE(convertLine(plan, channelViews(plan, c.raster.data()), out, inked, &fault));
    EXPECT_EQ(fault.plane, 2);
    EXPECT_EQ(fault.pixel, 1u);
    EXPECT_EQ(fault.value, 2u);
}

// Scaled onto planes of fewer levels than the raster has values, a page is
// diffused onto the levels, which keeps its tone; clamped, or where the
// levels are the raster's values, it is taken value for value.
TEST(FilterPlanes, ScaleDiffusesOntoPlanesOfFewerLevels) {
    const struct {
        uint32_t colorSpace;
        uint32_t bits;
        const char* mode;
        LevelPolicy policy;
        bool halftone;
        ContoneSpace contone;
    } cases[] = {
        {kSpaceCmyk, 2, "CMYK2", LevelPolicy::Scale, true, ContoneSpace::CMYK},
        {kSpaceK, 2, "K2", LevelPolicy::Scale, true, ContoneSpace::Gray},
        {kSpaceCmyk, 4, "Photo8", LevelPolicy::Scale, true, ContoneSpace::CMYK},
        {kSpaceK, 4, "K4", LevelPolicy::Scale, true, ContoneSpace::Gray},
        {kSpaceCmyk, 1, "CMY-k1", LevelPolicy::Scale, false, ContoneSpace::Gray},
        {kSpaceCmyk, 2, "CMYK2", LevelPolicy::Clamp, false, ContoneSpace::Gray},
        {kSpaceK, 2, "K2", LevelPolicy::Strict, false, ContoneSpace::Gray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " from " + colorSpaceName(c.colorSpace) + " " + std::to_string(c.bits) +
                     "-bit");
        // Eight pixels: a line of `bits` bytes per channel.
        const std::vector<uint8_t> raster(c.bits * static_cast<uint32_t>(channelCount(c.colorSpace)));
        const LineCase line{"", c.colorSpace, ColorOrder::Chunked, c.bits, 8, c.mode, c.policy, raster, {}};
        PagePlan plan;
        std::string why;
        ASSERT_TRUE(planPage(formatFor(line), *parseModeOption(c.mode), c.policy, plan, &why)) << why;
        EXPECT_EQ(plan.halftone, c.halftone);
        if (c.halftone) {
            EXPECT_EQ(plan.contone, c.contone);
        }
    }
}

TEST(FilterPlanes, RefusesRastersNoModeTakes) {
    struct Refusal {
        const char* what;
        RasterFormat format;
        const char* mode;
        const char* reason;  // a word the sentence must hold
    };
    const std::vector<Refusal> cases = {
        {"CMY", {4, 1, 3, ColorOrder::Chunked, 10, 1, 4}, "CMYK1", "CMY"},
        {"3-bit", {6, 3, 12, ColorOrder::Chunked, 10, 1, 15}, "CMYK1", "bits per colour"},
        {"16-bit too wide", {3, 16, 16, ColorOrder::Chunked, 7739, 1, 15478}, "K4", "wide"},
        {"colour on black-only mode", {6, 1, 4, ColorOrder::Chunked, 10, 1, 5}, "K1", "no plane"},
        {"not a mode", {6, 1, 4, ColorOrder::Chunked, 10, 1, 5}, "1,0,0,1,0,15", "not a print mode"},
        {"too wide", {3, 4, 4, ColorOrder::Chunked, 7739, 1, 3870}, "K4", "wide"},
        {"short lines", {6, 1, 1, ColorOrder::Banded, 16, 1, 7}, "CMYK1", "bytes per line"},
        {"bits per pixel", {6, 1, 1, ColorOrder::Chunked, 16, 1, 8}, "CMYK1", "bits per pixel"},
    };
    for (const Refusal& c : cases) {
        PagePlan plan;
        std::string why;
        EXPECT_FALSE(planPage(c.format, *parseModeOption(c.mode), LevelPolicy::Clamp, plan, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(FilterModes, ParsesNamesAndSixNumbers) {
    const auto named = parseModeOption("CMY-k1");
    ASSERT_TRUE(named);
    EXPECT_EQ(modeRowIndex(*named), modeRowIndex(ModeSettings{0, 0, 0, 1, 0, 15}));
    const auto numbers = parseModeOption("51,0,0,1,0,0");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->modeCode, 51);
    EXPECT_EQ(numbers->modeOption5, 0);
    // Names match ignoring case, as CUPS matches choices; no two differ by case alone.
    EXPECT_EQ(modeRowIndex(*parseModeOption("cmyk1")), modeRowIndex(ModeSettings{0, 0, 0, 4, 0, 15}));
    EXPECT_EQ(modeRowIndex(*parseModeOption("cmy-K1")), modeRowIndex(ModeSettings{0, 0, 0, 1, 0, 15}));
    for (const char* bad : {"", "cmyk9", "+0,0,0,1,0,15", "0,0,0,1,0", "0,0,0,1,0,15,", "0,0,0,1,0,15x", "0,,0,1,0,15",
                            "0,0,0,1,0,99999", " 0,0,0,1,0,15"}) {
        EXPECT_FALSE(parseModeOption(bad)) << '"' << bad << '"';
    }
    EXPECT_EQ(parseLevelOption("scale"), LevelPolicy::Scale);
    EXPECT_FALSE(parseLevelOption("Scale"));
}

TEST(FilterModes, HeaderNamesTheModeInItsIntegers) {
    std::vector<uint32_t> integers(16, 0);
    EXPECT_FALSE(headerMode(integers));  // all zero: no mode named
    EXPECT_FALSE(headerLevelPolicy(integers));
    integers[3] = 4;
    integers[5] = 10;
    integers[6] = 3;
    const auto mode = headerMode(integers);
    ASSERT_TRUE(mode);
    EXPECT_EQ(describeMode(*mode), "0,0,0,4,0,10 (CMYK2)");
    EXPECT_EQ(headerLevelPolicy(integers), LevelPolicy::Strict);
    integers[0] = 0x10000;  // beyond 16 bits: no row
    EXPECT_EQ(modeRowIndex(*headerMode(integers)), -1);
}
