#include "pdfFilter.h"

#include "rasterJob.h"

#include "inkband/spawn/ghostscript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::printerapp {
namespace {

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' && v > 0 ? v : fallback;
}

}  // namespace

PdfLimits PdfLimits::fromEnvironment() {
    PdfLimits limits;
    const auto seconds = static_cast<int>(std::min<std::uint64_t>(
        environmentNumber("INKBAND_RENDER_SECONDS", static_cast<std::uint64_t>(limits.child.cpuSeconds)), 86400));
    // Waiting counts when Ghostscript sits idle too: its processor time comes first.
    limits.child.cpuSeconds = seconds;
    limits.child.waitSeconds = seconds + 3;
    limits.child.memoryBytes = environmentNumber("INKBAND_RENDER_MEMORY_MB", 512) << 20;
    limits.documentPixels = environmentNumber("INKBAND_MAX_DOCUMENT_PIXELS", limits.documentPixels);
    return limits;
}

std::vector<std::string> pwgRasterArguments(const PdfRender& render) {
    std::vector<std::string> args = {"-dNOINTERPOLATE",
                                     "-sDEVICE=pwgraster",
                                     "-r" + std::to_string(render.xdpi) + "x" + std::to_string(render.ydpi),
                                     "-dDEVICEWIDTHPOINTS=" + std::to_string(render.widthPt),
                                     "-dDEVICEHEIGHTPOINTS=" + std::to_string(render.lengthPt),
                                     "-dFIXEDMEDIA",
                                     "-dPDFFitPage",
                                     render.rgb ? "-dcupsColorSpace=19" : "-dcupsColorSpace=18",
                                     "-dcupsBitsPerColor=8"};
    if (render.firstPage > 0) {
        args.push_back("-dFirstPage=" + std::to_string(render.firstPage));
        if (render.lastPage >= render.firstPage) args.push_back("-dLastPage=" + std::to_string(render.lastPage));
    }
    return args;
}

PwgPages::~PwgPages() {
    if (raster_ != nullptr) cupsRasterClose(raster_);
}

ssize_t PwgPages::readRaster(void* context, unsigned char* buffer, size_t size) {
    const long n = static_cast<PwgPages*>(context)->child_.read(buffer, size);
    return n < 0 ? -1 : n;
}

bool PwgPages::start(int fd, const PdfRender& render, const PdfLimits& limits, std::function<bool()> cancelled,
                     std::string& error) {
    limits_ = limits;
    child_.setCancelCheck(std::move(cancelled));
    if (!spawn::startGhostscript(child_, pwgRasterArguments(render), fd, limits.child, error)) return false;
    raster_ = cupsRasterOpenIO(readRaster, this, CUPS_RASTER_READ);
    if (raster_ == nullptr) {
        error = trouble("it found no page to print");
        return false;
    }
    return true;
}

std::string PwgPages::trouble(const std::string& fallback) {
    const std::string said = spawn::ghostscriptTrouble(child_);
    return said.empty() ? fallback : said;
}

bool PwgPages::nextPage(cups_page_header2_t& header, std::string& error) {
    if (!cupsRasterReadHeader2(raster_, &header_)) {
        const std::string said = spawn::ghostscriptTrouble(child_);
        if (said.empty() && pages_ > 0) return false;
        error = said.empty() ? "the document has no pages" : said;
        return false;
    }
    ++pages_;
    // The medium bounds a page; the document's pages are bounded here.
    const std::uint64_t pixels = std::uint64_t{header_.cupsWidth} * header_.cupsHeight;
    pixels_ += pixels;
    if (pixels_ > limits_.documentPixels) {
        child_.stop(spawn::Stop::Output);
        error = "the document's pages have more than " + std::to_string(limits_.documentPixels) +
                " pixels (INKBAND_MAX_DOCUMENT_PIXELS)";
        return false;
    }
    if (header_.cupsBitsPerPixel == 0 || header_.cupsBytesPerLine == 0 ||
        header_.cupsBytesPerLine != (std::uint64_t{header_.cupsWidth} * header_.cupsBitsPerPixel + 7) / 8) {
        child_.stop(spawn::Stop::Output);
        error = "Ghostscript wrote a raster header that does not add up";
        return false;
    }
    header = header_;
    return true;
}

bool PwgPages::readLine(unsigned char* line, std::string& error) {
    if (cupsRasterReadPixels(raster_, line, header_.cupsBytesPerLine) == header_.cupsBytesPerLine) return true;
    child_.stop(spawn::Stop::Output);
    error = "Ghostscript stopped within page " + std::to_string(pages_) + ": " + trouble("the raster ends early");
    return false;
}

const char* pdfMimeType(const unsigned char* header, size_t size, void* /*data*/) {
    return size >= 5 && std::memcmp(header, "%PDF-", 5) == 0 ? "application/pdf" : nullptr;
}

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// A message as the job's: naming Ghostscript, without a full stop of its own.
std::string sentence(std::string what) {
    while (!what.empty() && what.back() == '.') what.pop_back();
    if (what.rfind("Ghostscript", 0) != 0 && what.rfind("the document", 0) != 0)
        what = "Ghostscript could not read the document: " + what;
    return what;
}

// The job's settings as Ghostscript's.
PdfRender renderOf(pappl_job_t* job, const pappl_pr_options_t& options) {
    PdfRender render;
    render.rgb = options.header.cupsColorSpace == CUPS_CSPACE_SRGB;
    render.xdpi = options.printer_resolution[0];
    render.ydpi = options.printer_resolution[1];
    render.widthPt = static_cast<long>(options.media.size_width) * 72 / 2540;
    render.lengthPt = static_cast<long>(options.media.size_length) * 72 / 2540;
    if (papplJobGetAttribute(job, "page-ranges") != nullptr && options.first_page > 0) {
        render.firstPage = options.first_page;
        render.lastPage = options.last_page;
    }
    return render;
}

}  // namespace

bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void* /*data*/) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(printer, &driver);
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, driver.ppm_color > 0);
    if (options == nullptr) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The job's options could not be read.");
    }
    struct OptionsGuard {
        pappl_pr_options_t* o;
        ~OptionsGuard() { papplJobDeletePrintOptions(o); }
    } guard{options};

    const char* document = papplJobGetFilename(job);
    if (document == nullptr) {
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The job has no document file.");
    }
    const Descriptor in{open(document, O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The document cannot be read: %s.",
                         std::strerror(errno));
    }
    // Cancel-Job is seen while Ghostscript is waited for, and between lines.
    PwgPages pages;
    std::string error;
    if (!pages.start(
            in.fd, renderOf(job, *options), PdfLimits::fromEnvironment(), [job] { return papplJobIsCanceled(job); },
            error)) {
        if (pages.cancelled()) return true;
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "%s.", sentence(error).c_str());
    }

    unsigned page = 0;
    std::vector<unsigned char> line;
    cups_page_header2_t header;
    auto fail = [&](const std::string& what) {
        if (page > 0) rasterEndJob(job, options, device);
        if (pages.cancelled()) return true;
        return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "%s.", sentence(what).c_str());
    };
    while (pages.nextPage(header, error)) {
        if (papplJobIsCanceled(job)) {
            pages.cancel();
            if (page > 0) rasterEndJob(job, options, device);
            return true;
        }
        ++page;
        options->header = header;
        if (page == 1 && !rasterStartJob(job, options, device)) return false;
        if (!rasterStartPage(job, options, device, page)) return false;
        line.assign(header.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if ((y & 255) == 0 && papplJobIsCanceled(job)) {
                pages.cancel();
                rasterEndJob(job, options, device);
                return true;
            }
            if (!pages.readLine(line.data(), error)) return fail(error);
            if (!rasterWriteLine(job, options, device, y, line.data())) return false;
        }
        if (!rasterEndPage(job, options, device, page)) return false;
        papplJobSetImpressionsCompleted(job, 1);
    }
    if (!error.empty()) return fail(error);
    return rasterEndJob(job, options, device);
}

}  // namespace inkband::printerapp
