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
//       the print mode of every page; without it the page header names the
//       mode (its integers 0 to 5), and without that the raster decides
//       (K, W and sW rasters print black-only, CMYK and KCMY rasters in CMYK,
//       at the raster's depth).
//   InkbandLevels=clamp|scale|strict
//       what becomes of a raster value above the top level of its plane:
//       clamp prints it at the top level (default), scale maps the raster's
//       range onto the plane's levels, strict refuses the page. Without the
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
#include "halftonePage.h"
#include "inkband/output.h"
#include "modeChoice.h"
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

struct Job {
    OutputHandle handle = nullptr;
    bool initialised = false;
};

bool writeChunks(const ChunkList* list) {
    if (list == nullptr) return true;
    for (int16_t i = 0; i < list->count; ++i) {
        const ChunkEntry& e = list->entries[i];
        if (e.length != 0 && std::fwrite(e.data, 1, e.length, stdout) != e.length) return false;
    }
    return true;
}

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

PageOutcome printPage(Job& job, cups_raster_t* raster, const cups_page_header2_t& header, const PagePlan& plan,
                      uint32_t topLine, int pageNumber) {
    const RasterFormat& f = plan.format;
    const std::string page = "page " + std::to_string(pageNumber) + ": ";
    const std::size_t bpl = f.bytesPerLine;
    const std::size_t channels = static_cast<std::size_t>(plan.channels);

    // Planar pages hand over each channel whole, one after the other; the
    // strict policy checks the whole page before any of it goes out. Both keep
    // the page in memory; other pages are read line by line.
    const bool wholePage = f.order == ColorOrder::Planar || (plan.policy == LevelPolicy::Strict && !plan.halftone);
    const std::size_t storedLines =
        wholePage ? std::size_t{f.height} * (f.order == ColorOrder::Planar ? channels : 1) : 1;
    std::vector<uint8_t> pixels;
    // A page held whole is refused past 1 GiB: its header alone must not
    // make the filter take (and zero) all of the machine's memory.
    constexpr std::size_t kMaxHeldPageBytes = std::size_t{1} << 30;
    if (storedLines > kMaxHeldPageBytes / (bpl == 0 ? 1 : bpl)) {
        report("ERROR", page + "the page is too large to hold in memory (" + std::to_string(storedLines) +
                            " lines of " + std::to_string(bpl) + " bytes; at most 1 GiB)");
        skipPage(raster, header);
        return PageOutcome::Refused;
    }
    try {
        pixels.resize(storedLines * bpl);
    } catch (const std::bad_alloc&) {
        report("ERROR", page + "not enough memory to hold the page (" + std::to_string(storedLines * bpl) + " bytes)");
        skipPage(raster, header);
        return PageOutcome::Refused;
    }
    std::vector<std::vector<uint8_t>> planes(static_cast<std::size_t>(plan.inputPlanes),
                                             std::vector<uint8_t>(plan.planeLineBytes + 1));
    bool inked[5] = {false, false, false, false, false};
    std::vector<const uint8_t*> planar(channels, nullptr);

    auto viewsOfLine = [&](uint32_t y) {
        if (f.order == ColorOrder::Planar) {
            for (std::size_t c = 0; c < channels; ++c) planar[c] = pixels.data() + (c * f.height + y) * bpl;
            return channelViews(plan, nullptr, planar);
        }
        return channelViews(plan, pixels.data() + (wholePage ? std::size_t{y} * bpl : 0));
    };

    std::unique_ptr<PageHalftoner> halftoner;
    if (plan.halftone) {
        std::string why;
        halftoner = PageHalftoner::create(plan, why);
        if (!halftoner) {
            report("ERROR", page + "the page cannot be halftoned: " + why);
            skipPage(raster, header);
            return PageOutcome::Refused;
        }
    }

    if (wholePage) {
        if (!readPixels(raster, pixels.data(), pixels.size())) {
            report("ERROR", page + "the raster ends before the page's last line; nothing of the page was sent");
            return PageOutcome::Refused;
        }
        if (plan.policy == LevelPolicy::Strict && !plan.halftone) {
            for (uint32_t y = 0; y < f.height; ++y) {
                LevelFault fault;
                if (!convertLine(plan, viewsOfLine(y), planes, inked, &fault)) {
                    report("ERROR", page + faultText(plan, y, fault));
                    return PageOutcome::Refused;
                }
            }
        }
    }

    const uint32_t lineWidth = plan.leftOffset + f.width;
    const JobSettings settings = settingsFor(plan.mode, static_cast<uint16_t>(lineWidth));
    if (!job.initialised) {
        if (job.handle == nullptr && OutputOpen(&job.handle) != OUT_OPEN_OK) {
            report("ERROR", page + "the output module could not be opened");
            return PageOutcome::Fatal;
        }
        const int16_t status = OutputInitTwo(&job.handle, &settings, OUT_SETTINGS_VERSION);
        if (status < 0) {
            report("ERROR", page + "the output module refused the job set-up (status " + std::to_string(status) + ")");
            return PageOutcome::Fatal;
        }
        job.initialised = true;
    }
    const int16_t setup = OutputInitPart(&job.handle, &settings);
    if (setup < 0) {
        report("ERROR", page + "the output module refused the page set-up (status " + std::to_string(setup) + ")");
        if (!wholePage) skipPage(raster, header);
        return PageOutcome::Refused;
    }

    PageOutcome outcome = PageOutcome::Printed;
    uint32_t unread = wholePage ? 0 : f.height;  // lines of the page not read yet
    ChunkList* list = nullptr;
    for (uint32_t y = 0; y < f.height; ++y) {
        if (gCanceled) {
            outcome = PageOutcome::Canceled;
            break;
        }
        if (!wholePage && !readPixels(raster, pixels.data(), bpl)) {
            if (gCanceled) {
                outcome = PageOutcome::Canceled;
            } else {
                report("ERROR", page + "the raster ends in line " + std::to_string(y) + " of " +
                                    std::to_string(f.height) + "; the page was ended there");
                outcome = PageOutcome::Cut;
            }
            unread = 0;
            break;
        }
        if (!wholePage) --unread;
        LevelFault fault;
        if (halftoner) {
            halftoner->convertLine(viewsOfLine(y), planes, inked);
        } else if (!convertLine(plan, viewsOfLine(y), planes, inked, &fault)) {
            // Only the strict policy refuses values, and it checked the page.
            report("ERROR", page + faultText(plan, y, fault));
            outcome = PageOutcome::Cut;
            break;
        }
        RasterLineSet set{};
        set.lineNumber = static_cast<int32_t>(topLine + y);
        bool any = false;
        for (int i = 0; i < plan.inputPlanes; ++i) {
            PlaneLine& line = set.lines[i];
            line.data = inked[i] ? planes[static_cast<std::size_t>(i)].data() : nullptr;
            line.width = static_cast<uint16_t>(lineWidth);
            line.leftSkip = static_cast<uint16_t>(plan.leftOffset);
            any = any || inked[i];
        }
        if (!any) continue;
        const int16_t status = OutputProduceThree(&job.handle, &set, &list);
        if (status < 0) {
            report("ERROR", page + "the output module refused line " + std::to_string(y) + " (status " +
                                std::to_string(status) + "); the page was ended there");
            outcome = PageOutcome::Cut;
            break;
        }
        if (!writeChunks(list)) {
            report("ERROR", std::string("cannot write the printer stream: ") + std::strerror(errno));
            return PageOutcome::Fatal;
        }
        OutputCompleteThree(&job.handle);
    }

    const int16_t flushed = OutputFlushThree(&job.handle, &list);
    if (flushed < 0) {
        report("ERROR", page + "the output module could not end the page (status " + std::to_string(flushed) + ")");
        return PageOutcome::Fatal;
    }
    if (!writeChunks(list) || std::fflush(stdout) != 0) {
        report("ERROR", std::string("cannot write the printer stream: ") + std::strerror(errno));
        return PageOutcome::Fatal;
    }
    OutputCompleteThree(&job.handle);
    if (outcome == PageOutcome::Cut) skipLines(raster, f.bytesPerLine, unread);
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

    cups_option_t* options = nullptr;
    const int optionCount = cupsParseOptions(argv[5], 0, &options);
    std::optional<ModeSettings> optionMode;
    std::optional<LevelPolicy> optionLevels;
    if (const char* value = cupsGetOption("InkbandMode", optionCount, options)) {
        optionMode = parseModeOption(value);
        if (!optionMode) {
            std::string names;
            for (const NamedMode& n : namedModes()) names += (names.empty() ? "" : ", ") + std::string(n.name);
            report("ERROR", std::string("InkbandMode \"") + value + "\" is neither a mode name (" + names +
                                ") nor six numbers modeCode,option1,option2,option3,option4,option5");
            cupsFreeOptions(optionCount, options);
            return 1;
        }
    }
    if (const char* value = cupsGetOption("InkbandLevels", optionCount, options)) {
        optionLevels = parseLevelOption(value);
        if (!optionLevels) {
            report("ERROR", std::string("InkbandLevels \"") + value + "\" is not one of clamp, scale, strict");
            cupsFreeOptions(optionCount, options);
            return 1;
        }
    }
    cupsFreeOptions(optionCount, options);

    if (argc == 7) {
        gInputFd = open(argv[6], O_RDONLY);
        if (gInputFd < 0) {
            report("ERROR", std::string("cannot open \"") + argv[6] + "\": " + std::strerror(errno));
            return 1;
        }
    }
    gNullFd = open("/dev/null", O_RDONLY);
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    InputCount input;
    cups_raster_t* raster = cupsRasterOpenIO(readInput, &input, CUPS_RASTER_READ);
    if (raster == nullptr) {
        report("ERROR", "the input is not a raster stream");
        return 1;
    }

    Job job;
    int pages = 0;
    int printed = 0;
    bool fatal = false;
    bool badHeader = false;
    cups_page_header2_t header;
    while (!gCanceled && !fatal) {
        // libcups ends both at the input's end and at a header it refuses.
        const uint64_t before = input.delivered;
        if (!cupsRasterReadHeader2(raster, &header)) {
            badHeader = !gCanceled && (!input.ended || input.delivered != before);
            break;
        }
        ++pages;
        const std::string page = "page " + std::to_string(pages) + ": ";
        const RasterFormat format = formatOf(header);

        std::optional<ModeSettings> mode = optionMode;
        const char* source = "the InkbandMode option";
        if (!mode) {
            mode = headerMode(std::span<const uint32_t>(header.cupsInteger, 16));
            source = "the page header";
        }
        if (!mode) {
            mode = automaticMode(format);
            source = "the raster's colour space and depth";
        }
        LevelPolicy levels = LevelPolicy::Clamp;
        if (optionLevels) {
            levels = *optionLevels;
        } else if (auto fromHeader = headerLevelPolicy(std::span<const uint32_t>(header.cupsInteger, 16))) {
            levels = *fromHeader;
        }

        report("INFO", "Printing page " + std::to_string(pages));
        report("DEBUG", page + std::to_string(format.width) + "x" + std::to_string(format.height) + " pixels, " +
                            colorSpaceName(format.colorSpace) + " " + std::to_string(format.bitsPerColor) + "-bit " +
                            orderName(plainValue(header.cupsColorOrder)) + ", " +
                            std::to_string(header.HWResolution[0]) + "x" + std::to_string(header.HWResolution[1]) +
                            " dpi");

        PagePlan plan;
        std::string why;
        if (!mode) {
            report("ERROR", page + "no print mode for a " + colorSpaceName(format.colorSpace) + " raster of " +
                                std::to_string(format.bitsPerColor) +
                                " bits per colour; the filter prints W, sW, K, RGB, sRGB, CMYK and KCMY rasters of 1, "
                                "2, 4, 8 or 16 bits");
            skipPage(raster, header);
            continue;
        }
        const Placement placement = placeOnPage(geometryOf(header));
        if (!planPage(format, *mode, levels, plan, &why, placement.left)) {
            report("ERROR", page + why + "; the page was not printed");
            skipPage(raster, header);
            continue;
        }
        report("DEBUG", page + "mode " + describeMode(*mode) + " from " + source + ", levels " + policyName(levels));
        // The first line number and the line count stay within the module's 31 bits.
        const uint32_t topLine = uint64_t{placement.top} + format.height > uint64_t{INT32_MAX} ? 0 : placement.top;
        report("DEBUG", page + "placed " + std::to_string(plan.leftOffset) + " pixels from the left edge, " +
                            std::to_string(topLine) + " lines from the top");

        const PageOutcome outcome = printPage(job, raster, header, plan, topLine, pages);
        switch (outcome) {
            case PageOutcome::Printed:
                ++printed;
                std::fprintf(stderr, "PAGE: %d %u\n", pages, header.NumCopies > 0 ? header.NumCopies : 1u);
                break;
            case PageOutcome::Fatal: fatal = true; break;
            case PageOutcome::Refused:
            case PageOutcome::Cut:
            case PageOutcome::Canceled: break;
        }
    }

    OutputClose(&job.handle);
    cupsRasterClose(raster);
    if (gCanceled) {
        report("INFO", "Job canceled after " + std::to_string(printed) + " complete page(s)");
        return 1;
    }
    if (badHeader) {
        report("ERROR", pages == 0 ? std::string("the raster's first page header is damaged or cut short")
                                   : "after page " + std::to_string(pages) +
                                         " the raster holds bytes that are not a whole page header; the rest of the "
                                         "job was not read");
        return 1;
    }
    if (pages == 0) {
        report("ERROR", "No pages found");
        return 1;
    }
    if (printed != pages || fatal) {
        report("ERROR",
               std::to_string(pages - printed) + " of " + std::to_string(pages) + " page(s) did not go out whole");
        return 1;
    }
    report("INFO", "Ready to print");
    return 0;
}
