// PDF documents: Ghostscript renders them to raw PGM or PPM at the job's
// resolution, fitted to its medium, and the pages go through the raster
// callbacks. Ghostscript runs as a bounded child (inkband/spawn): a private
// temporary directory, limits of processor time, waiting time, memory and
// pixels, and it ends within the grace period of a Cancel-Job.
#pragma once

#include "inkband/spawn/boundedChild.h"
#include "inkband/spawn/pdfRenderers.h"

#include <cups/raster.h>
#include <pappl/pappl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace inkband::printerapp {

bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// Recognises PDF by its signature; null for anything else.
const char* pdfMimeType(const unsigned char* header, size_t size, void* data);

// ---- The document path without PAPPL (the filter and its fuzz target) ----

struct PdfRender {
    bool rgb = true;
    int xdpi = 300, ydpi = 300;
    long widthPt = 612, lengthPt = 792;
    int firstPage = 0, lastPage = 0;  // 0: every page
};

// What a document may cost. The defaults; the environment of the server
// may raise them: INKBAND_RENDER_SECONDS, INKBAND_RENDER_MEMORY_MB,
// INKBAND_MAX_DOCUMENT_PIXELS.
struct PdfLimits {
    spawn::ChildLimits child;
    std::uint64_t documentPixels = std::uint64_t{1} << 33;
    static PdfLimits fromEnvironment();
};

// The document's pages as Ghostscript renders them: 8-bit gray or sRGB,
// each page given as the raster header a PWG page of it would have. A
// document of several pages is rendered by up to three children side by
// side from its third page on (spawn::PdfRenderers), read from each in turn.
class DocumentPages {
public:
    // A page's width and height at most (the medium bounds them long before).
    static constexpr std::uint32_t kMaxWidth = 1u << 20;
    static constexpr std::uint32_t kMaxHeight = 1u << 24;
    // White space and comments in a page header, at most.
    static constexpr int kMaxHeaderBytes = 4096;

    DocumentPages() = default;
    DocumentPages(const DocumentPages&) = delete;
    DocumentPages& operator=(const DocumentPages&) = delete;

    // Starts Ghostscript on the document open on `fd` (kept by the caller);
    // `cancelled` is polled while waiting. `renderers` children at most (0:
    // as the processors allow). False with `error` set.
    bool start(int fd, const PdfRender& render, const PdfLimits& limits, std::function<bool()> cancelled,
               std::string& error, int renderers = 0);
    // The next page's header: false at the end or on a failure (error set).
    bool nextPage(cups_page_header2_t& header, std::string& error);
    // The page's next line, header.cupsBytesPerLine bytes.
    bool readLine(unsigned char* line, std::string& error);
    // Kills Ghostscript at once (any thread).
    void cancel() { children_.cancel(); }
    bool cancelled() const { return children_.cancelled(); }
    unsigned pages() const { return pages_; }
    // The children rendering side by side (0: one renders every page).
    std::size_t sideBySide() const { return children_.sideBySide(); }

private:
    int get();  // the next byte of the child being read, or -1
    bool readExact(unsigned char* out, std::size_t n);
    bool headerNumber(std::uint32_t most, std::uint32_t& value);
    std::string trouble(const std::string& fallback);
    bool atEnd(std::string& error);

    spawn::PdfRenderers children_;
    spawn::BoundedChild* reading_ = nullptr;
    PdfLimits limits_;
    PdfRender render_;
    cups_page_header2_t header_{};
    std::vector<unsigned char> line_;  // room for the lines of a page left unread
    std::uint32_t linesLeft_ = 0;
    unsigned pages_ = 0;
    std::uint64_t pixels_ = 0;
};

// The Ghostscript arguments that make a job's pages (but the page range).
std::vector<std::string> pageArguments(const PdfRender& render);

}  // namespace inkband::printerapp
