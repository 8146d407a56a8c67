// End to end: Ghostscript renders documents to print-system raster in several
// colour spaces, orders and depths; the filter turns each into a printer
// stream; the stream reader rebuilds the planes, which must equal the planes
// decoded from the raster.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "filterSupport.h"
#include "inkband/reader.h"

// The tests share one path: render writes a scratch raster, and checkRaster reads it back for the
// expected planes and also gives it to the filter. They differ in how the print mode is chosen, by
// the filter or its options in the first, by the page header in the second. The table in
// modePlanes ties a mode name to the planes and levels used for decoding, so a name must be there
// before it can be checked. Both tests skip when Ghostscript cannot be run.
extern char** environ;

using namespace filtertest;

namespace {

// An empty path counts as not found, and so does a file that the current user may not execute.
bool haveGhostscript() { return std::string(GS_PATH).size() > 0 && access(GS_PATH, X_OK) == 0; }

// Renders `document` to a raster file with the extra gs arguments.
bool render(const std::string& document, const std::vector<std::string>& extra, const std::string& output) {
    std::vector<std::string> args{
        GS_PATH, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=cups", "-sPAPERSIZE=a4", "-sOutputFile=" + output};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-f");
    args.push_back(document);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, GS_PATH, &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
}

std::string document(const char* name) { return std::string(FILTER_TEST_DOCUMENTS) + "/" + name; }

// The planes of each named mode: plane letters and levels per input plane.
struct ModePlanes {
    std::string letters;
    std::vector<int> levels;
};
// The levels have one entry for each input plane, so CMYK-k2 has five. The letters need not match
// them in number: Photo8 has five characters but four levels.
const std::map<std::string, ModePlanes>& modePlanes() {
    static const std::map<std::string, ModePlanes> planes = {
        {"K1", {"K", {2}}},
        {"K2", {"K", {3}}},
        {"K4", {"K", {4}}},
        {"CMYK1", {"CMYK", {2, 2, 2, 2}}},
        {"CMYK2", {"CMYK", {3, 3, 2, 3}}},
        {"CMYK4", {"CMYK", {6, 6, 4, 4}}},
        {"CMY-k1", {"CMYk", {2, 2, 2, 2}}},
        {"CMY-k2", {"CMYk", {3, 3, 2, 3}}},
        {"CMY-k4", {"CMYk", {6, 6, 4, 4}}},
        {"CMYK-k2", {"CMYKk", {3, 3, 2, 3, 3}}},
        {"CMYK-k4", {"CMYKk", {6, 6, 4, 4, 4}}},
        {"Photo8", {"CMYk8", {8, 8, 8, 5}}},
    };
    return planes;
}

// Runs the filter on a rendered raster and compares the stream with the raster.
void checkRaster(const std::string& raster, const std::string& options, const std::string& mode, Levels levels,
                 std::size_t pageCount, const char* modeSource = nullptr) {
    const std::vector<RasterPage> pages = readRaster(raster);
    ASSERT_EQ(pages.size(), pageCount) << "gs made " << pages.size() << " page(s)";
    const RunResult r = runFilter(options, raster);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (modeSource) {
        EXPECT_NE(r.err.find(modeSource), std::string::npos) << r.err;
    }
    const ModePlanes& planes = modePlanes().at(mode);
    std::vector<std::vector<ExpectedPlane>> expected;
    for (const RasterPage& p : pages) expected.push_back(expectedPlanes(p, planes.letters, planes.levels, levels));
    EXPECT_EQ(compareStream(r.out, expected), "");
    // The raster must have ink, or the comparison proves little.
    bool anyInk = false;
    for (const RasterPage& p : pages)
        for (uint8_t b : p.pixels)
            anyInk = anyInk ||
                     (p.header.cupsColorSpace == CUPS_CSPACE_W || p.header.cupsColorSpace == CUPS_CSPACE_SW ? b != 0xFF
                                                                                                            : b != 0);
    EXPECT_TRUE(anyInk);
}

}  // namespace

TEST(FilterEndToEnd, RenderedRastersComeBackPlaneForPlane) {
    if (!haveGhostscript()) GTEST_SKIP() << "gs not found";
    struct Case {
        const char* doc;
        int space, bits, order, dpi;
        const char* options;
        const char* mode;  // the mode the filter prints in
        Levels levels;
        std::size_t pages;
    };
    const std::vector<Case> cases = {
        {"colour.ps", 6, 1, 0, 100, "", "CMYK1", Levels::Clamp, 2},
        {"colour.ps", 6, 2, 1, 72, "", "CMYK2", Levels::Clamp, 2},
        {"colour.ps", 6, 4, 2, 72, "InkbandLevels=clamp", "CMYK4", Levels::Clamp, 2},
        {"colour.ps", 6, 1, 2, 72, "InkbandMode=0,0,0,1,0,15", "CMY-k1", Levels::Clamp, 2},
        {"colour.ps", 6, 2, 0, 72, "InkbandMode=CMY-k2 InkbandLevels=clamp", "CMY-k2", Levels::Clamp, 2},
        {"colour.ps", 6, 4, 1, 72, "InkbandMode=CMYK-k4", "CMYK-k4", Levels::Clamp, 2},
        {"colour.ps", 6, 4, 0, 72, "InkbandMode=Photo8 InkbandLevels=clamp", "Photo8", Levels::Clamp, 2},
        {"colour.ps", 6, 1, 1, 72, "InkbandLevels=scale", "CMYK1", Levels::Scale, 2},
        {"colour.ps", 8, 1, 0, 72, "", "CMYK1", Levels::Clamp, 2},
        {"grey.ps", 3, 1, 0, 150, "", "K1", Levels::Clamp, 1},
        {"grey.ps", 3, 2, 2, 72, "", "K2", Levels::Clamp, 1},
        {"grey.ps", 0, 4, 1, 72, "InkbandLevels=clamp", "K4", Levels::Clamp, 1},
        {"grey.ps", 18, 1, 0, 72, "", "K1", Levels::Clamp, 1},
        {"grey.ps", 3, 1, 1, 72, "InkbandMode=CMY-k1", "CMY-k1", Levels::Clamp, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.doc) + " space " + std::to_string(c.space) + " bits " + std::to_string(c.bits) +
                     " order " + std::to_string(c.order) + " " + c.options);
        const std::string raster = scratchPath("gs.ras");
        ASSERT_TRUE(
            render(document(c.doc),
                   {"-r" + std::to_string(c.dpi), "-dcupsColorSpace=" + std::to_string(c.space),
                    "-dcupsBitsPerColor=" + std::to_string(c.bits), "-dcupsColorOrder=" + std::to_string(c.order)},
                   raster));
        checkRaster(raster, c.options, c.mode, c.levels, c.pages);
        unlink(raster.c_str());
    }
}

// Each print mode of the printer description, rendered with the description's
// own code for it and the rasteriser's halftoning: the page header names the
// mode and the level policy (clamp, which takes the raster value for value),
// and the filter takes them from there. The Auto mode prints the colour
// model's raster in the mode of its depth.
TEST(FilterEndToEnd, EveryModeOfThePrinterDescriptionPrints) {
    if (!haveGhostscript()) GTEST_SKIP() << "gs not found";
    std::ifstream ppd(FILTER_PPD);
    ASSERT_TRUE(ppd) << FILTER_PPD;
    std::map<std::string, std::string> modeCode, colourModelCode;
    std::string levelsCode, line;
    bool filterNamed = false;
    while (std::getline(ppd, line)) {
        filterNamed = filterNamed || line.find(
                                         "*cupsFilter2: \"application/vnd.cups-raster application/vnd.inkband 0 "
                                         "rastertoinkband\"") == 0;
        const auto quote = line.find('"');
        if (quote == std::string::npos || line.back() != '"') continue;
        const std::string code = line.substr(quote + 1, line.size() - quote - 2);
        if (line.rfind("*InkbandMode ", 0) == 0) modeCode[line.substr(13, line.find('/') - 13)] = code;
        if (line.rfind("*ColorModel ", 0) == 0) colourModelCode[line.substr(12, line.find('/') - 12)] = code;
        if (line.rfind("*InkbandLevels clamp/", 0) == 0) levelsCode = code;
    }
    EXPECT_TRUE(filterNamed);
    ASSERT_FALSE(levelsCode.empty());
    ASSERT_EQ(modeCode.count("Auto"), 1u);
    ASSERT_EQ(colourModelCode.size(), 2u);
    for (const auto& [model, mode] : {std::pair<std::string, std::string>{"Gray", "K4"}, {"CMYK", "CMYK4"}}) {
        SCOPED_TRACE("Auto with ColorModel " + model);
        const bool black = mode == "K4";
        const std::string raster = scratchPath("ppd.ras");
        ASSERT_TRUE(render(document(black ? "grey.ps" : "colour.ps"),
                           {"-r72", "-c", colourModelCode[model] + " " + modeCode["Auto"] + " " + levelsCode}, raster));
        checkRaster(raster, "", mode, Levels::Clamp, black ? 1 : 2,
                    ("(" + mode + ") from the raster's colour space and depth, levels clamp").c_str());
        unlink(raster.c_str());
    }
    modeCode.erase("Auto");
    EXPECT_EQ(modeCode.size(), modePlanes().size());
    for (const auto& [name, code] : modeCode) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(modePlanes().count(name)) << "the filter test knows no mode " << name;
        const bool black = modePlanes().at(name).letters == "K";
        const std::string raster = scratchPath("ppd.ras");
        ASSERT_TRUE(render(document(black ? "grey.ps" : "colour.ps"), {"-r72", "-c", code + " " + levelsCode}, raster));
        // No mode option: the page header carries the mode and the levels.
        checkRaster(raster, "", name, Levels::Clamp, black ? 1 : 2,
                    ("(" + name + ") from the page header, levels clamp").c_str());
        unlink(raster.c_str());
    }
}

// The rasteriser's own halftoning at the mode's depth, scaled onto planes of
// fewer levels than the depth has values (the printer description's
// default), keeps its tone: on each patch every plane carries the mean ink
// of its raster channel. Mapped value for value, four greys in K2 printed as
// one and colours came out wrong.
TEST(FilterEndToEnd, ScaledRastersKeepTheirToneOnPlanesOfFewerLevels) {
    if (!haveGhostscript()) GTEST_SKIP() << "gs not found";
    struct Case {
        int space;
        const char* mode;
        std::string letters;
        std::vector<int> levels;
        int patches;
    };
    const Case cases[] = {{3, "K2", "K", {3}, 4}, {6, "CMYK2", "CMYK", {3, 3, 2, 3}, 6}};
    // The patches of patches.ps at 72 dpi on A4 (842 lines): left and top
    // pixel, inside their edges.
    const unsigned kPatchLeft[] = {58, 158, 258, 358, 58, 158};
    const unsigned kPatchTop[] = {70, 70, 70, 70, 210, 210};
    constexpr unsigned kPatchSize = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string raster = scratchPath("patches.ras");
        ASSERT_TRUE(render(document("patches.ps"),
                           {"-r72", "-dcupsColorSpace=" + std::to_string(c.space), "-dcupsBitsPerColor=2"}, raster));
        const std::vector<RasterPage> pages = readRaster(raster);
        ASSERT_EQ(pages.size(), 1u);
        const RunResult r = runFilter(std::string("InkbandMode=") + c.mode + " InkbandLevels=scale", raster);
        unlink(raster.c_str());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const inkband::reader::StreamReport report = inkband::reader::readStream(r.out);
        ASSERT_TRUE(report.ok());
        ASSERT_EQ(report.pages.size(), 1u);
        const std::size_t bytes = (std::size_t{pages[0].header.cupsWidth} * 2 + 7) / 8;
        for (int patch = 0; patch < c.patches; ++patch) {
            for (std::size_t p = 0; p < c.letters.size(); ++p) {
                SCOPED_TRACE("patch " + std::to_string(patch) + ", plane " + c.letters.substr(p, 1));
                const inkband::reader::PlanePage* plane = report.pages[0].plane(static_cast<uint8_t>(c.letters[p]));
                double raster = 0, printed = 0;
                for (unsigned y = kPatchTop[patch]; y < kPatchTop[patch] + kPatchSize; ++y) {
                    const std::vector<uint8_t> line =
                        plane != nullptr ? plane->line(y, bytes) : std::vector<uint8_t>(bytes, 0);
                    for (unsigned x = kPatchLeft[patch]; x < kPatchLeft[patch] + kPatchSize; ++x) {
                        raster += rasterValue(pages[0], static_cast<unsigned>(p), x, y) / 3.0;
                        printed += ((line[x / 4] >> (6 - 2 * (x % 4))) & 3) / double(c.levels[p] - 1);
                    }
                }
                const double area = double(kPatchSize) * kPatchSize;
                // Diffusing the rasteriser's dither once more keeps its ink
                // within 0.07 (value for value, 0.4 and 0.6 both printed 0.5).
                EXPECT_NEAR(printed / area, raster / area, 0.07);
            }
        }
    }
}
