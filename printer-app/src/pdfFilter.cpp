/*
 * Turns a PDF job into raster pages: Ghostscript renders the document, and its output goes line by
 * line to the raster callbacks. DocumentPages is started once with the job's settings; a caller
 * then alternates nextPage, which parses a PGM or PPM header into a raster header, with readLine
 * for that page's samples. Both return false with a message on failure, and nextPage also returns
 * false, without one, at the end of the document. The page and line counts it keeps decide which
 * child is read and where in its output the reader stands.
 */
#include "pdfFilter.h"

#include "rasterJob.h"

#include "inkband/spawn/ghostscript.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace inkband::printerapp {
namespace {

// An unset or empty variable, trailing text and zero each give the fallback: "90" is taken, "90s"
// is not. Zero therefore cannot switch a limit off.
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
    // The cap of 86400 is applied while the value is still 64 bits wide, so a huge setting cannot
    // become a negative int in the cast.
    const auto seconds = static_cast<int>(std::min<std::uint64_t>(
        environmentNumber("INKBAND_RENDER_SECONDS", static_cast<std::uint64_t>(limits.child.cpuSeconds)), 86400));
    // Waiting counts when Ghostscript sits idle too: its processor time comes first.
    limits.child.cpuSeconds = seconds;
    limits.child.waitSeconds = seconds + 3;
    limits.child.memoryBytes = environmentNumber("INKBAND_RENDER_MEMORY_MB", 512) << 20;
    limits.documentPixels = environmentNumber("INKBAND_MAX_DOCUMENT_PIXELS", limits.documentPixels);
    return limits;
}

// FIXEDMEDIA keeps a document from replacing the page size given here, and PDFFitPage scales each
// page to it. The device decides the magic number nextPage expects, so the two must change
// together.
std::vector<std::string> pageArguments(const PdfRender& render) {
    // Raw PGM or PPM: Ghostscript writes them about twice as fast as PWG
    // raster, and no decoder stands between it and the job.
    std::vector<std::string> args = {"-dNOINTERPOLATE",
                                     render.rgb ? "-sDEVICE=ppmraw" : "-sDEVICE=pgmraw",
                                     "-r" + std::to_string(render.xdpi) + "x" + std::to_string(render.ydpi),
                                     "-dDEVICEWIDTHPOINTS=" + std::to_string(render.widthPt),
                                     "-dDEVICEHEIGHTPOINTS=" + std::to_string(render.lengthPt),
                                     "-dFIXEDMEDIA",
                                     "-dPDFFitPage"};
    return args;
}

int DocumentPages::get() { return reading_->readByte(); }

bool DocumentPages::readExact(unsigned char* out, std::size_t n) { return reading_->readAll(out, n); }

// A header's number after white space and comments, within [1, most].
bool DocumentPages::headerNumber(std::uint32_t most, std::uint32_t& value) {
    int c = get();
    for (int taken = 0; c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = get()) {
        // The count covers blanks and comment bytes together, so an endless comment fails after
        // 4096 bytes instead of holding the reader.
        if (++taken > kMaxHeaderBytes) return false;
        if (c != '#') continue;
        do {  // a comment runs to the end of its line
            c = get();
            if (c < 0 || ++taken > kMaxHeaderBytes) return false;
        } while (c != '\n');
    }
    std::uint64_t v = 0;
    for (; c >= '0' && c <= '9'; c = get()) {
        // Checked after each digit, v is at most `most` before it is multiplied, so it cannot
        // overflow however many digits follow. With most = 65535, "70000" fails at its fifth
        // digit.
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > most) return false;
    }
    // One white space byte ends the number (after MAXVAL, the last before the samples).
    if (v == 0 || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool DocumentPages::start(int fd, const PdfRender& render, const PdfLimits& limits, std::function<bool()> cancelled,
                          std::string& error, int renderers) {
    limits_ = limits;
    render_ = render;
    spawn::PdfRenderers::Settings settings;
    settings.device = pageArguments(render);
    settings.firstPage = render.firstPage;
    settings.lastPage = render.lastPage;
    settings.renderers = renderers;
    return children_.start(fd, settings, limits.child, std::move(cancelled), error);
}

std::string DocumentPages::trouble(const std::string& fallback) {
    const std::string said = spawn::ghostscriptTrouble(*reading_);
    return said.empty() ? fallback : said;
}

// The child of the next page has ended: so has every other, and well, or
// the document did not end there.
bool DocumentPages::atEnd(std::string& error) {
    // The other children are asked in turn until one reports trouble. get() reads from reading_,
    // so that is pointed at each of them; a byte still to come means this child has a page where
    // another had ended.
    spawn::BoundedChild* ended = reading_;
    std::string said = spawn::ghostscriptTrouble(*ended);
    for (spawn::BoundedChild* other : children_.othersAtTheEnd(*ended)) {
        if (!said.empty()) break;
        reading_ = other;
        if (get() >= 0) {
            children_.stop(spawn::Stop::Output);
            error = "Ghostscript's renderers disagree on the number of pages";
            return false;
        }
        said = spawn::ghostscriptTrouble(*other);
    }
    // The orderly end leaves error untouched, which is how a caller tells it from a failure, so
    // error must be empty when nextPage is called. A document without a single page counts as a
    // failure.
    if (said.empty() && pages_ > 0) return false;
    children_.stop(spawn::Stop::Output);
    error = said.empty() ? "it found no page to print" : said;
    return false;
}

bool DocumentPages::nextPage(cups_page_header2_t& header, std::string& error) {
    // A child's output is one continuous stream, so unread lines must be consumed before its next
    // header can be found. The buffer still has the length of the previous page's lines.
    for (; linesLeft_ > 0; --linesLeft_) {  // what the caller left of the page before
        if (!readExact(line_.data(), line_.size())) break;
    }
    reading_ = &children_.childFor(static_cast<int>(pages_) + 1);
    const int magic = get();
    if (magic < 0) return atEnd(error);
    std::uint32_t width = 0, height = 0, maxval = 0;
    // The operands run left to right and consume bytes, so they must stay in the header's order:
    // for colour "P6", width, height, 255. A maximum of 255 means one byte a sample, which the
    // line length below relies on.
    const bool headed = magic == 'P' && get() == (render_.rgb ? '6' : '5') && headerNumber(kMaxWidth, width) &&
                        headerNumber(kMaxHeight, height) && headerNumber(65535, maxval) && maxval == 255;
    if (!headed) {
        children_.stop(spawn::Stop::Output);
        error = "Ghostscript wrote a page header that does not add up";
        return false;
    }
    ++pages_;
    // The medium bounds a page; the document's pages are bounded here.
    pixels_ += std::uint64_t{width} * height;
    // At 300 dpi a Letter page has 2550 x 3300 = 8415000 pixels; under the default limit of 2^33
    // the 1020th such page still passes and the 1021st is refused. The sum needs 64 bits, since
    // one page of the greatest width and height has 2^44.
    if (pixels_ > limits_.documentPixels) {
        children_.stop(spawn::Stop::Output);
        error = "the document's pages have more than " + std::to_string(limits_.documentPixels) +
                " pixels (INKBAND_MAX_DOCUMENT_PIXELS)";
        return false;
    }
    const unsigned channels = render_.rgb ? 3 : 1;
    header_ = cups_page_header2_t{};
    header_.HWResolution[0] = static_cast<unsigned>(render_.xdpi);
    header_.HWResolution[1] = static_cast<unsigned>(render_.ydpi);
    header_.PageSize[0] = static_cast<unsigned>(render_.widthPt);
    header_.PageSize[1] = static_cast<unsigned>(render_.lengthPt);
    header_.cupsWidth = width;
    header_.cupsHeight = height;
    header_.cupsBitsPerColor = 8;
    header_.cupsBitsPerPixel = 8 * channels;
    header_.cupsBytesPerLine = width * channels;
    header_.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header_.cupsColorSpace = render_.rgb ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW;
    header_.cupsNumColors = channels;
    line_.resize(header_.cupsBytesPerLine);
    linesLeft_ = height;
    header = header_;
    return true;
}

bool DocumentPages::readLine(unsigned char* line, std::string& error) {
    if (linesLeft_ > 0 && readExact(line, header_.cupsBytesPerLine)) {
        --linesLeft_;
        return true;
    }
    children_.stop(spawn::Stop::Output);
    error = "Ghostscript stopped within page " + std::to_string(pages_) + ": " + trouble("the page ends early");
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
    // rfind at position 0 tests for a prefix. "it found no page to print" becomes "Ghostscript
    // could not read the document: it found no page to print". Callers add the full stop
    // themselves.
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
    // Media sizes are in hundredths of a millimetre, 2540 to the inch, and points are 72 to the
    // inch: 21590 gives 612, and A4's 21000 gives 595 once the fraction is dropped.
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
    // Declared before pages, so it is destroyed after it and the descriptor stays open as long as
    // the object started on it exists.
    const Descriptor in{open(document, O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        return refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The document cannot be read: %s.",
                         std::strerror(errno));
    }
    // Cancel-Job is seen while Ghostscript is waited for, and between lines.
    DocumentPages pages;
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
    // A page count above zero means rasterStartJob has been called, so rasterEndJob has to run
    // before the job is given up. Cancelling can make a read fail too, so that is asked before the
    // document is blamed.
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
        // The job starts only with the first valid page header, so a document that fails earlier
        // sends nothing through the raster callbacks. options->header must be set by then, as the
        // callbacks receive the options.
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
