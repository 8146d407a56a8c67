// Fuzz target: any bytes as a PDF sent to the printer application, through
// its document path: Ghostscript as a bounded child rendering PWG raster at
// a low resolution onto a small medium, the raster read back with its
// limits, page by page and line by line. Besides no crash, hang or leak in
// what reads Ghostscript's output: every page fits the medium, and a refusal
// is one printable line. Ghostscript is given 2 s of processor time, within
// the budget of 5 s an input.
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzzSupport.h"
#include "pdfFilter.h"

namespace app = inkband::printerapp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int fd = memfd_create("document", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    app::PdfRender render;
    render.rgb = size > 0 && (data[size - 1] & 1) != 0;
    render.xdpi = render.ydpi = 36;
    render.widthPt = 144;
    render.lengthPt = 144;
    app::PdfLimits limits;
    limits.child.cpuSeconds = 2;
    limits.child.waitSeconds = 4;
    limits.documentPixels = 72u * 72u * 8u;
    std::string error;
    {
        app::DocumentPages pages;
        if (pages.start(fd, render, limits, {}, error)) {
            cups_page_header2_t header;
            std::vector<unsigned char> line;
            while (pages.nextPage(header, error)) {
                FUZZ_CHECK(header.cupsWidth <= 72 && header.cupsHeight <= 72);
                line.assign(header.cupsBytesPerLine, 0);
                bool ok = true;
                for (unsigned y = 0; y < header.cupsHeight && ok; ++y) ok = pages.readLine(line.data(), error);
                if (!ok) break;
            }
        }
    }
    close(fd);
    for (unsigned char c : error) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    return 0;
}
