// The ICC path, with profiles that Little CMS makes for the test.

#include <lcms2.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "patches.h"

namespace inkband::halftone::test {
namespace {

// Takes ownership: the profile is closed here and must not be used afterwards. The first save,
// with a null buffer, only reports the size needed.
std::vector<uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The profile keeps its own copy of the curve, so the curve can be freed here. The caller must
// close the profile, directly or through saved().
cmsHPROFILE grayProfile(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return p;
}

TEST(Icc, EmbeddedSrgbPrintsAsTheBuiltInSeparation) {
    Options options;
    options.embeddedProfile = saved(cmsCreate_sRGBProfile());
    const std::vector<PlaneTarget> planes{{'C', 4}, {'M', 4}, {'Y', 4}, {'K', 4}};
    for (const std::vector<uint16_t>& pixel : {std::vector<uint16_t>{128, 128, 128}, {255, 0, 0}}) {
        const Printed viaProfile = printUniform({Space::RGB, 8, 64}, planes, pixel, 64, options);
        const Printed builtIn = printUniform({Space::RGB, 8, 64}, planes, pixel, 64);
        ASSERT_EQ(viaProfile.planes.size(), 4u);
        // Means are in levels 0..3, so 0.03 * 3 allows a difference of 3 % of full coverage.
        for (std::size_t p = 0; p < 4; ++p) EXPECT_NEAR(viaProfile.mean(p), builtIn.mean(p), 0.03 * 3) << p;
    }
}

TEST(Icc, GrayPrinterProfileDrivesTheBlack) {
    // A printer profile of gamma 1.0 prints mid-grey of sRGB (L* 50) at
    // about 80 % black, where the built-in separation prints 50 %.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "inkband-halftone-gray-test.icc";
    cmsHPROFILE profile = grayProfile(1.0);
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path.string().c_str()));
    cmsCloseProfile(profile);
    Options options;
    options.iccProfilePath = path.string();
    // 119 in sRGB is about 0.18 in linear light. A gamma of 1.0 keeps that value as the device
    // grey, leaving 0.82 as ink; with two levels the mean is the coverage itself.
    const Printed printed = printUniform({Space::RGB, 8, 64}, {{'K', 2}}, {119, 119, 119}, 64, options);
    // Removed only after printing, which needs the file, and before the assertion, which would
    // leave the test early on failure.
    std::filesystem::remove(path);
    ASSERT_EQ(printed.planes.size(), 1u);
    EXPECT_NEAR(printed.mean(0), 0.82, 0.05);
}

TEST(Icc, UnusableProfilesAreRefused) {
    std::string error;
    Options wrongSpace;
    // A well-formed profile, but its grey data cannot describe RGB samples.
    wrongSpace.embeddedProfile = saved(grayProfile(2.2));
    EXPECT_EQ(Halftoner::create({Space::RGB, 8, 10}, std::vector<PlaneTarget>{{'K', 2}}, wrongSpace, error), nullptr);
    EXPECT_NE(error.find("not for RGB"), std::string::npos) << error;

    Options garbage;
    // Eight bytes are far short of the 128-byte header of an ICC profile.
    garbage.embeddedProfile = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Halftoner::create({Space::RGB, 8, 10}, std::vector<PlaneTarget>{{'K', 2}}, garbage, error), nullptr);
    EXPECT_NE(error.find("not readable"), std::string::npos) << error;

    // An RGB profile cannot be a printer's.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "inkband-halftone-rgb-test.icc";
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, path.string().c_str()));
    cmsCloseProfile(srgb);
    // The same sRGB profile is accepted as an embedded input profile above; here it is refused for
    // its role as the printer's. Each attempt in this test looks for its own phrase, as all three
    // share one error string.
    Options rgbPrinter;
    rgbPrinter.iccProfilePath = path.string();
    EXPECT_EQ(Halftoner::create({Space::RGB, 8, 10}, std::vector<PlaneTarget>{{'K', 2}}, rgbPrinter, error), nullptr);
    std::filesystem::remove(path);
    EXPECT_NE(error.find("not a CMYK or gray printer profile"), std::string::npos) << error;
}

}  // namespace
}  // namespace inkband::halftone::test
