// The printer application's PDF pages through one and several Ghostscript
// children: the same pages, line for line, for the whole document and for
// a page range, a damaged page and a document past its limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../support/squaresPdf.h"
#include "pdfFilter.h"

namespace {

namespace app = inkband::printerapp;
namespace fs = std::filesystem;

struct Pages {
    std::vector<std::vector<unsigned char>> pages;  // every line of each page
    std::string error;
    std::size_t renderers = 0;  // side by side
};

Pages render(const std::string& pdf, int renderers, int first = 0, int last = 0, const app::PdfLimits& limits = {}) {
    const fs::path file = fs::temp_directory_path() / ("inkband-document-pages-" + std::to_string(getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    fs::remove(file);
    Pages got;
    if (fd < 0) {
        got.error = "cannot open";
        return got;
    }
    app::PdfRender settings;
    settings.rgb = false;
    settings.xdpi = settings.ydpi = 72;
    settings.widthPt = 100;
    settings.lengthPt = 50;
    settings.firstPage = first;
    settings.lastPage = last;
    {
        app::DocumentPages pages;
        if (pages.start(fd, settings, limits, {}, got.error, renderers)) {
            cups_page_header2_t header;
            while (pages.nextPage(header, got.error)) {
                got.renderers = std::max(got.renderers, pages.sideBySide());
                std::vector<unsigned char> page(std::size_t{header.cupsBytesPerLine} * header.cupsHeight);
                for (unsigned y = 0; y < header.cupsHeight; ++y)
                    if (!pages.readLine(page.data() + std::size_t{y} * header.cupsBytesPerLine, got.error)) break;
                if (!got.error.empty()) break;
                got.pages.push_back(std::move(page));
            }
        }
    }
    close(fd);
    return got;
}

TEST(DocumentPages, SeveralChildrenGiveThePagesOfOne) {
    const std::string pdf = inkband::test::squaresPdf(7);
    struct Range {
        int first, last;
        std::size_t pages;
    };
    // From the third page of the job on, the pages go to children side by side.
    for (const Range range : {Range{0, 0, 7}, Range{2, 7, 6}, Range{3, 9, 5}, Range{5, 7, 3}}) {
        SCOPED_TRACE("pages " + std::to_string(range.first) + " to " + std::to_string(range.last));
        const Pages one = render(pdf, 1, range.first, range.last);
        ASSERT_EQ(one.error, "");
        ASSERT_EQ(one.pages.size(), range.pages);
        EXPECT_EQ(one.renderers, 0u);
        for (const int n : {2, 3}) {
            const Pages several = render(pdf, n, range.first, range.last);
            EXPECT_EQ(several.error, "");
            EXPECT_EQ(several.renderers, range.pages - 2 >= 2 ? std::min<std::size_t>(n, range.pages - 2) : 0);
            EXPECT_TRUE(several.pages == one.pages) << n << " children";
        }
    }
}

// A page Ghostscript cannot read comes as one child gives it; a document
// past its pixel limit stops at the page that breaks it, with every child.
TEST(DocumentPages, DamagedPagesAndLimitsAsOneChildGivesThem) {
    for (const int damaged : {1, 5}) {
        SCOPED_TRACE("page " + std::to_string(damaged) + " damaged");
        const std::string pdf = inkband::test::squaresPdf(7, damaged);
        const Pages one = render(pdf, 1);
        const Pages several = render(pdf, 3);
        EXPECT_TRUE(several.pages == one.pages);
        EXPECT_EQ(several.error, one.error);
    }
    app::PdfLimits limits;
    limits.documentPixels = 100 * 50 * 9 / 2;  // four and a half pages at 72 dpi
    for (const int n : {1, 3}) {
        const Pages got = render(inkband::test::squaresPdf(7), n, 0, 0, limits);
        EXPECT_EQ(got.pages.size(), 4u) << n << " children";
        EXPECT_EQ(got.error, "the document's pages have more than 22500 pixels (INKBAND_MAX_DOCUMENT_PIXELS)");
    }
}

}  // namespace
