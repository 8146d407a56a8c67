// The filter as a process, on rasters written here: what it prints, what it
// refuses, and how it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "filterSupport.h"
#include "inkband/reader.h"

extern char** environ;

using namespace filtertest;

namespace {

// A CMYK page with a diagonal in every channel, and a band of 2-bit value 3.
RasterPage cmykPage(unsigned bits, unsigned order, unsigned width = 40, unsigned height = 40) {
    RasterPage p;
    p.header = makeHeader(CUPS_CSPACE_CMYK, bits, order, width, height);
    p.pixels.assign(pageBytes(p.header), 0);
    for (unsigned y = 0; y < height; y += 3) {
        // One byte is set on every third line, one column further each time and back to column 0
        // past the line's end. In a planar page these are lines of the first channel, so just C
        // carries ink there.
        const std::size_t at = std::size_t{y} * p.header.cupsBytesPerLine + (y / 3) % p.header.cupsBytesPerLine;
        p.pixels[at] = static_cast<uint8_t>(0x5A + y);
    }
    return p;
}

RasterPage blankPage(unsigned colorSpace, unsigned bits) {
    RasterPage p;
    p.header = makeHeader(colorSpace, bits, CUPS_ORDER_CHUNKED, 32, 20);
    // Zero means no ink in spaces such as K or CMYK; in W or SW the same bytes would be solid
    // black.
    p.pixels.assign(pageBytes(p.header), 0);
    return p;
}

std::string rasterFile(const std::vector<RasterPage>& pages, std::size_t cutAfter = SIZE_MAX) {
    const std::string path = scratchPath("in.ras");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return the path. A raster cut on purpose still counts as written.
    EXPECT_TRUE(writeRaster(path, pages, cutAfter));
    return path;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(FilterRun, PrintsEveryPageAndReportsIt) {
    const std::vector<RasterPage> pages = {cmykPage(1, CUPS_ORDER_CHUNKED), cmykPage(2, CUPS_ORDER_BANDED),
                                           cmykPage(4, CUPS_ORDER_PLANAR)};
    // With no mode named, the level counts expected follow the raster's depth: 2 each at 1 bit,
    // 3/3/2/3 at 2 bits and 6/6/4/4 at 4 bits. Values above a plane's top are clamped, so a 2-bit
    // 3 in Y becomes 1.
    const std::vector<std::vector<ExpectedPlane>> expected = {
        expectedPlanes(pages[0], "CMYK", {2, 2, 2, 2}, Levels::Clamp),
        expectedPlanes(pages[1], "CMYK", {3, 3, 2, 3}, Levels::Clamp),
        expectedPlanes(pages[2], "CMYK", {6, 6, 4, 4}, Levels::Clamp)};
    // Auto, the printer description's default, is the same as no option.
    for (const char* options : {"", "InkbandMode=Auto", "InkbandMode=auto"}) {
        SCOPED_TRACE(options);
        const RunResult r = runFilter(options, rasterFile(pages));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A CUPS filter reports a finished page on stderr as PAGE: with the page number and the
        // number of copies.
        EXPECT_TRUE(has(r.err, "PAGE: 1 1\n") && has(r.err, "PAGE: 3 1\n")) << r.err;
        EXPECT_EQ(compareStream(r.out, expected), "");
    }
}

TEST(FilterRun, BlankPageSendsOnlyThePageHeader) {
    const RunResult r = runFilter("", rasterFile({blankPage(CUPS_CSPACE_K, 1)}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> header{0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x10};
    // The exact bytes are compared because compareStream would also accept blank lines that were
    // sent as zeros.
    EXPECT_EQ(r.out, header);
}

TEST(FilterRun, RefusesWhatItCannotPrintBeforeWritingThePage) {
    struct Case {
        const char* what;
        RasterPage page;
        const char* options;
        const char* message;
    };
    RasterPage cmy;
    cmy.header = makeHeader(CUPS_CSPACE_CMY, 8, CUPS_ORDER_CHUNKED, 16, 4);
    cmy.pixels.assign(pageBytes(cmy.header), 0x40);
    RasterPage strict;
    strict.header = makeHeader(CUPS_CSPACE_CMYK, 2, CUPS_ORDER_CHUNKED, 40, 40);
    strict.pixels.assign(pageBytes(strict.header), 0x40);  // C = 1 everywhere
    strict.pixels[strict.pixels.size() - 1] = 0x0C;        // Y = 3 on the last line: above Y's top level 1
    // A planar page is held whole: a header claiming 1.4 GB is refused, not allocated.
    RasterPage huge;
    // A channel line takes 7000 * 4 / 8 = 3500 bytes, and 3500 * 100000 * 4 channels makes the 1.4
    // GB. The file itself carries just 4096 pixel bytes.
    huge.header = makeHeader(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_PLANAR, 7000, 100000);
    huge.pixels.assign(4096, 0);
    const std::vector<Case> cases = {
        {"CMY raster", cmy, "", "ERROR: page 1: no print mode for a CMY raster"},
        {"colour on black-only", cmykPage(1, CUPS_ORDER_BANDED), "InkbandMode=K1", "has no plane for"},
        {"no such mode", cmykPage(1, CUPS_ORDER_BANDED), "InkbandMode=1,0,0,1,0,15", "is not a print mode"},
        {"strict level", strict, "InkbandLevels=strict",
         "line 39, pixel 39: raster value 3 is above the top level 1 of the Y plane"},
        {"too wide", cmykPage(4, CUPS_ORDER_BANDED, 7800, 2), "", "at most 7738"},
        {"too large to hold", huge, "", "too large to hold in memory"},
    };
    for (const Case& c : cases) {
        const RunResult r = runFilter(c.options, rasterFile({c.page}));
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_TRUE(has(r.err, c.message)) << c.what << ":\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out.size() << " bytes written";
    }
}

TEST(FilterRun, BadOptionsAndArgumentsStopTheJob) {
    // The page itself is printable, so a failure below can come from the options alone.
    const std::string input = rasterFile({cmykPage(1, CUPS_ORDER_CHUNKED)});
    for (const char* options : {"InkbandMode=CMYK9", "InkbandMode=0,0,0,1,0", "InkbandLevels=round"}) {
        const RunResult r = runFilter(options, input);
        EXPECT_EQ(r.exitCode, 1) << options;
        EXPECT_TRUE(has(r.err, "ERROR: Inkband")) << options << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << options;
    }
}

TEST(FilterRun, ARefusedPageLeavesTheOthersAndFailsTheJob) {
    RasterPage cmy;
    cmy.header = makeHeader(CUPS_CSPACE_CMY, 8, CUPS_ORDER_CHUNKED, 16, 20);
    cmy.pixels.assign(pageBytes(cmy.header), 0xFF);
    // The refused page stands in the middle: to print the third, the filter has to get past the
    // second one's pixels to the next header.
    const std::vector<RasterPage> pages = {cmykPage(1, CUPS_ORDER_CHUNKED), cmy, cmykPage(1, CUPS_ORDER_BANDED)};
    const RunResult r = runFilter("", rasterFile(pages));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "ERROR: page 2:")) << r.err;
    EXPECT_TRUE(has(r.err, "PAGE: 1 1\n") && has(r.err, "PAGE: 3 1\n") && !has(r.err, "PAGE: 2")) << r.err;
    // The output holds two pages, so its second is compared with the raster's third, although the
    // PAGE: lines keep the raster's numbering.
    const std::vector<std::vector<ExpectedPlane>> expected = {
        expectedPlanes(pages[0], "CMYK", {2, 2, 2, 2}, Levels::Clamp),
        expectedPlanes(pages[2], "CMYK", {2, 2, 2, 2}, Levels::Clamp)};
    EXPECT_EQ(compareStream(r.out, expected), "");
}

TEST(FilterRun, ARasterCutShortEndsThePageCleanly) {
    RasterPage page = cmykPage(1, CUPS_ORDER_CHUNKED);
    const std::size_t cut = 20 * page.header.cupsBytesPerLine;  // 20 of 40 lines
    const RunResult r = runFilter("", rasterFile({page}, cut));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(r.err, "ERROR: page 1: the raster ends in line 20")) << r.err;
    std::fill(page.pixels.begin() + static_cast<std::ptrdiff_t>(cut), page.pixels.end(), 0);
    EXPECT_EQ(compareStream(r.out, {expectedPlanes(page, "CMYK", {2, 2, 2, 2}, Levels::Clamp)}), "");
}

TEST(FilterRun, CancelEndsThePageInProgressAndStops) {
    // The raster comes through a pipe that stays open: the filter waits for
    // more lines when the cancel arrives.
    RasterPage page = cmykPage(1, CUPS_ORDER_CHUNKED, 64, 400);
    const std::string full = rasterFile({page});
    int toFilter[2];
    ASSERT_EQ(pipe(toFilter), 0);
    const std::string outPath = scratchPath("cancel.bin");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toFilter[0], 0);
    // Without this the filter would itself hold a write end of its stdin open and could never see
    // the end of the input.
    posix_spawn_file_actions_addclose(&actions, toFilter[1]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = FILTER_PATH;
    std::vector<std::string> args{program, "1", "tester", "cancel", "1", ""};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toFilter[0]);

    // Hand over the stream up to half the page, then cancel.
    const int in = open(full.c_str(), O_RDONLY);
    std::vector<uint8_t> bytes(1 << 20);
    const ssize_t total = read(in, bytes.data(), bytes.size());
    close(in);
    ASSERT_GT(total, 0);
    const ssize_t half = total / 2;
    ASSERT_EQ(write(toFilter[1], bytes.data(), static_cast<std::size_t>(half)), half);
    // Cancel once the filter has taken in what it was given (a slow machine
    // may take a while to start it), and has had a moment to print it.
    for (int i = 0; i < 200; ++i) {
        // FIONREAD tells how many bytes still wait in the pipe. The loop lasts at most 200 * 50 ms
        // = 10 s; if the query fails, the fixed pause after it is all the filter gets.
        int unread = 0;
        if (ioctl(toFilter[1], FIONREAD, &unread) != 0 || unread == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);

    int status = 0;
    bool exited = false;
    for (int i = 0; i < 100 && !exited; ++i) {
        // WNOHANG polls instead of blocking, so a filter that ignores the cancel fails the test
        // after 100 * 50 ms = 5 s rather than hanging it. It is then killed and reaped below.
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Closed only after the wait: an earlier close would give the filter an end of input, and it
    // could stop for that reason instead of the cancel.
    close(toFilter[1]);
    ASSERT_TRUE(exited) << "the filter did not stop within 5 s of the cancel";
    // A normal exit with status 1 means the filter handled SIGTERM itself; death by the signal
    // would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

    const int out = open(outPath.c_str(), O_RDONLY);
    std::vector<uint8_t> stream(1 << 20);
    const ssize_t got = read(out, stream.data(), stream.size());
    close(out);
    stream.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto report = inkband::reader::readStream(stream);
    EXPECT_TRUE(report.ok()) << report.violations.size() << " fault(s)";
    ASSERT_EQ(report.pages.size(), 1u);
    EXPECT_GT(report.pages[0].bandsSent, 0u);
    EXPECT_LT(report.pages[0].lineCount(), 400u);
}

namespace {

// An uncompressed raster written byte for byte, so that a test can put into
// a header what libcups' writer would not.
std::string rawRaster(const std::vector<RasterPage>& pages, const std::vector<uint8_t>& trailer = {}) {
    const std::string path = scratchPath("raw.ras");
    std::vector<uint8_t> bytes(4);
    // The sync word and the headers are copied in the machine's own byte order and memory layout,
    // which a reader on the same machine takes as they are. Nothing checks that the pixels match
    // their header.
    const uint32_t sync = CUPS_RASTER_SYNC;
    std::memcpy(bytes.data(), &sync, 4);
    for (const RasterPage& p : pages) {
        const auto* h = reinterpret_cast<const uint8_t*>(&p.header);
        bytes.insert(bytes.end(), h, h + sizeof p.header);
        bytes.insert(bytes.end(), p.pixels.begin(), p.pixels.end());
    }
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

template <class Field>
void setPlain(Field& field, uint32_t value) {
    // Copying the bytes puts a number into an enum field that is none of its enumerators, without
    // a cast to the enum. The field has to be at least four bytes wide.
    std::memcpy(&field, &value, sizeof value);
}

}  // namespace

// Whatever breaks the stream ends the job with an ERROR: line and status 1,
// never with "Ready to print"; the pages before it have gone out.
TEST(FilterRun, DamagedStreamsFailTheJobWithAnError) {
    const RasterPage good = cmykPage(1, CUPS_ORDER_CHUNKED);
    RasterPage space = good;
    setPlain(space.header.cupsColorSpace, 999);
    RasterPage order = good;
    setPlain(order.header.cupsColorOrder, 7);
    RasterPage hugeLines = good;  // 2^31 - 1 bytes per line, 2 KB of pixels
    // The remaining fields are set to a consistent 1-bit K layout, for which 40 pixels need 5
    // bytes, so that the bytes per line are what the filter has to object to.
    hugeLines.header.cupsBytesPerLine = 0x7FFFFFFF;
    hugeLines.header.cupsBitsPerPixel = 1;
    hugeLines.header.cupsColorSpace = CUPS_CSPACE_K;
    hugeLines.header.cupsNumColors = 1;
    hugeLines.pixels.resize(2048);
    std::vector<uint8_t> halfHeader(reinterpret_cast<const uint8_t*>(&good.header),
                                    reinterpret_cast<const uint8_t*>(&good.header) + 900);
    struct Case {
        const char* what;
        std::string input;
        int printed;  // pages that went out whole
        const char* message;
    };
    // The 3000 garbage bytes are enough to fill a whole header, the 900 of halfHeader are not, and
    // both must be reported. The page with colour space 999 is refused but passed over, so the
    // good page after it still prints and makes 2.
    const std::vector<Case> cases = {
        {"garbage after a page", rawRaster({good}, std::vector<uint8_t>(3000, 0x5A)), 1,
         "after page 1 the raster holds"},
        {"header cut short", rawRaster({good}, halfHeader), 1, "after page 1 the raster holds"},
        {"colour space 999", rawRaster({good, space, good}), 2, "no print mode for a colour space 999 raster"},
        {"colour order 7", rawRaster({good, order}), 1, "colour order 7 is unknown"},
        {"bytes per line not the width's", rawRaster({hugeLines}), 0, "2147483647 bytes per line where"},
    };
    for (const Case& c : cases) {
        const RunResult r = runFilter("", c.input);
        EXPECT_EQ(r.exitCode, 1) << c.what << ":\n" << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << c.what << ":\n" << r.err;
        EXPECT_FALSE(has(r.err, "Ready to print")) << c.what;
        const auto report = inkband::reader::readStream(r.out);
        EXPECT_TRUE(report.ok()) << c.what;
        EXPECT_EQ(report.pages.size(), static_cast<std::size_t>(c.printed)) << c.what;
    }
}

// A raster that covers the imaged area of a larger sheet prints where that
// area lies: blank pixels before it (skipped, not sent) and its first line
// at the area's top.
TEST(FilterRun, PlacesTheRasterWhereTheHeaderPutsIt) {
    RasterPage page;
    page.header = makeHeader(CUPS_CSPACE_K, 1, CUPS_ORDER_CHUNKED, 96, 180);
    page.header.PageSize[0] = 200;
    page.header.PageSize[1] = 300;
    // At 72 dpi a point is a pixel: the box is 146 - 50 = 96 wide and 280 - 100 = 180 high, the
    // raster's size. Its top lies 300 - 280 = 20 lines below the sheet's top.
    const unsigned box[4] = {50, 100, 146, 280};  // left, bottom, right, top
    std::copy(box, box + 4, page.header.ImagingBoundingBox);
    page.pixels.assign(pageBytes(page.header), 0);
    page.pixels[0] = 0x80;                                                     // line 0, pixel 0
    page.pixels[std::size_t{179} * page.header.cupsBytesPerLine + 11] = 0x01;  // line 179, pixel 95
    RasterPage byMargins = page;
    // With the box zeroed, the margins are what is left to place the raster, and they must lead to
    // the same position.
    std::fill(std::begin(byMargins.header.ImagingBoundingBox), std::end(byMargins.header.ImagingBoundingBox), 0u);
    byMargins.header.Margins[0] = 50;
    byMargins.header.Margins[1] = 100;  // bottom: 300 - 100 - 180 = 20 lines from the top
    for (const RasterPage& p : {page, byMargins}) {
        const RunResult r = runFilter("", rasterFile({p}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto report = inkband::reader::readStream(r.out);
        ASSERT_TRUE(report.ok());
        ASSERT_EQ(report.pages.size(), 1u);
        ASSERT_EQ(report.pages[0].planes.size(), 1u);
        const inkband::reader::PlanePage& k = report.pages[0].planes[0];
        std::vector<uint8_t> first(19, 0), last(19, 0);
        first[6] = 0x20;  // pixel 50
        last[18] = 0x40;  // pixel 145
        EXPECT_EQ(k.line(20, 19), first);
        EXPECT_EQ(k.line(199, 19), last);
        EXPECT_EQ(k.inkedLines, 2u);
    }
}

// Contone rasters, and rasters at another depth than the mode's, are
// halftoned for the mode's planes: every plane that should carry ink does,
// the second black included, and white paper gets none.
TEST(FilterRun, HalftonesRastersNotAtTheModesDepth) {
    auto uniform = [](unsigned space, unsigned bits, unsigned order, std::vector<uint8_t> pixel) {
        RasterPage p;
        p.header = makeHeader(space, bits, order, 64, 48);
        p.pixels.resize(pageBytes(p.header));
        // The pattern repeats byte by byte: in chunked order it spells one pixel, so 8-bit CMYK
        // needs four bytes and 16-bit gray two. A single byte gives the channels of a banded or
        // planar page the same value.
        for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = pixel[i % pixel.size()];
        return p;
    };
    struct Case {
        const char* what;
        RasterPage page;
        const char* options;
        std::size_t planes;  // planes that carry ink
    };
    // Brightness 0xFF is white and inks no plane, while a CMYK pixel with black alone must reach
    // both K and k. Colour in K4 is accepted here because the 8-bit raster is halftoned, unlike
    // the 1-bit CMYK page that K1 refuses in an earlier test.
    const std::vector<Case> cases = {
        {"8-bit gray in K2", uniform(CUPS_CSPACE_SW, 8, CUPS_ORDER_CHUNKED, {0x80}), "InkbandMode=K2", 1},
        {"16-bit gray, automatic", uniform(CUPS_CSPACE_W, 16, CUPS_ORDER_CHUNKED, {0x40, 0x40}), "", 1},
        {"white paper", uniform(CUPS_CSPACE_SW, 8, CUPS_ORDER_CHUNKED, {0xFF}), "InkbandMode=CMYK-k4", 0},
        {"grey CMYK in CMYK-k4: K and k", uniform(CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED, {0, 0, 0, 0x90}),
         "InkbandMode=CMYK-k4", 2},
        {"CMYK in Photo8", uniform(CUPS_CSPACE_CMYK, 8, CUPS_ORDER_BANDED, {0x60}), "InkbandMode=Photo8", 8},
        {"RGB, automatic", uniform(CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED, {0x20, 0x90, 0xF0}), "", 3},
        {"1-bit CMYK in a 2-bit six-number mode", uniform(CUPS_CSPACE_CMYK, 1, CUPS_ORDER_PLANAR, {0xAA}),
         "InkbandMode=0,0,0,1,0,10", 4},
        {"colour on a black-only mode", uniform(CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED, {0x80, 0, 0, 0}),
         "InkbandMode=K4", 1},
    };
    for (const Case& c : cases) {
        const RunResult r = runFilter(c.options, rasterFile({c.page}));
        EXPECT_EQ(r.exitCode, 0) << c.what << ":\n" << r.err;
        const auto report = inkband::reader::readStream(r.out);
        EXPECT_TRUE(report.ok()) << c.what;
        ASSERT_EQ(report.pages.size(), 1u) << c.what;
        std::size_t inked = 0;
        // Planes are counted by their inked lines, so one that is present in the stream but blank
        // does not count.
        for (const auto& plane : report.pages[0].planes) inked += plane.inkedLines > 0 ? 1 : 0;
        EXPECT_EQ(inked, c.planes) << c.what;
    }
}
