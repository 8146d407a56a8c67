/*
 * Builds raster pages, stores and reloads them through libcups, runs the filter on them as a child
 * process, and works out which plane lines the output should decode to. A test sizes its pixels
 * from the header's layout fields, writes the page to a scratch path, runs the filter on that
 * path, and compares the captured output with the expected planes, getting an empty string or the
 * first difference. The expected planes are decoded bit by bit without the filter's own conversion
 * code. Scratch paths collect in one process-wide list, which an exit handler uses to unlink them.
 */
#include "filterSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "inkband/reader.h"

extern char** environ;

namespace filtertest {

cups_page_header2_t makeHeader(unsigned colorSpace, unsigned bitsPerColor, unsigned order, unsigned width,
                               unsigned height) {
    cups_page_header2_t h{};
    std::strcpy(h.MediaClass, "PwgRaster");
    h.HWResolution[0] = h.HWResolution[1] = 72;
    h.PageSize[0] = width;
    h.PageSize[1] = height;
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsColorSpace = static_cast<cups_cspace_t>(colorSpace);
    h.cupsColorOrder = static_cast<cups_order_t>(order);
    h.cupsBitsPerColor = bitsPerColor;
    const unsigned colors = (colorSpace == CUPS_CSPACE_CMYK || colorSpace == CUPS_CSPACE_KCMY) ? 4
                            : (colorSpace == CUPS_CSPACE_RGB)                                  ? 3
                                                                                               : 1;
    h.cupsNumColors = colors;
    const unsigned channelBytes = (width * bitsPerColor + 7) / 8;
    if (order == CUPS_ORDER_CHUNKED) {
        h.cupsBitsPerPixel = bitsPerColor * colors;
        h.cupsBytesPerLine = (width * h.cupsBitsPerPixel + 7) / 8;
    } else {
        // Outside chunked order a pixel's bits are those of one channel. A banded line holds the
        // channel lines side by side, a planar one a single channel: CMYK at 2 bits and 40 pixels
        // gives 10 bytes planar and 4 * 10 = 40 banded.
        h.cupsBitsPerPixel = bitsPerColor;
        h.cupsBytesPerLine = order == CUPS_ORDER_BANDED ? channelBytes * colors : channelBytes;
    }
    return h;
}

std::size_t pageBytes(const cups_page_header2_t& h) {
    return std::size_t{h.cupsBytesPerLine} * h.cupsHeight *
           (h.cupsColorOrder == CUPS_ORDER_PLANAR ? h.cupsNumColors : 1);
}

bool writeRaster(const std::string& path, const std::vector<RasterPage>& pages, std::size_t cutAfter) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    bool ok = r != nullptr;
    std::size_t written = 0;
    for (const RasterPage& p : pages) {
        if (!ok) break;
        cups_page_header2_t h = p.header;
        ok = cupsRasterWriteHeader2(r, &h) != 0;
        // cutAfter counts pixel bytes across the pages, without headers. The inner min keeps the
        // subtraction from wrapping below zero. With a cut of 400 and a page of 800 bytes, n is
        // 400, and the loop then ends before another header goes out.
        std::size_t n = std::min(p.pixels.size(), cutAfter - std::min(cutAfter, written));
        if (ok && n > 0) ok = cupsRasterWritePixels(r, const_cast<unsigned char*>(p.pixels.data()), n) == n;
        written += n;
        if (written >= cutAfter) break;
    }
    if (r) cupsRasterClose(r);
    close(fd);
    return ok;
}

std::vector<RasterPage> readRaster(const std::string& path) {
    std::vector<RasterPage> pages;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return pages;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterPage page;
    // Stops at the first header that cannot be read, be it the end of the file or damage. A page
    // whose pixels fall short is dropped, and those before it are returned.
    while (r && cupsRasterReadHeader2(r, &page.header)) {
        page.pixels.assign(pageBytes(page.header), 0);
        if (!page.pixels.empty() &&
            cupsRasterReadPixels(r, page.pixels.data(), page.pixels.size()) != page.pixels.size())
            break;
        pages.push_back(page);
    }
    if (r) cupsRasterClose(r);
    close(fd);
    return pages;
}

namespace {
// Every scratch file of the process, removed when it exits.
std::vector<std::string>& scratchFiles() {
    static std::vector<std::string> files;
    return files;
}
void removeScratchFiles() {
    for (const std::string& f : scratchFiles()) unlink(f.c_str());
}
}  // namespace

std::string scratchPath(const std::string& name) {
    static std::atomic<int> counter{0};
    // Calling scratchFiles() here builds the static list before the handler is registered. Exit
    // work runs in reverse order, so the handler still finds the list alive. Nothing removes
    // entries, so the list is empty just once and the handler is registered a single time.
    if (scratchFiles().empty()) std::atexit(removeScratchFiles);
    std::string path = std::string(FILTER_TEST_SCRATCH) + "/" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++) + "-" + name;
    scratchFiles().push_back(path);
    return path;
}

namespace {
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

RunResult runFilter(const std::string& options, const std::string& input) {
    const std::string outPath = scratchPath("out.bin");
    const std::string errPath = scratchPath("err.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    // Output goes to files, not pipes, so the parent can block in waitpid without having to drain
    // it meanwhile.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = FILTER_PATH;
    std::vector<std::string> args{program, "1", "tester", "test job", "1", options};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // exitCode keeps its -1 when the spawn fails or a signal ends the filter.
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(outPath);
    const std::vector<uint8_t> err = slurp(errPath);
    result.err.assign(err.begin(), err.end());
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

// Value of channel c of pixel x on line y, as the raster stores it.
unsigned rasterValue(const RasterPage& p, unsigned c, unsigned x, unsigned y) {
    const cups_page_header2_t& h = p.header;
    const unsigned bpc = h.cupsBitsPerColor;
    const uint8_t* line = nullptr;
    unsigned bit = 0;
    switch (h.cupsColorOrder) {
        case CUPS_ORDER_CHUNKED:
            line = p.pixels.data() + std::size_t{y} * h.cupsBytesPerLine;
            // Channels follow one another within the pixel: in 2-bit CMYK, channel 2 of pixel 1
            // starts at bit 1 * 8 + 2 * 2 = 12, which is in byte 1.
            bit = x * h.cupsBitsPerPixel + c * bpc;
            break;
        case CUPS_ORDER_BANDED:
            line = p.pixels.data() + std::size_t{y} * h.cupsBytesPerLine + c * (h.cupsBytesPerLine / h.cupsNumColors);
            bit = x * bpc;
            break;
        default:
            line = p.pixels.data() + (std::size_t{c} * h.cupsHeight + y) * h.cupsBytesPerLine;
            bit = x * bpc;
            break;
    }
    unsigned value = 0;
    // Bits are taken from the most significant end. Starting at bit 12 with byte 1 equal to 0x96,
    // the next two bits are 0 and 1, so the value is 1.
    for (unsigned b = 0; b < bpc; ++b, ++bit) value = (value << 1) | ((line[bit / 8] >> (7 - bit % 8)) & 1u);
    return value;
}

namespace {

int channelOfInk(unsigned colorSpace, char ink) {
    const char* order = colorSpace == CUPS_CSPACE_CMYK ? "CMYK" : colorSpace == CUPS_CSPACE_KCMY ? "KCMY" : "K";
    const char* at = std::strchr(order, ink);
    return at ? static_cast<int>(at - order) : -1;
}

// Codes of the two dot planes for each level of the eight-plane mode: first
// plane, second plane, per ink C M Y k.
constexpr uint8_t kDotCodes[4][2][8] = {
    {{0, 1, 2, 2, 5, 5, 7, 9}, {0, 0, 3, 4, 5, 6, 8, 10}},
    {{0, 0, 3, 4, 5, 6, 8, 10}, {0, 1, 2, 2, 5, 5, 7, 9}},
    {{0, 1, 2, 2, 5, 5, 7, 8}, {0, 0, 3, 4, 5, 6, 6, 8}},
    {{0, 0, 3, 4, 5, 0, 0, 0}, {0, 1, 2, 2, 5, 0, 0, 0}},
};

}  // namespace

std::vector<ExpectedPlane> expectedPlanes(const RasterPage& page, const std::string& lettersIn,
                                          const std::vector<int>& levels, Levels policy) {
    const cups_page_header2_t& h = page.header;
    const bool eight = lettersIn == "CMYk8";
    const std::string letters = eight ? "CMYk" : lettersIn;
    const unsigned bpc = h.cupsBitsPerColor;
    const unsigned top = (1u << bpc) - 1;
    const bool inverted = h.cupsColorSpace == CUPS_CSPACE_W || h.cupsColorSpace == CUPS_CSPACE_SW;
    const std::size_t bytes = (std::size_t{h.cupsWidth} * bpc + 7) / 8;

    std::vector<ExpectedPlane> planes(letters.size() * (eight ? 2 : 1));
    bool blackTaken = false;
    std::vector<int> channel(letters.size());
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const char ink = letters[i] == 'k' ? 'K' : letters[i];
        channel[i] = channelOfInk(h.cupsColorSpace, ink);
        if (ink == 'K') {
            // K and k draw on the same black channel, and the first of them in the letters takes
            // it. For CMYKk that is K, and k is expected blank; for CMYk it is k.
            if (blackTaken) channel[i] = -1;
            blackTaken = true;
        }
        planes[i].id = static_cast<uint8_t>(letters[i]);
        // An ink's second dot plane sits four places on, and its id is the letter with the top bit
        // set: 0x43 for C becomes 0xC3.
        if (eight) planes[i + 4].id = static_cast<uint8_t>(letters[i] | 0x80);
    }
    for (ExpectedPlane& p : planes) p.lines.assign(h.cupsHeight, std::vector<uint8_t>(bytes, 0));

    for (unsigned y = 0; y < h.cupsHeight; ++y) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            if (channel[i] < 0) continue;
            const unsigned topLevel = static_cast<unsigned>(levels[i]) - 1;
            for (unsigned x = 0; x < h.cupsWidth; ++x) {
                unsigned v = rasterValue(page, static_cast<unsigned>(channel[i]), x, y);
                if (inverted) v = top - v;
                // Scale rounds v * topLevel / top to the nearest level. A 2-bit value 2 on 3
                // levels gives (2 * 2 * 2 + 3) / 6 = 1, where Clamp gives min(2, 2) = 2.
                const unsigned level =
                    policy == Levels::Clamp ? std::min(v, topLevel) : (2 * v * topLevel + top) / (2 * top);
                // Pixels fill a byte from the left: at 2 bits, pixel 1 gets shift 8 - 2 - 2 = 4.
                // The depth must be 1, 2, 4 or 8, so that no pixel straddles two bytes.
                const unsigned shift = 8 - (x * bpc) % 8 - bpc;
                if (!eight) {
                    planes[i].lines[y][x * bpc / 8] |= static_cast<uint8_t>(level << shift);
                } else {
                    // One level picks a code for both planes of the ink: level 2 of C is code 2 in
                    // the first and 3 in the second. Levels must stay below 8, the length of a
                    // table row.
                    planes[i].lines[y][x * bpc / 8] |= static_cast<uint8_t>(kDotCodes[i][0][level] << shift);
                    planes[i + 4].lines[y][x * bpc / 8] |= static_cast<uint8_t>(kDotCodes[i][1][level] << shift);
                }
            }
        }
    }
    return planes;
}

std::string compareStream(const std::vector<uint8_t>& stream, const std::vector<std::vector<ExpectedPlane>>& pages) {
    const auto report = inkband::reader::readStream(stream);
    std::ostringstream why;
    if (!report.ok()) {
        why << "the stream has " << report.violations.size() << " fault(s); first at byte "
            << report.violations[0].offset << ": " << report.violations[0].message;
        return why.str();
    }
    if (report.pages.size() != pages.size()) {
        why << "the stream has " << report.pages.size() << " page(s), the raster " << pages.size();
        return why.str();
    }
    for (std::size_t pg = 0; pg < pages.size(); ++pg) {
        const auto& page = report.pages[pg];
        for (const auto& sent : page.planes) {
            // The loop over the expected planes below would pass over an extra plane, so the
            // planes sent are checked against the mode first.
            const bool known = std::any_of(pages[pg].begin(), pages[pg].end(),
                                           [&](const ExpectedPlane& e) { return e.id == sent.id; });
            if (!known) {
                why << "page " << pg + 1 << ": plane " << inkband::reader::planeName(sent.id)
                    << " is sent but is no plane of the mode";
                return why.str();
            }
        }
        for (const ExpectedPlane& e : pages[pg]) {
            const auto* plane = page.plane(e.id);
            for (std::size_t y = 0; y < e.lines.size(); ++y) {
                const std::vector<uint8_t>& want = e.lines[y];
                // A plane absent from the stream reads as zero bytes. Blank planes may thus be
                // left out, while a missing plane that should carry ink differs at its first inked
                // byte.
                const std::vector<uint8_t> got =
                    plane ? plane->line(y, want.size()) : std::vector<uint8_t>(want.size(), 0);
                const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
                if (diff.first != want.end()) {
                    const auto at = diff.first - want.begin();
                    // The offset is written before std::hex takes effect, so it is decimal and the
                    // two bytes hexadecimal; int() keeps them from printing as characters.
                    why << "page " << pg + 1 << ", plane " << inkband::reader::planeName(e.id) << ", line " << y
                        << ": first differing byte at offset " << at << ": stream " << std::hex << int(got[at])
                        << ", raster " << int(want[at]);
                    return why.str();
                }
            }
            // Nothing may follow the page's last line.
            if (plane) {
                for (std::size_t y = e.lines.size(); y < plane->lines.size(); ++y) {
                    if (std::any_of(plane->lines[y].begin(), plane->lines[y].end(), [](uint8_t b) { return b; })) {
                        why << "page " << pg + 1 << ", plane " << inkband::reader::planeName(e.id) << ": ink on line "
                            << y << " below the page";
                        return why.str();
                    }
                }
            }
        }
    }
    return {};
}

}  // namespace filtertest
