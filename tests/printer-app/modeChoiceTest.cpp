// The table of doc/administration.md: which mode each driver prints for
// each print-quality, and one step more for a photo.

#include <gtest/gtest.h>

#include <string>

#include "drivers.h"
#include "modeChoice.h"

namespace {

using inkband::printerapp::findFamily;
using inkband::printerapp::modeForQuality;

// Looks up the family for a row's driver, then asks modeForQuality for print quality and content
// pairs and compares the mode names. Six checks use five columns, since the high column serves
// both plain and photo content.
TEST(ModeChoice, EachDriverPrintsItsQualitiesInTheDocumentedModes) {
    struct Row {
        const char* driver;
        const char* draft;
        const char* normal;
        const char* high;
        const char* draftPhoto;
        const char* normalPhoto;
    };
    // In the inkband-cmyk-k row draft and normal share CMYK-k2, so the photo step from either
    // gives CMYK-k4; the inkband-photo8 row stays on Photo8 throughout.
    const Row rows[] = {
        {"inkband-black", "K1", "K2", "K4", "K2", "K4"},
        {"inkband-cmyk", "CMYK1", "CMYK2", "CMYK4", "CMYK2", "CMYK4"},
        {"inkband-cmy-k", "CMY-k1", "CMY-k2", "CMY-k4", "CMY-k2", "CMY-k4"},
        {"inkband-cmyk-k", "CMYK-k2", "CMYK-k2", "CMYK-k4", "CMYK-k4", "CMYK-k4"},
        {"inkband-photo8", "Photo8", "Photo8", "Photo8", "Photo8", "Photo8"},
    };
    for (const Row& r : rows) {
        const inkband::printerapp::Family* family = findFamily(r.driver);
        // This must stop the test, because the lambda below dereferences family.
        ASSERT_NE(family, nullptr) << r.driver;
        // A null mode becomes the text "none", so it fails as a readable mismatch instead of a
        // crash.
        const auto name = [&](ipp_quality_t q, pappl_content_t c) {
            const inkband::NamedMode* m = modeForQuality(*family, q, c);
            return m != nullptr ? std::string(m->name) : std::string("none");
        };
        EXPECT_EQ(name(IPP_QUALITY_DRAFT, PAPPL_CONTENT_AUTO), r.draft) << r.driver;
        EXPECT_EQ(name(IPP_QUALITY_NORMAL, PAPPL_CONTENT_TEXT), r.normal) << r.driver;
        EXPECT_EQ(name(IPP_QUALITY_HIGH, PAPPL_CONTENT_AUTO), r.high) << r.driver;
        EXPECT_EQ(name(IPP_QUALITY_NORMAL, PAPPL_CONTENT_PHOTO), r.normalPhoto) << r.driver;
        // A photo takes one step more than its quality; at high there is none.
        EXPECT_EQ(name(IPP_QUALITY_DRAFT, PAPPL_CONTENT_PHOTO), r.draftPhoto) << r.driver;
        EXPECT_EQ(name(IPP_QUALITY_HIGH, PAPPL_CONTENT_PHOTO), r.high) << r.driver;
    }
}

}  // namespace
