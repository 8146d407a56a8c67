// Fuzz target: any bytes that begin as a PNG, JPEG or TIFF does, through the
// tool's document opener (libpng, libjpeg, libtiff, the orientation and the
// fit to a small paper), page by page and line by line as print takes them.
// Besides no crash, hang or leak: every page has the size and format print
// expects, and a refusal is one printable line. The picture limits are set
// low, so that what the limits allow stays within the budget (libFuzzer's
// -timeout and -malloc_limit_mb, the replay's INKBAND_FUZZ_BUDGET).
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "document.h"
#include "fuzzSupport.h"

namespace tool = inkband::tool;

namespace {

bool isPicture(const uint8_t* data, std::size_t size) {
    auto starts = [&](const char* magic, std::size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
    return starts("\x89PNG\r\n\x1a\n", 8) || starts("\xFF\xD8\xFF", 3) || starts("II*\0", 4) || starts("MM\0*", 4) ||
           starts("II+\0", 4) || starts("MM\0+", 4);
}

bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Documents would start Ghostscript: the printer application's target has those.
    if (!isPicture(data, size)) return 0;
    const int fd = memfd_create("picture", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    tool::Geometry g;
    g.paperWidthPt = g.paperHeightPt = 144;
    g.xdpi = g.ydpi = 72;
    g.fit = data[size - 1] & 1 ? tool::Geometry::Fit::Auto : tool::Geometry::Fit::None;
    g.limits.pagePixels = 1u << 22;
    g.limits.documentPixels = 1u << 24;
    g.limits.pictureMemory = 32u << 20;
    std::string error;
    const std::vector<uint8_t> head(data, data + std::min<std::size_t>(size, 1024));
    auto pages = tool::openDocument(path, head, g, error);
    close(fd);
    if (pages) {
        tool::PageFormat f;
        std::vector<uint8_t> line;
        for (int page = 0; page < 64 && pages->nextPage(f, error); ++page) {
            FUZZ_CHECK(error.empty());
            FUZZ_CHECK(f.width >= 1 && f.height >= 1);
            FUZZ_CHECK(std::uint64_t{f.width} * f.height <=
                       (g.fit == tool::Geometry::Fit::None ? 1u << 22 : 144u * 144u));
            FUZZ_CHECK(f.channels == 1 || f.channels == 3 || f.channels == 4);
            FUZZ_CHECK(f.bytesPerSample == 1 || f.bytesPerSample == 2);
            FUZZ_CHECK(f.orientation == 1);
            line.assign(std::size_t{f.width} * static_cast<std::size_t>(f.channels * f.bytesPerSample), 0);
            bool ok = true;
            for (uint32_t y = 0; y < f.height && ok; ++y) ok = pages->readLine(line, error);
            if (!ok) break;
        }
    }
    FUZZ_CHECK(printable(error));
    return 0;
}
