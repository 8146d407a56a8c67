// rastertoinkband: a print-system filter that turns raster pages into the
// printer's command stream with the inkband output module.
//
//   rastertoinkband job-id user title copies options [file]
//
// Reads the raster from `file` or from standard input, writes the printer
// stream to standard output and reports on standard error with the print
// system's prefixes (ERROR:, INFO:, DEBUG:, PAGE:). Exits 0 only when every
// page went out.
//
// Options (in the options argument):
//   InkbandMode=NAME or InkbandMode=modeCode,option1,option2,option3,option4,option5
//       the print mode of every page; without it (or with Auto) the page
//       header names the mode (its integers 0 to 5), and without that the
//       raster decides
//       (K, W and sW rasters print black-only, CMYK and KCMY rasters in CMYK,
//       at the raster's depth).
//   InkbandLevels=clamp|scale|strict
//       what becomes of a raster value above the top level of its plane:
//       clamp prints it at the top level (default), scale maps the raster's
//       range onto the plane's levels keeping its tone (a plane of fewer
//       levels than the raster has values gets the page halftoned onto
//       them), strict refuses the page. Without the
//       option the page header's integer 6 decides (1, 2, 3), else clamp.
//
// Copies are made before this filter (the rasteriser repeats the pages); the
// copies argument is not read.
#include <cups/cups.h>
#include <cups/raster.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cupsHeader.h"
#include "inkband/job.h"
#include "inkband/output.h"
#include "modeChoice.h"
#include "pageLines.h"
#include "rasterPlanes.h"

namespace {

using namespace inkband;
using namespace inkband::filter;

volatile std::sig_atomic_t gCanceled = 0;
int gInputFd = 0;
int gNullFd = -1;

// What libcups has taken from the input: a header read that fails with bytes
// taken, or before the input's end, met bytes that are not a page.
struct InputCount {
    uint64_t delivered = 0;
    bool ended = false;
};

ssize_t readInput(void* context, unsigned char* buffer, size_t bytes) {
    auto* count = static_cast<InputCount*>(context);
    for (;;) {
        const ssize_t got = read(gInputFd, buffer, bytes);
        if (got < 0 && errno == EINTR && !gCanceled) continue;
        if (got == 0) count->ended = true;
        if (got > 0) count->delivered += static_cast<uint64_t>(got);
        return got;
    }
}

// Cancel: stop reading. The input is replaced by an empty one, so that a read
// that blocks returns at once; the page in progress is ended cleanly.
extern "C" void onTerminate(int) {
    gCanceled = 1;
    if (gNullFd >= 0) dup2(gNullFd, gInputFd);
}

void report(const char* prefix, const std::string& text) { std::fprintf(stderr, "%s: %s\n", prefix, text.c_str()); }

enum class PageOutcome {
    Printed,   // every line went out
    Refused,   // nothing of the page was written
    Cut,       // the page was ended early (raster ended, a line refused)
    Canceled,  // the page was ended early by a cancel
    Fatal,     // the printer stream cannot be written any more
};

// Standard output as the job's printer stream; each page is flushed at its end.
class StdoutSink final : public job::ByteSink {
public:
    bool write(std::span<const uint8_t> bytes, std::string& error) override {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return true;
        error = std::string("cannot write the printer stream: ") + std::strerror(errno);
        return false;
    }
    bool endPage(std::string& error) override {
        if (std::fflush(stdout) == 0) return true;
        error = std::string("cannot write the printer stream: ") + std::strerror(errno);
        return false;
    }
};

// The job: set up in the mode of its first printed page, which later pages
// may change.
struct Job {
    StdoutSink sink;
    std::optional<job::JobWriter> writer;
};

bool readPixels(cups_raster_t* raster, uint8_t* buffer, std::size_t bytes) {
    while (bytes > 0) {
        const unsigned piece = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
        const unsigned got = cupsRasterReadPixels(raster, buffer, piece);
        if (got == 0) return false;
        buffer += got;
        bytes -= got;
    }
    return true;
}

// Reads and drops `lines` lines of `bytesPerLine` bytes, a piece at a time.
void skipLines(cups_raster_t* raster, uint32_t bytesPerLine, uint64_t lines) {
    uint8_t piece[1 << 16];
    for (uint64_t left = uint64_t{bytesPerLine} * lines; left > 0 && !gCanceled;) {
        const std::size_t n = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        if (!readPixels(raster, piece, n)) return;
        left -= n;
    }
}

// Reads and drops the pixels of a page that is not printed.
void skipPage(cups_raster_t* raster, const cups_page_header2_t& header) {
    const bool planar = plainValue(header.cupsColorOrder) == CUPS_ORDER_PLANAR;
    skipLines(raster, header.cupsBytesPerLine, uint64_t{header.cupsHeight} * (planar ? header.cupsNumColors : 1u));
}

std::string planeName(const PagePlan& plan, int plane) {
    return std::string(1, planeLetter(plan.planeConfig, plane)) + " plane";
}

const char* policyName(LevelPolicy policy) {
    switch (policy) {
        case LevelPolicy::Clamp: return "clamp";
        case LevelPolicy::Scale: return "scale";
        case LevelPolicy::Strict: return "strict";
    }
    return "?";
}

std::string faultText(const PagePlan& plan, uint32_t line, const LevelFault& fault) {
    const PlanePlan& p = plan.planes[static_cast<std::size_t>(fault.plane)];
    return "line " + std::to_string(line) + ", pixel " + std::to_string(fault.pixel) + ": raster value " +
           std::to_string(fault.value) + " is above the top level " + std::to_string(p.levels - 1) + " of the " +
           planeName(plan, fault.plane) + " (InkbandLevels=strict refuses the page; clamp or scale print it)";
}

// A page held whole is refused past 1 GiB: its header alone must not make
// the filter take (and zero) all of the machine's memory.
constexpr std::size_t kMaxHeldPageBytes = std::size_t{1} << 30;

// The pixels of the page being printed: one line at a time, or the whole
// page for planar pages (which hand over each channel whole, one after the
// other) and for the strict policy (which checks the whole page before any
// of it goes out).
class PagePixels {
public:
    explicit PagePixels(const PagePlan& plan)
        : plan_(plan),
          whole_(plan.format.order == ColorOrder::Planar || (plan.policy == LevelPolicy::Strict && !plan.halftone)),
          planar_(static_cast<std::size_t>(plan.channels), nullptr) {}

    bool whole() const { return whole_; }

    // Makes room for the lines kept; false, with `why`, when the page is too large.
    bool allocate(std::string& why) {
        const RasterFormat& f = plan_.format;
        const std::size_t bpl = f.bytesPerLine;
        const std::size_t stored =
            whole_ ? std::size_t{f.height} * (f.order == ColorOrder::Planar ? planar_.size() : 1) : 1;
        if (stored > kMaxHeldPageBytes / (bpl == 0 ? 1 : bpl)) {
            why = "the page is too large to hold in memory (" + std::to_string(stored) + " lines of " +
                  std::to_string(bpl) + " bytes; at most 1 GiB)";
            return false;
        }
        try {
            pixels_.resize(stored * bpl);
        } catch (const std::bad_alloc&) {
            why = "not enough memory to hold the page (" + std::to_string(stored * bpl) + " bytes)";
            return false;
        }
        return true;
    }

    // Reads the whole page (whole pages), or the next line.
    bool readAll(cups_raster_t* raster) { return readPixels(raster, pixels_.data(), pixels_.size()); }
    bool readLine(cups_raster_t* raster) { return readPixels(raster, pixels_.data(), plan_.format.bytesPerLine); }

    std::array<ChannelView, 4> viewsOfLine(uint32_t y) {
        const RasterFormat& f = plan_.format;
        const std::size_t bpl = f.bytesPerLine;
        if (f.order == ColorOrder::Planar) {
            for (std::size_t c = 0; c < planar_.size(); ++c) planar_[c] = pixels_.data() + (c * f.height + y) * bpl;
            return channelViews(plan_, nullptr, planar_);
        }
        return channelViews(plan_, pixels_.data() + (whole_ ? std::size_t{y} * bpl : 0));
    }

private:
    const PagePlan& plan_;
    bool whole_;
    std::vector<uint8_t> pixels_;
    std::vector<const uint8_t*> planar_;
};

// The writer's failure as an ERROR: line; the job cannot go on.
PageOutcome writerFailed(const job::JobWriter& writer, const std::string& page) {
    const job::Failure& f = writer.failure();
    if (f.kind == job::Failure::Kind::Sink) {
        report("ERROR", f.text);
    } else {
        report("ERROR", page + (f.line >= 0 ? "line " + std::to_string(f.line) + ": " : std::string()) + f.text);
    }
    return PageOutcome::Fatal;
}

// The strict policy: every value of the page within its plane, checked
// before anything of the page goes out.
bool pageWithinLevels(const PagePlan& plan, PagePixels& pixels, const std::string& page) {
    std::vector<std::vector<uint8_t>> levels(static_cast<std::size_t>(plan.inputPlanes),
                                             std::vector<uint8_t>(plan.format.width));
    bool inked[5] = {false, false, false, false, false};
    for (uint32_t y = 0; y < plan.format.height; ++y) {
        LevelFault fault;
        if (!convertLine(plan, pixels.viewsOfLine(y), levels, inked, &fault)) {
            report("ERROR", page + faultText(plan, y, fault));
            return false;
        }
    }
    return true;
}

// Prints the page's lines; the outcome, with the page's end left to the caller.
PageOutcome printLines(job::JobWriter& writer, cups_raster_t* raster, const PagePlan& plan, PagePixels& pixels,
                       uint32_t topLine, const std::string& page, uint32_t& unread) {
    const RasterFormat& f = plan.format;
    PageLines lines(plan);
    for (uint32_t y = 0; y < f.height; ++y) {
        if (gCanceled) return PageOutcome::Canceled;
        if (!pixels.whole()) {
            if (!pixels.readLine(raster)) {
                unread = 0;
                if (gCanceled) return PageOutcome::Canceled;
                report("ERROR", page + "the raster ends in line " + std::to_string(y) + " of " +
                                    std::to_string(f.height) + "; the page was ended there");
                return PageOutcome::Cut;
            }
            --unread;
        }
        LevelFault fault;
        if (!lines.write(writer, static_cast<int32_t>(topLine + y), pixels.viewsOfLine(y), fault)) {
            if (writer.failed()) return writerFailed(writer, page);
            // Only the strict policy refuses values, and it checked the page.
            report("ERROR", page + faultText(plan, y, fault));
            return PageOutcome::Cut;
        }
    }
    return PageOutcome::Printed;
}

PageOutcome printPage(Job& job, cups_raster_t* raster, const cups_page_header2_t& header, const PagePlan& plan,
                      uint32_t topLine, int pageNumber) {
    const std::string page = "page " + std::to_string(pageNumber) + ": ";
    PagePixels pixels(plan);
    std::string why;
    if (!pixels.allocate(why)) {
        report("ERROR", page + why);
        skipPage(raster, header);
        return PageOutcome::Refused;
    }
    if (pixels.whole()) {
        if (!pixels.readAll(raster)) {
            report("ERROR", page + "the raster ends before the page's last line; nothing of the page was sent");
            return PageOutcome::Refused;
        }
        if (plan.policy == LevelPolicy::Strict && !plan.halftone && !pageWithinLevels(plan, pixels, page)) {
            return PageOutcome::Refused;
        }
    }

    const job::PageLayout layout = layoutOf(plan);
    if (!job.writer) job.writer.emplace(*layout.mode, job.sink);
    job::JobWriter& writer = *job.writer;
    if (!writer.beginPage(layout)) return writerFailed(writer, page);
    uint32_t unread = pixels.whole() ? 0 : plan.format.height;  // lines of the page not read yet
    const PageOutcome outcome = printLines(writer, raster, plan, pixels, topLine, page, unread);
    if (outcome == PageOutcome::Fatal) return outcome;
    if (!writer.endPage()) return writerFailed(writer, page);
    if (outcome == PageOutcome::Cut) skipLines(raster, plan.format.bytesPerLine, unread);
    return outcome;
}

std::string orderName(uint32_t order) {
    switch (order) {
        case CUPS_ORDER_CHUNKED: return "chunked";
        case CUPS_ORDER_BANDED: return "banded";
        case CUPS_ORDER_PLANAR: return "planar";
        default: return "order " + std::to_string(order);
    }
}

// The job's options: the mode and the level policy of every page, when given.
struct JobOptions {
    std::optional<ModeSettings> mode;
    std::optional<LevelPolicy> levels;
};

// Reads InkbandMode and InkbandLevels from the options argument; false, with
// an ERROR: line, for a value neither takes.
bool readOptions(const char* text, JobOptions& job) {
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text, 0, &options);
    bool ok = true;
    // Auto, the printer description's default, leaves the choice to the
    // page header and the raster, as no option does.
    const char* value = cupsGetOption("InkbandMode", count, options);
    if (value != nullptr && !facts::sameIgnoringCase(value, "Auto")) {
        job.mode = parseModeOption(value);
        if (!job.mode) {
            std::string names = "Auto";
            for (const NamedMode& n : namedModes()) names += ", " + std::string(n.name);
            report("ERROR", std::string("InkbandMode \"") + value + "\" is neither a mode name (" + names +
                                ") nor six numbers modeCode,option1,option2,option3,option4,option5");
            ok = false;
        }
    }
    value = cupsGetOption("InkbandLevels", count, options);
    if (ok && value != nullptr) {
        job.levels = parseLevelOption(value);
        if (!job.levels) {
            report("ERROR", std::string("InkbandLevels \"") + value + "\" is not one of clamp, scale, strict");
            ok = false;
        }
    }
    cupsFreeOptions(count, options);
    return ok;
}

// Opens the input file when one is named, and makes a cancel end the page
// in progress.
bool prepareInput(int argc, char* argv[]) {
    if (argc == 7) {
        gInputFd = open(argv[6], O_RDONLY);
        if (gInputFd < 0) {
            report("ERROR", std::string("cannot open \"") + argv[6] + "\": " + std::strerror(errno));
            return false;
        }
    }
    gNullFd = open("/dev/null", O_RDONLY);
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// A page's mode and level policy: the job's options, else the page
// header's, else the raster's own (the mode only).
struct PageChoice {
    std::optional<ModeSettings> mode;
    const char* source = "the InkbandMode option";
    LevelPolicy levels = LevelPolicy::Clamp;
};

PageChoice choose(const JobOptions& options, const cups_page_header2_t& header, const RasterFormat& format) {
    const std::span<const uint32_t> integers(header.cupsInteger, 16);
    PageChoice c;
    c.mode = options.mode;
    if (!c.mode) {
        c.mode = headerMode(integers);
        c.source = "the page header";
    }
    if (!c.mode) {
        c.mode = automaticMode(format);
        c.source = "the raster's colour space and depth";
    }
    if (options.levels) {
        c.levels = *options.levels;
    } else if (auto fromHeader = headerLevelPolicy(integers)) {
        c.levels = *fromHeader;
    }
    return c;
}

// Plans and prints the page whose header was just read.
PageOutcome runPage(Job& job, cups_raster_t* raster, const cups_page_header2_t& header, const JobOptions& options,
                    int pageNumber) {
    const std::string page = "page " + std::to_string(pageNumber) + ": ";
    const RasterFormat format = formatOf(header);
    const PageChoice choice = choose(options, header, format);
    report("INFO", "Printing page " + std::to_string(pageNumber));
    report("DEBUG", page + std::to_string(format.width) + "x" + std::to_string(format.height) + " pixels, " +
                        colorSpaceName(format.colorSpace) + " " + std::to_string(format.bitsPerColor) + "-bit " +
                        orderName(plainValue(header.cupsColorOrder)) + ", " + std::to_string(header.HWResolution[0]) +
                        "x" + std::to_string(header.HWResolution[1]) + " dpi");
    if (!choice.mode) {
        report("ERROR", page + "no print mode for a " + colorSpaceName(format.colorSpace) + " raster of " +
                            std::to_string(format.bitsPerColor) +
                            " bits per colour; the filter prints W, sW, K, RGB, sRGB, CMYK and KCMY rasters of 1, "
                            "2, 4, 8 or 16 bits");
        skipPage(raster, header);
        return PageOutcome::Refused;
    }
    PagePlan plan;
    std::string why;
    const Placement placement = placeOnPage(geometryOf(header));
    if (!planPage(format, *choice.mode, choice.levels, plan, &why, placement.left)) {
        report("ERROR", page + why + "; the page was not printed");
        skipPage(raster, header);
        return PageOutcome::Refused;
    }
    report("DEBUG", page + "mode " + describeMode(*choice.mode) + " from " + choice.source + ", levels " +
                        policyName(choice.levels));
    // The first line number and the line count stay within the module's 31 bits.
    const uint32_t topLine = uint64_t{placement.top} + format.height > uint64_t{INT32_MAX} ? 0 : placement.top;
    report("DEBUG", page + "placed " + std::to_string(plan.leftOffset) + " pixels from the left edge, " +
                        std::to_string(topLine) + " lines from the top");
    return printPage(job, raster, header, plan, topLine, pageNumber);
}

// How the pages of the job went.
struct JobCount {
    int pages = 0;
    int printed = 0;
    bool fatal = false;
    bool badHeader = false;
};

JobCount printPages(cups_raster_t* raster, const InputCount& input, const JobOptions& options) {
    Job job;
    JobCount count;
    cups_page_header2_t header;
    while (!gCanceled && !count.fatal) {
        // libcups ends both at the input's end and at a header it refuses.
        const uint64_t before = input.delivered;
        if (!cupsRasterReadHeader2(raster, &header)) {
            count.badHeader = !gCanceled && (!input.ended || input.delivered != before);
            break;
        }
        ++count.pages;
        switch (runPage(job, raster, header, options, count.pages)) {
            case PageOutcome::Printed:
                ++count.printed;
                std::fprintf(stderr, "PAGE: %d %u\n", count.pages, header.NumCopies > 0 ? header.NumCopies : 1u);
                break;
            case PageOutcome::Fatal: count.fatal = true; break;
            case PageOutcome::Refused:
            case PageOutcome::Cut:
            case PageOutcome::Canceled: break;
        }
    }
    return count;
}

// The job's last word on standard error and its exit status.
int jobStatus(const JobCount& count) {
    if (gCanceled) {
        report("INFO", "Job canceled after " + std::to_string(count.printed) + " complete page(s)");
        return 1;
    }
    if (count.badHeader) {
        report("ERROR", count.pages == 0 ? std::string("the raster's first page header is damaged or cut short")
                                         : "after page " + std::to_string(count.pages) +
                                               " the raster holds bytes that are not a whole page header; the rest "
                                               "of the job was not read");
        return 1;
    }
    if (count.pages == 0) {
        report("ERROR", "No pages found");
        return 1;
    }
    if (count.printed != count.pages || count.fatal) {
        report("ERROR", std::to_string(count.pages - count.printed) + " of " + std::to_string(count.pages) +
                            " page(s) did not go out whole");
        return 1;
    }
    report("INFO", "Ready to print");
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setbuf(stderr, nullptr);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("rastertoinkband %s\n", INKBAND_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n",
                     argc > 0 ? argv[0] : "rastertoinkband");
        return 1;
    }
    JobOptions options;
    if (!readOptions(argv[5], options) || !prepareInput(argc, argv)) return 1;
    InputCount input;
    cups_raster_t* raster = cupsRasterOpenIO(readInput, &input, CUPS_RASTER_READ);
    if (raster == nullptr) {
        report("ERROR", "the input is not a raster stream");
        return 1;
    }
    const JobCount count = printPages(raster, input, options);
    cupsRasterClose(raster);
    return jobStatus(count);
}
