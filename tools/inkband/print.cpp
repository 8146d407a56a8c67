// inkband print: pages in, the module's printer stream out.
//
// The pages are read one at a time and line by line, and each line goes to
// the job layer (inkband/job.h) as soon as it is read, which makes the
// module's calls and writes every chunk in order, so no more than a line of
// the document is held.
//
// A page whose samples already are the mode's levels (its MAXVAL is the top
// level of the mode's planes) prints sample for sample; every other page is
// contone and is separated and halftoned, a line at a time.

#include "commands.h"
#include "document.h"
#include "input.h"
#include "modeText.h"
#include "netpbmReader.h"
#include "options.h"
#include "outputFile.h"
#include "paper.h"

#include "inkband/halftone.h"
#include "inkband/job.h"
#include "inkband/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace inkband::tool {

namespace {

struct Options {
    std::string_view modeText;
    std::string_view out = "-";
    std::string_view in = "-";
    bool quiet = false;
    Geometry geometry;
    std::string_view iccProfile;
};

class Failure {
public:
    explicit Failure(std::string fileName) : file_(std::move(fileName)) {}
    // `what` starts with the page ("page 2, line 5: ...") where there is one.
    int report(const std::string& what) const {
        std::fprintf(stderr, "inkband print: %s: %s\n", file_.c_str(), what.c_str());
        return 1;
    }

private:
    std::string file_;
};

std::string at(int page, std::uint32_t line = 0) {
    std::string s = "page " + std::to_string(page);
    if (line > 0) s += ", line " + std::to_string(line);
    return s + ": ";
}

class Progress {
public:
    explicit Progress(bool on) : on_(on) {}
    void show(int page, std::uint32_t line, std::uint32_t lines) {
        if (!on_ || (line % 128 != 0 && line != lines)) return;
        std::fprintf(stderr, "\rinkband print: page %d, line %u/%u   ", page, line, lines);
        shown_ = true;
    }
    void clear() {
        if (shown_) std::fputs("\r                                                        \r", stderr);
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
};

// The highest level any input plane of the mode carries.
int topLevel(const ModeFacts& m) {
    int top = 0;
    for (int p = 0; p < m.inputPlanes; ++p) top = std::max(top, m.planes[static_cast<std::size_t>(p)].levels - 1);
    return top;
}

// Light pages print on the black planes alone; ink pages plane for plane.
bool meaningFits(const PageFormat& f, const ModeFacts& m) {
    return f.channels == m.inputPlanes && (f.meaning == Meaning::Light) == (f.channels == 1);
}

// Whether the page's samples are the mode's levels, printed as they are.
bool isLevelled(const PageFormat& f, const ModeFacts& m) {
    return meaningFits(f, m) && f.maxval == static_cast<std::uint32_t>(topLevel(m));
}

bool printsBlackOnly(const ModeFacts& m) {
    for (int p = 0; p < m.inputPlanes; ++p) {
        const char ink = m.planes[static_cast<std::size_t>(p)].ink;
        if (ink != 'K' && ink != 'k') return false;
    }
    return true;
}

std::string describe(const PageFormat& f) {
    const char* kind = f.channels == 1 ? "a gray" : f.channels == 3 ? "an RGB" : f.channels == 4 ? "a CMYK" : "a CMYKk";
    return std::string(kind) + " image with MAXVAL " + std::to_string(f.maxval);
}

// The mode for a job whose first page is `f`: for levelled pages the first
// mode in table order whose planes carry those levels (for CMYK a mode of
// the K black before one of the k black), else, for contone pages, the
// 1-bit mode of their inks: K1 for gray, CMYK1 for colour.
const ModeFacts* chooseMode(const PageFormat& f) {
    for (const int config : {3, 2, 4, 1, 5}) {
        for (const ModeFacts& m : kSupportedModes) {
            if (m.planeConfig == config && isLevelled(f, m) && m.maxWidth >= static_cast<int>(f.width)) return &m;
        }
    }
    std::string ignored;
    return findMode(f.channels == 1 ? "K1" : "CMYK1", ignored);
}

std::string modeText(const ModeFacts& m) {
    const NamedMode* named = namedModeOf(m.settings);
    return settingsText(m.settings) + (named != nullptr ? " (" + std::string(named->name) + ")" : "");
}

// The first bytes of the input, by which its format is known: up to 1024 of
// them, taken from standard input for "-" (and handed on with it).
bool readHead(std::string_view path, std::vector<std::uint8_t>& head, std::string& error) {
    head.assign(1024, 0);
    std::FILE* f = path == "-" ? stdin : openForReading(path, error);
    if (f == nullptr) return false;
    std::size_t got = 0;
    while (got < head.size()) {
        const std::size_t n = std::fread(head.data() + got, 1, head.size() - got, f);
        if (n == 0) break;
        got += n;
    }
    const bool failed = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    head.resize(got);
    if (failed) error = "read error";
    return !failed;
}

enum OptionId { kMode, kOut, kQuiet, kHelp, kPaper, kResolution, kFit, kNoFit, kIcc };

constexpr OptionSpec kPrintOptions[] = {
    {"mode", 'm', true, kMode},  {"output", 'o', true, kOut},  {"quiet", 'q', false, kQuiet},
    {"help", 'h', false, kHelp}, {"paper", 0, true, kPaper},   {"resolution", 'r', true, kResolution},
    {"fit", 0, false, kFit},     {"no-fit", 0, false, kNoFit}, {"icc", 0, true, kIcc},
};

}  // namespace

void printPrintUsage() {
    std::fputs(
        "usage: inkband print [-m MODE] [-o OUT] [--paper P] [-r DPI] [--fit|--no-fit]\n"
        "                     [--icc PROFILE] [-q] [IN|-]\n"
        "  Prints the pages of IN through the output module and writes the printer\n"
        "  stream to OUT (standard output when OUT is '-' or missing), page by page,\n"
        "  one line of the document held at a time. Reads standard input when IN is\n"
        "  '-' or missing. IN is told by its first bytes: a PNG, JPEG or TIFF picture\n"
        "  (scaled to fit the paper and centred), a PDF or PostScript document\n"
        "  (rendered by Ghostscript at the resolution, each page fitted to the paper\n"
        "  and centred), or a Netpbm file (PAM P7, PBM P1/P4, PGM P2/P5, PPM P3/P6;\n"
        "  several images are several pages; plain, gzip or xz), a device raster\n"
        "  printed pixel for pixel from the top left corner.\n"
        "  Netpbm samples mean what Netpbm says: BLACKANDWHITE, GRAYSCALE and RGB are\n"
        "  light (0 is black; _ALPHA forms are laid on white paper), CMYK is ink (0 is\n"
        "  no ink), CMYKk the five inks C M Y K k. A page whose MAXVAL is the top level\n"
        "  of the mode's planes prints sample for sample (GRAYSCALE with MAXVAL 1 or 2,\n"
        "  ink = MAXVAL - sample; CMYK with MAXVAL 1, 2 or 7), each element one input\n"
        "  plane in the mode's plane order (see 'inkband modes'). Every other page is\n"
        "  contone and is separated and halftoned to the mode's levels.\n"
        "  Limits: a page at most as wide as the mode's widest line (30952 pixels at\n"
        "  1 bit, 15476 at 2, 7738 at 4); Netpbm WIDTH up to 1048576 and HEIGHT up to\n"
        "  16777216, nothing allocated from the header before its data arrives; xz\n"
        "  data needing at most 128 MiB to decode. A problem stops the tool with one\n"
        "  line naming the file, the page and the line (both counted from 1).\n"
        "  -m MODE  a mode name (K1 K2 K4 CMYK1 CMYK2 CMYK4 CMY-k1 CMY-k2 CMY-k4\n"
        "           CMYK-k2 CMYK-k4 Photo8) or the six settings values modeCode,\n"
        "           modeOption1,...,modeOption5, e.g. -m 0,0,0,1,0,10; without it the\n"
        "           first page chooses: the first mode whose levels its samples are\n"
        "           (a mode of the K black for CMYK), else K1 for gray and CMYK1 for\n"
        "           colour (a document is gray when its first page has no colour);\n"
        "           the mode is named on standard error\n"
        "  -o OUT   the stream file; it is written under a temporary name next to OUT\n"
        "           and renamed to OUT only when every page went out whole. A symbolic\n"
        "           link is followed and its target replaced; a device or FIFO is\n"
        "           written directly\n"
        "  --paper P       A4 (default), A3, A5, Letter, Legal or WxH with mm, cm, in\n"
        "                  or pt, e.g. 210x297mm: where pictures and documents go\n"
        "  -r, --resolution DPI   or XDPIxYDPI, 72..2880, default 360\n"
        "  --fit, --no-fit  scale pictures and documents to the paper (their default)\n"
        "                  or print them pixel for pixel, a document's pages at their\n"
        "                  own size; Netpbm images always print pixel for pixel\n"
        "  --icc PROFILE   separate contone pages through the printer's ICC profile\n"
        "  -q       no mode notice and no progress (progress is shown only when\n"
        "           standard error is a terminal)\n"
        "  --version  the tool's version\n",
        stdout);
    std::fputs(kLimitOptionsUsage, stdout);
    std::fputs(
        "exit status: 0 every page printed, 1 bad input or a failure (no OUT is left;\n"
        "an older OUT is kept), 2 usage error\n",
        stdout);
}

namespace {

// The command line into `o`: kOptionNext, or the status to end with.
int parsePrintArguments(Args args, Options& o) {
    std::vector<std::string_view> operands;
    const std::vector<OptionSpec> specs = withLimitOptions(kPrintOptions);
    const int parsed = parseOptions(
        "inkband print", args, specs,
        [&](int id, std::string_view v) {
            if (isLimitOption(id)) return takeLimitOption("inkband print", id, v, o.geometry.limits);
            switch (id) {
                case kMode: o.modeText = v; break;
                case kOut: o.out = v; break;
                case kQuiet: o.quiet = true; break;
                case kHelp: printPrintUsage(); return 0;
                case kFit: o.geometry.fit = Geometry::Fit::Fit; break;
                case kNoFit: o.geometry.fit = Geometry::Fit::None; break;
                case kIcc: o.iccProfile = v; break;
                case kPaper:
                    if (!parsePaper(v, o.geometry)) {
                        std::fprintf(
                            stderr,
                            "inkband print: --paper '%.*s': give A4, A3, A5, Letter, Legal or WxH with a unit, "
                            "e.g. 210x297mm\n",
                            static_cast<int>(v.size()), v.data());
                        return 2;
                    }
                    break;
                case kResolution:
                    if (!parseResolution(v, o.geometry)) {
                        std::fprintf(stderr,
                                     "inkband print: --resolution '%.*s': give DPI or XDPIxYDPI from 72 to 2880\n",
                                     static_cast<int>(v.size()), v.data());
                        return 2;
                    }
                    break;
            }
            return kOptionNext;
        },
        operands);
    if (parsed != kOptionNext) return parsed;
    if (operands.size() > 1) {
        std::fputs("inkband print: only one input file is read\n", stderr);
        return 2;
    }
    if (!operands.empty()) o.in = operands.front();
    return kOptionNext;
}

// The input's pages: a picture or a document when its first bytes say so,
// anything else Netpbm, plain or compressed.
class Input {
public:
    bool open(const Options& o, std::string& error) {
        std::vector<std::uint8_t> head;
        if (!readHead(o.in, head, error)) return false;
        document_ = openDocument(std::string(o.in), head, o.geometry, error);
        if (document_ != nullptr) return true;
        if (!error.empty()) return false;
        return o.in == "-" ? bytes_.open(stdin, error, std::move(head)) : bytes_.open(o.in, error);
    }
    PageSource& pages() { return document_ != nullptr ? *document_ : netpbm_; }
    bool isNetpbm() const { return document_ == nullptr; }

private:
    std::unique_ptr<PageSource> document_;
    ByteSource bytes_;
    NetpbmReader netpbm_{bytes_};
};

// The output file as the job's sink: a lost write is named by commit(),
// which also removes the file.
class FileSink final : public job::ByteSink {
public:
    explicit FileSink(OutputFile& out) : out_(out) {}
    bool write(std::span<const std::uint8_t> bytes, std::string& error) override {
        if (out_.write(bytes.data(), bytes.size())) return true;
        out_.commit(error);
        return false;
    }

private:
    OutputFile& out_;
};

// One job: the output and the job layer's writer. Each step returns false
// with `error` set; writeFailed() tells a lost output from a fault of the
// input or the module.
class PrintJob {
public:
    static constexpr std::size_t kLineQueue = 16;

    PrintJob(const Options& o, Progress& progress) : o_(o), progress_(progress) {
        halftoneOptions_.iccProfilePath = std::string(o.iccProfile);
    }
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Opens the output and the job in `mode`.
    bool begin(const ModeFacts& mode, std::string& error) {
        mode_ = &mode;
        if (!out_.open(o_.out, error)) return false;
        writer_.emplace(mode, sink_, halftoneOptions_);
        // Reading the input and halftoning and coding its lines overlap on
        // two cores, kLineQueue lines apart at most.
        writer_->queueLines(kLineQueue);
        return true;
    }

    // Prints page `pageNo` of `source`, whose format is `f`, line by line.
    bool printPage(int pageNo, const PageFormat& f, PageSource& source, std::string& error) {
        const ModeFacts& mode = *mode_;
        if (f.width > static_cast<std::uint32_t>(mode.maxWidth)) {
            error = at(pageNo) + "WIDTH " + std::to_string(f.width) + " is wider than mode " + modeText(mode) +
                    " takes (at most " + std::to_string(mode.maxWidth) + " pixels at " + std::to_string(mode.lineBits) +
                    " bits)";
            return false;
        }
        const bool contone = !isLevelled(f, mode);
        if (contone && f.channels == 5) {
            error = at(pageNo) + describe(f) +
                    " is contone, and halftoning takes gray, RGB or CMYK; give CMYKk pages at the mode's levels";
            return false;
        }
        if (!writer_->beginPage(layoutOf(f, contone))) return failed(error);
        // The width is within the mode's widest line: these are small.
        samples_.resize(std::size_t{f.width} * static_cast<std::size_t>(f.channels) *
                        static_cast<std::size_t>(f.bytesPerSample));
        levels_.assign(contone ? 0 : static_cast<std::size_t>(f.channels), std::vector<std::uint8_t>(f.width));
        levelRows_.clear();
        for (const auto& row : levels_) levelRows_.push_back(row.data());
        for (std::uint32_t y = 0; y < f.height; ++y) {
            progress_.show(pageNo, y + 1, f.height);
            // A contone line is read straight into the writer's queue.
            std::span<std::uint8_t> into = contone ? writer_->contoneRoom() : std::span<std::uint8_t>{};
            if (into.size() != samples_.size()) into = samples_;
            if (!source.readLine(into, error)) return false;
            const auto line = static_cast<std::int32_t>(y);
            const bool written =
                contone ? writer_->writeContone(line, into.data()) : writer_->writeLevels(line, levelsOf(f));
            if (!written) return failed(error);
        }
        return writer_->endPage() || failed(error);
    }

    // Closes the job and gives the output its name.
    bool finish(std::string& error) {
        writer_.reset();
        return out_.commit(error);
    }

    // Abandons the output (a file is removed) after a failed step.
    void abandon() {
        writer_.reset();
        out_.abandon();
    }
    bool writeFailed() const { return writer_ && writer_->failure().kind == job::Failure::Kind::Sink; }

private:
    static job::PageLayout layoutOf(const PageFormat& f, bool contone) {
        job::PageLayout layout;
        layout.lineWidth = f.width;
        layout.pixels = f.width;
        if (contone) {
            layout.form = job::LineForm::Contone;
            layout.contone.space = f.channels == 1   ? halftone::Space::Gray
                                   : f.channels == 3 ? halftone::Space::RGB
                                                     : halftone::Space::CMYK;
            layout.contone.bitsPerSample = f.bytesPerSample * 8;
            layout.contone.maxval = f.maxval;
            layout.contone.embeddedProfile = f.iccProfile;
        }
        return layout;
    }

    // The line just read as one row of levels per plane, sample for sample.
    std::span<const std::uint8_t* const> levelsOf(const PageFormat& f) {
        const std::size_t channels = static_cast<std::size_t>(f.channels);
        const bool light = f.meaning == Meaning::Light;
        for (std::size_t p = 0; p < channels; ++p) {
            std::uint8_t* out = levels_[p].data();
            for (std::size_t x = 0; x < f.width; ++x) {
                const unsigned sample = samples_[x * channels + p];
                out[x] = static_cast<std::uint8_t>(light ? f.maxval - std::min<unsigned>(sample, f.maxval) : sample);
            }
        }
        return levelRows_;
    }

    // The writer's failure as one line naming the page and the line.
    bool failed(std::string& error) const {
        const job::Failure& f = writer_->failure();
        const std::string where = at(f.page, f.line < 0 ? 0 : static_cast<std::uint32_t>(f.line) + 1);
        switch (f.kind) {
            case job::Failure::Kind::Sink: error = f.text; break;
            case job::Failure::Kind::Level: {
                const auto& plane = mode_->planes[static_cast<std::size_t>(f.plane)];
                error =
                    where + "level " + std::to_string(f.level) + " at pixel " + std::to_string(f.pixel + 1) +
                    " of plane " + std::to_string(f.plane + 1) + " (" + std::string(1, plane.ink) + "): mode " +
                    modeText(*mode_) + " carries levels 0.." + std::to_string(f.top) + " on that plane" +
                    (o_.modeText.empty() ? "; with -m for a mode of more levels the page is halftoned to them" : "");
                break;
            }
            default: error = where + f.text; break;
        }
        return false;
    }

    const Options& o_;
    Progress& progress_;
    const ModeFacts* mode_ = nullptr;
    OutputFile out_;
    FileSink sink_{out_};
    halftone::Options halftoneOptions_;
    std::optional<job::JobWriter> writer_;
    std::vector<std::uint8_t> samples_;
    std::vector<std::vector<std::uint8_t>> levels_;
    std::vector<const std::uint8_t*> levelRows_;
};

}  // namespace

int runPrint(Args args) {
    Options o;
    if (const int parsed = parsePrintArguments(args, o); parsed != kOptionNext) return parsed;
    const ModeFacts* mode = nullptr;
    if (!o.modeText.empty()) {
        std::string error;
        mode = findMode(o.modeText, error);
        if (mode == nullptr) {
            std::fprintf(stderr, "inkband print: %s\n", error.c_str());
            return 2;
        }
    }
    // Documents come from Ghostscript as the mode needs them: gray for a
    // mode of black planes only; without a mode the first page's colours
    // choose.
    o.geometry.render = mode == nullptr          ? Geometry::Render::Auto
                        : printsBlackOnly(*mode) ? Geometry::Render::Gray
                                                 : Geometry::Render::Colour;
    const Failure fail(o.in == "-" ? std::string("standard input") : std::string(o.in));
    std::string error;
    Input input;
    if (!input.open(o, error)) return fail.report(error);

    Progress progress(!o.quiet && isatty(fileno(stderr)) != 0);
    PrintJob job(o, progress);
    auto stop = [&]() {
        progress.clear();
        // A lost output is named as the output's fault (with its errno), not the input's.
        if (job.writeFailed()) {
            std::fprintf(stderr, "inkband print: %s\n", error.c_str());
            job.abandon();
            return 1;
        }
        job.abandon();
        return fail.report(error);
    };
    int pageNo = 0;
    for (PageFormat f; input.pages().nextPage(f, error);) {
        ++pageNo;
        if (pageNo == 1) {
            if (mode == nullptr) mode = chooseMode(f);
            if (input.isNetpbm() && o.geometry.fit == Geometry::Fit::Fit) {
                error = at(1) +
                        "a Netpbm image is a device raster and prints pixel for pixel; --fit is for pictures and "
                        "documents";
                return stop();
            }
            if (!job.begin(*mode, error)) return stop();
        }
        if (!job.printPage(pageNo, f, input.pages(), error)) return stop();
        // Named once the first page went out, so that a page refused is one line.
        if (pageNo == 1 && o.modeText.empty() && !o.quiet) {
            progress.clear();
            std::fprintf(stderr, "inkband print: mode %s (configuration %d: %s)\n", modeText(*mode).c_str(),
                         mode->planeConfig, planesText(*mode).c_str());
        }
    }
    if (!error.empty()) return stop();
    if (pageNo == 0) {
        error = "no image";
        return stop();
    }
    progress.clear();
    if (!job.finish(error)) {
        std::fprintf(stderr, "inkband print: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace inkband::tool
