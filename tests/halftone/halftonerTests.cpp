// The Halftoner as a whole: refusals, determinism, edges of white paper,
// level ranges, packing, and a small check of quality against plain
// Floyd-Steinberg.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "eyeBlur.h"
#include "patches.h"

namespace inkband::halftone::test {
namespace {

// A smooth 8-bit RGB picture with every tone and some edges.
std::vector<uint16_t> picture(uint32_t width, uint32_t height) {
    // Samples are interleaved, three to a pixel, so pixel x of line y starts at index (y * width +
    // x) * 3. The values stay within 0 to 255 though they are held in 16 bits.
    std::vector<uint16_t> samples;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            // Red is a ramp across the line; x stays below width, so 255 itself is not reached: at
            // width 200 the last pixel gets 253.
            samples.push_back(static_cast<uint16_t>(255 * u));
            samples.push_back(static_cast<uint16_t>(127.5 + 127.5 * std::sin(9 * u + 5 * v)));
            // Blue is a checkerboard of 16-pixel squares, a flat 40 against a ramp down the page,
            // which gives the picture its hard edges.
            samples.push_back(static_cast<uint16_t>((x / 16 + y / 16) % 2 ? 255 * v : 40));
        }
    }
    return samples;
}

// The order matters: output planes are looked up by position, and NarrowLinesKeepTheirTone reads
// 'k' at index 4.
const std::vector<PlaneTarget> kCmykk{{'C', 6}, {'M', 6}, {'Y', 4}, {'K', 4}, {'k', 4}};

TEST(Halftoner, SameInputGivesSameLevels) {
    const InputFormat in{Space::RGB, 8, 200};
    const std::vector<uint16_t> page = picture(200, 90);
    const Printed first = printPage(in, kCmykk, page, 90);
    const Printed second = printPage(in, kCmykk, page, 90);
    EXPECT_EQ(first.planes, second.planes);

    // A second page on the same Halftoner starts afresh.
    std::string error;
    auto halftoner = Halftoner::create(in, kCmykk, {}, error);
    ASSERT_TRUE(halftoner) << error;
    // 600 is 200 pixels of three samples, one byte for each sample at 8 bits.
    std::vector<uint8_t> line(600);
    std::vector<std::vector<uint8_t>> pages[2];
    for (auto& levels : pages) {
        // Called before both pages. Without it the second page could inherit diffusion error or a
        // noise position from the first and differ from it.
        halftoner->startPage();
        levels.assign(5, std::vector<uint8_t>(200 * 90));
        for (uint32_t y = 0; y < 90; ++y) {
            // The narrowing to a byte loses nothing, since picture() makes no sample above 255.
            for (std::size_t i = 0; i < 600; ++i) line[i] = static_cast<uint8_t>(page[y * 600 + i]);
            std::vector<uint8_t*> out;
            // The levels are unpacked, one byte to a pixel, so row y of a plane starts at y * 200.
            for (auto& plane : levels) out.push_back(plane.data() + y * 200);
            halftoner->processLine(line.data(), out);
        }
    }
    EXPECT_EQ(pages[0], first.planes);
    // Comparing the second page with the separately printed one, and not just with pages[0],
    // catches state that outlives startPage.
    EXPECT_EQ(pages[1], first.planes);
}

// White lines passed over give the levels and the carried error of white
// lines run: the page printed either way is the same to the bit, on every
// kind of diffusion (one plane or four or eight lanes, two levels or more),
// at the page's top, for one line and across blocks of the noise.
TEST(Halftoner, PassedWhiteLinesPrintAsWhiteLinesRun) {
    struct Mode {
        InputFormat in;
        std::vector<PlaneTarget> planes;
    };
    const std::vector<Mode> modes{
        {{Space::Gray, 8, 150}, {{'K', 2}}},
        {{Space::Gray, 16, 150}, {{'K', 5}}},
        {{Space::RGB, 8, 150}, {{'C', 2}, {'M', 2}, {'Y', 2}, {'K', 2}}},
        {{Space::CMYK, 8, 150}, {{'C', 6}, {'M', 6}, {'Y', 4}, {'K', 4}}},
        {{Space::RGB, 16, 150}, kCmykk},
    };
    constexpr uint32_t kHeight = 100;
    for (const Mode& mode : modes) {
        const std::size_t channels = mode.in.space == Space::Gray ? 1 : mode.in.space == Space::RGB ? 3 : 4;
        const std::size_t bytes = static_cast<std::size_t>(mode.in.bitsPerSample / 8);
        const std::size_t lineBytes = mode.in.width * channels * bytes;
        // Full scale for the sample size. It means white in Gray and RGB but full ink in CMYK,
        // where white is 0.
        const uint16_t max = mode.in.bitsPerSample == 8 ? 255 : 65535;
        // Ink everywhere but in the white lines, with white paper beside it.
        std::vector<uint8_t> ink(lineBytes * kHeight), white(lineBytes, mode.in.space == Space::CMYK ? 0 : 0xFF);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (std::size_t i = 0; i < mode.in.width * channels; ++i) {
                // t runs from 0.05 to 0.95, so the wave itself comes near neither end of the
                // scale; white comes only from the columns set below and from the white lines.
                const double t = 0.5 + 0.45 * std::sin(0.05 * static_cast<double>(i) + 0.3 * y);
                auto v = static_cast<uint16_t>(t * max);
                // Three pixels in every 40 are white: 0 to 2, 40 to 42 and so on. Dividing by
                // channels first turns the sample index into a pixel index, so a pixel's channels
                // go white together.
                if (i / channels % 40 < 3) v = mode.in.space == Space::CMYK ? 0 : max;
                // Copies one or two bytes of v, so 16-bit samples are laid down in the host's byte
                // order.
                std::memcpy(ink.data() + y * lineBytes + i * bytes, &v, bytes);
            }
        }
        // White from line `from` for `count` lines.
        for (const auto& [from, count] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 5}, {20, 1}, {20, 70}}) {
            std::vector<std::vector<uint8_t>> pages[2];
            // Run 0 feeds the white lines through processLine and run 1 passes over them; nothing
            // else differs between the two.
            for (int passed = 0; passed < 2; ++passed) {
                std::string error;
                auto halftoner = Halftoner::create(mode.in, mode.planes, {}, error);
                ASSERT_TRUE(halftoner) << error;
                auto& levels = pages[passed];
                // 0xEE is above the highest level of these planes, so a row that one run leaves
                // unwritten shows as a difference and not as bare paper.
                levels.assign(mode.planes.size(), std::vector<uint8_t>(mode.in.width * kHeight, 0xEE));
                const auto rows = [&](uint32_t y) {
                    std::vector<uint8_t*> out;
                    for (auto& plane : levels) out.push_back(plane.data() + y * mode.in.width);
                    return out;
                };
                for (uint32_t y = 0; y < kHeight; ++y) {
                    if (y == from && passed) {
                        halftoner->passWhiteLines(count, rows(y + count - 1));
                        y += count - 1;
                        // The lines passed print no ink; only the last is written.
                        for (auto& plane : levels) {
                            std::fill_n(plane.begin() + (from * mode.in.width), (count - 1) * mode.in.width, 0);
                        }
                    } else {
                        const bool isWhite = y >= from && y < from + count;
                        halftoner->processLine(isWhite ? white.data() : ink.data() + y * lineBytes, rows(y));
                    }
                }
            }
            EXPECT_EQ(pages[0], pages[1]) << mode.in.bitsPerSample << "-bit, " << mode.planes.size()
                                          << " planes, white from " << from << " for " << count;
        }
    }
}

TEST(Halftoner, WhitePaperBesideInkStaysBare) {
    // A dark grey square in white: no dot outside it, on any level count.
    constexpr uint32_t kSize = 96;
    std::vector<uint16_t> page(kSize * kSize, 255);
    for (uint32_t y = 32; y < 64; ++y) {
        for (uint32_t x = 32; x < 64; ++x) page[y * kSize + x] = 90;
    }
    for (int levels : {2, 5, 8}) {
        const Printed printed = printPage({Space::Gray, 8, kSize}, {{'K', levels}}, page, kSize);
        ASSERT_FALSE(printed.planes.empty());
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
            // Only the paper is checked. The square at lines and columns 32 to 63 may print at any
            // level.
            if (page[i] == 255) {
                ASSERT_EQ(printed.planes[0][i], 0) << "pixel " << i << ", levels " << levels;
            }
        }
    }
}

TEST(Halftoner, LevelsStayWithinEachPlane) {
    // The eight-plane configuration's input planes: C M Y k at 8/8/8/5.
    // The picture's darkest grey asks k for just its level 3; a black
    // block asks for the top.
    const std::vector<PlaneTarget> planes{{'C', 8}, {'M', 8}, {'Y', 8}, {'k', 5}};
    std::vector<uint16_t> page = picture(200, 60);
    // Blackens the 8 by 8 pixels at the top left: 24 samples in each of the first eight lines,
    // which start 600 samples apart.
    for (std::size_t y = 0; y < 8; ++y) std::fill_n(page.begin() + static_cast<std::ptrdiff_t>(y * 200 * 3), 8 * 3, 0);
    const Printed printed = printPage({Space::RGB, 8, 200}, planes, page, 60);
    ASSERT_EQ(printed.planes.size(), 4u);
    for (std::size_t p = 0; p < planes.size(); ++p) {
        // Equality tests both sides at once: no level above the top one, and the top one reached,
        // 7 for C, M and Y and 4 for k.
        EXPECT_EQ(printed.highest(p), planes[p].levels - 1) << "plane " << planes[p].ink;
    }
}

TEST(Halftoner, NarrowLinesKeepTheirTone) {
    // One to three pixels: the row's ends are next to each other. A
    // column's noise changes every 64 lines, so that its tone is read
    // over a hundred of those blocks.
    for (uint32_t width : {1u, 2u, 3u}) {
        for (const std::vector<PlaneTarget>& planes :
             {std::vector<PlaneTarget>{{'K', 2}}, std::vector<PlaneTarget>{{'K', 5}}, kCmykk}) {
            // 6400 lines are a hundred blocks of 64, enough for the mean to settle to within 0.02
            // even at a width of one pixel.
            const Printed printed = printUniform({Space::Gray, 8, width}, planes, {100}, 6400);
            ASSERT_EQ(printed.planes.size(), planes.size());
            const std::size_t black = planes.size() == 1 ? 0 : 4;
            const double darkness = 155.0 / 255;
            // Sample 100 is a darkness of 155 / 255, about 0.61. A lone K plane must carry it all;
            // with five planes the tone is read from 'k', where the expected share stops at 0.5.
            const double target = planes.size() == 1 ? darkness : std::min(darkness, 0.5);
            // Dividing by the top level turns the mean into a share of full ink, so 2 and 5 levels
            // are held to one target: with 5 levels a mean of about 2.43 is 0.61.
            EXPECT_NEAR(printed.mean(black) / (planes[black].levels - 1), target, 0.02)
                << "width " << width << ", " << planes.size() << " planes";
        }
    }
}

// One setup that create must turn down; says is a piece of text its error has to contain.
struct Refusal {
    const char* name;
    InputFormat in;
    std::vector<PlaneTarget> planes;
    Options options;
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Refusal's namespace.
// Without it a failing case is shown as a dump of the struct's bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Default options with one change, so that a case departs from the defaults in that single
// setting. A plain function pointer is enough because the lambdas passed capture nothing.
Options with(void (*change)(Options&)) {
    Options o;
    change(o);
    return o;
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithOneLine) {
    const Refusal& r = GetParam();
    std::string error;
    EXPECT_EQ(Halftoner::create(r.in, r.planes, r.options, error), nullptr);
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// Planes that are fine in themselves, so a case using them is refused for its format or options.
const std::vector<PlaneTarget> kCmyk2{{'C', 2}, {'M', 2}, {'Y', 2}, {'K', 2}};

// SixPlanes also repeats C, yet its error must speak of the count. InkTwice gives K two different
// level counts, so it is the ink alone that makes a duplicate. The case names become test names,
// which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(Refusal{"TwelveBits", {Space::RGB, 12, 10}, kCmyk2, {}, "12-bit samples"},
                      Refusal{"NoWidth", {Space::RGB, 8, 0}, kCmyk2, {}, "line width 0"},
                      Refusal{"TooWide", {Space::RGB, 8, kMaxWidth + 1}, kCmyk2, {}, "line width"},
                      Refusal{"UnknownSpace", {static_cast<Space>(7), 8, 10}, kCmyk2, {}, "colour space"},
                      Refusal{"NoPlanes", {Space::RGB, 8, 10}, {}, {}, "0 planes"},
                      Refusal{"SixPlanes",
                              {Space::RGB, 8, 10},
                              {{'C', 2}, {'M', 2}, {'Y', 2}, {'K', 2}, {'k', 2}, {'C', 2}},
                              {},
                              "6 planes"},
                      Refusal{"UnknownInk", {Space::RGB, 8, 10}, {{'R', 2}}, {}, "plane ink 'R'"},
                      Refusal{"InkTwice", {Space::RGB, 8, 10}, {{'K', 2}, {'K', 3}}, {}, "given twice"},
                      Refusal{"OneLevel", {Space::Gray, 8, 10}, {{'K', 1}}, {}, "1 levels"},
                      Refusal{"NineLevels", {Space::Gray, 8, 10}, {{'K', 9}}, {}, "9 levels"},
                      Refusal{"InkLimitBelowOnePlane",
                              {Space::RGB, 8, 10},
                              kCmyk2,
                              with([](Options& o) { o.inkLimit = 0.5; }),
                              "ink limit"},
                      Refusal{"NoSuchProfile",
                              {Space::RGB, 8, 10},
                              kCmyk2,
                              with([](Options& o) { o.iccProfilePath = "no-such-profile.icc"; }),
                              "no-such-profile.icc"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

struct Packing {
    int bits;
    std::vector<uint8_t> levels;
    std::vector<uint8_t> bytes;
};

TEST(PackLevels, FirstPixelInTheHighBits) {
    // In the first case 1 0 1 1 0 0 0 1 makes 0xB1, and the two pixels left over fill the top of a
    // second byte, 0xC0, with zeros below. At 2 bits, 3 2 1 0 is 11 10 01 00, or 0xE4.
    const Packing cases[] = {
        {1, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0xB1, 0xC0}},
        {2, {3, 2, 1, 0, 2}, {0xE4, 0x80}},
        {2, {1, 1, 1, 1}, {0x55}},
        {4, {7, 4, 0}, {0x74, 0x00}},
        {4, {0x1F}, {0xF0}},  // masked to the pixel's bits
    };
    for (const Packing& c : cases) {
        // One byte more than expected, filled with 0xAA, stands guard behind the line.
        std::vector<uint8_t> out(c.bytes.size() + 1, 0xAA);
        const std::size_t n = packLevels(c.levels.data(), static_cast<uint32_t>(c.levels.size()), c.bits, out.data());
        EXPECT_EQ(n, c.bytes.size()) << c.bits << " bits";
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.bytes)
            << c.bits << " bits";
        EXPECT_EQ(out[n], 0xAA) << "wrote past the line";
    }
    uint8_t level = 1, out = 0;
    // Three bits do not divide a byte evenly; such a width is answered with a count of 0.
    EXPECT_EQ(packLevels(&level, 1, 3, &out), 0u);
}

// Both images go through the same blur, so single dots melt into local tone and what remains is
// the error seen at reading distance, as a root mean square on the scale of 0 to 1.
double blurredRms(const std::vector<double>& a, const std::vector<double>& b, uint32_t width, uint32_t height) {
    const std::vector<double> fa = eyeBlur(a, width, height), fb = eyeBlur(b, width, height);
    double sum = 0;
    for (std::size_t i = 0; i < fa.size(); ++i) sum += (fa[i] - fb[i]) * (fa[i] - fb[i]);
    return std::sqrt(sum / static_cast<double>(fa.size()));
}

TEST(Quality, CloseToTheToneAndNearPlainFloydSteinberg) {
    // A smooth gray picture seen through the eye's blur at 600 dpi: ours is
    // close to the contone, and its remedy for worms costs little against
    // plain serpentine Floyd-Steinberg.
    constexpr uint32_t kSize = 128;
    std::vector<uint16_t> page;
    std::vector<double> target;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const double u = static_cast<double>(x) / kSize, v = static_cast<double>(y) / kSize;
            const auto sample =
                static_cast<uint16_t>(std::lround(255 * (0.5 + 0.45 * std::sin(6 * u) * std::cos(4 * v))));
            page.push_back(sample);
            // Darkness is taken from the rounded sample, not from the formula, so the rounding is
            // not charged to the halftoner. Sample 255 gives 0 and sample 0 gives 1.
            target.push_back(1.0 - sample / 255.0);
        }
    }
    Options plain;
    // With modulation at 0 the same code serves as the plain diffusion that the default is
    // measured against.
    plain.modulation = 0;
    for (const auto& [levels, bound] : {std::pair{2, 0.025}, std::pair{3, 0.014}}) {
        auto rms = [&](const Options& options) {
            const Printed printed = printPage({Space::Gray, 8, kSize}, {{'K', levels}}, page, kSize, options);
            std::vector<double> ink;
            // Scales levels to ink between 0 and 1 to match target; with three levels they become
            // 0, 0.5 and 1.
            for (uint8_t l : printed.planes.at(0)) ink.push_back(static_cast<double>(l) / (levels - 1));
            return blurredRms(ink, target, kSize, kSize);
        };
        const double ours = rms({}), fs = rms(plain);
        EXPECT_LT(ours, bound) << levels << " levels";
        // The second limit is relative: the default may be up to 40 percent worse than plain, so a
        // plain error of 0.010 allows just under 0.014.
        EXPECT_LT(ours, 1.4 * fs) << levels << " levels: ours " << ours << ", plain " << fs;
    }
}

}  // namespace
}  // namespace inkband::halftone::test
