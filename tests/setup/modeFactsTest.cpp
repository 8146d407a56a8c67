// The mode facts every program reads: widths, inks, bits and levels, names.
#include <gtest/gtest.h>

#include <string>

#include "inkband/facts/modeFacts.h"

namespace inkband {
namespace {

// Each width is 3869 bytes times the pixels that fit in one byte: 8 at 1 bit gives 30952, 4 at 2
// bits gives 15476 and 2 at 4 bits gives 7738. Pixel sizes without a format, 3 and 8 here, give 0.
TEST(ModeFacts, WidestLinesPerPixelFormat) {
    EXPECT_EQ(kMaxLineBytes, 3869);
    EXPECT_EQ(maxLineWidth(1), 30952);
    EXPECT_EQ(maxLineWidth(2), 15476);
    EXPECT_EQ(maxLineWidth(4), 7738);
    EXPECT_EQ(maxLineWidth(3), 0);
    EXPECT_EQ(maxLineWidth(8), 0);
}

std::string planesOf(const ModeFacts& m) {
    std::string text;
    for (int p = 0; p < m.inputPlanes; ++p) {
        const InputPlaneFacts& plane = m.planes[static_cast<std::size_t>(p)];
        // The separator is wrapped in std::string so that + joins text; adding the ink character
        // to a bare const char* would move the pointer instead. Ink K with 2 bits and 3 levels
        // becomes "K2/3".
        text += std::string(text.empty() ? "" : " ") + plane.ink + std::to_string(plane.bits) + "/" +
                std::to_string(plane.levels);
    }
    return text;
}

TEST(ModeFacts, NamedModesAndTheirPlanes) {
    struct Case {
        const char* name;
        int planeConfig;
        int printedPlanes;
        int maxWidth;
        const char* planes;  // ink, bits / levels of each input plane
    };
    const Case cases[] = {
        {"K1", 2, 1, 30952, "K1/2"},
        {"K2", 2, 1, 15476, "K2/3"},
        {"K4", 2, 1, 7738, "K4/4"},
        {"CMYK1", 3, 4, 30952, "C1/2 M1/2 Y1/2 K1/2"},
        {"CMYK2", 3, 4, 15476, "C2/3 M2/3 Y2/2 K2/3"},
        {"CMYK4", 3, 4, 7738, "C4/6 M4/6 Y4/4 K4/4"},
        {"CMY-k1", 1, 4, 30952, "C1/2 M1/2 Y1/2 k1/2"},
        {"CMY-k2", 1, 4, 15476, "C2/3 M2/3 Y2/2 k2/3"},
        {"CMY-k4", 1, 4, 7738, "C4/6 M4/6 Y4/4 k4/4"},
        {"CMYK-k2", 4, 5, 15476, "C2/3 M2/3 Y2/2 K2/3 k2/3"},
        {"CMYK-k4", 4, 5, 7738, "C4/6 M4/6 Y4/4 K4/4 k4/4"},
        {"Photo8", 5, 8, 7738, "C4/8 M4/8 Y4/8 k4/5"},
    };
    // Equal sizes keep the list complete: a named mode added without a row here fails at this
    // line.
    ASSERT_EQ(std::size(cases), kNamedModes.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModeFacts* m = parseMode(c.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->planeConfig, c.planeConfig);
        EXPECT_EQ(m->printedPlanes, c.printedPlanes);
        EXPECT_EQ(m->maxWidth, c.maxWidth);
        EXPECT_EQ(planesOf(*m), c.planes);
        // The way back from settings to name must reach the same mode, so two names cannot share
        // one set of settings.
        ASSERT_NE(namedModeOf(m->settings), nullptr);
        EXPECT_EQ(namedModeOf(m->settings)->name, c.name);
    }
}

TEST(ModeFacts, ParsesNamesIgnoringCaseAndSixNumbers) {
    EXPECT_EQ(parseMode("photo8"), parseMode("51,0,0,1,0,0"));
    EXPECT_EQ(parseMode("cmyk-K4"), parseMode("CMYK-k4"));
    // With case ignored, the dash is what keeps these two names apart.
    EXPECT_NE(parseMode("CMYK1"), parseMode("CMY-k1"));
    EXPECT_EQ(parseMode("-1,0,0,1,0,15"), nullptr);  // well formed, not supported
    ModeSettings s{};
    EXPECT_TRUE(parseModeSettings("-1,0,0,1,0,15", s));
    EXPECT_EQ(s.modeCode, -1);
    // In order: empty text, an unknown name, five numbers, a trailing comma, a value one above the
    // int16_t maximum, and a space inside the list.
    for (const char* bad : {"", "K3", "0,0,0,1,0", "0,0,0,1,0,15,", "0,0,0,1,0,32768", "0, 0,0,1,0,15"}) {
        EXPECT_FALSE(parseModeSettings(bad, s)) << '"' << bad << '"';
    }
}

TEST(ModeFacts, EveryModeHasItsConfigurationsInks) {
    EXPECT_EQ(kSupportedModes.size(), 303u);
    for (const ModeFacts& m : kSupportedModes) {
        const std::string_view inks = inputInks(m.planeConfig);
        ASSERT_EQ(static_cast<int>(inks.size()), m.inputPlanes);
        for (int p = 0; p < m.inputPlanes; ++p) EXPECT_EQ(m.planes[static_cast<std::size_t>(p)].ink, inks[p]);
        // Comparing addresses also rules out duplicates: of two entries with equal settings, the
        // lookup could return only one.
        EXPECT_EQ(findModeFacts(m.settings), &m);
    }
}

}  // namespace
}  // namespace inkband
