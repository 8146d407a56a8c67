// inkband render: the stream reader's reconstruction of each page, as PNG
// images or as PAM levels (the pictures and images are the render library's,
// inkband/render.h).
//
// The stream names the planes of each band but not their pixel format, so
// the mode comes from -m (the eight planes of configuration 5 name their mode
// on their own). Nor does it carry the paper: a page is drawn on the sheet
// of --paper at -r, by default print's own (A4 at 360 dpi), so that placement
// and margins show; --crop draws only the ink's extent.

#include "commands.h"
#include "input.h"
#include "modeText.h"
#include "options.h"
#include "outputFile.h"
#include "paper.h"

#include "inkband/facts/modeFacts.h"
#include "inkband/reader.h"
#include "inkband/render.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace inkband::tool {

namespace rn = inkband::render;

namespace {

// Turns a printer stream into image files in two passes over its pages. runRender has
// parseArguments fill an Options, lets choosePageSize complete its picture size, opens the stream
// and builds every page once as a check; then it builds each page again and writes it. The form
// picks the writer: writePamFile puts all pages into one file, writePngFiles makes one file per
// page or per plane. Both send their bytes through writeFile, which commits a file only after its
// content was produced in full. Names of committed files gather in one list, printed at the end.
enum class Form { Ink, Planes, Pam };

// The string views own nothing, so the argument text behind them must outlive this struct. An
// empty `out` means the name is derived from the stream, and an empty `modeText` leaves the mode
// to the stream. A picture width or height of 0 means "not given" until choosePageSize has run.
struct Options {
    std::string_view out;
    std::string_view modeText;
    std::string_view stream;
    Form form = Form::Ink;
    bool quiet = false;
    bool crop = false;
    bool sheetGiven = false;  // --paper or -r
    Geometry sheet;
    rn::PictureOptions picture;
};

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The last dot starts an extension only when it lies behind the last slash and is not the first
// character after it: "out/a.prn" gives "out/a", while "dir.d/job" and "out/.ink" stay whole.
std::string withoutExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1))
        return std::string(path.substr(0, dot));
    return std::string(path);
}

enum RenderOption { kMode, kOut, kWidth, kHeight, kMaxHeight, kPlanes, kPam, kQuiet, kHelp, kPaper, kDpi, kCrop };

constexpr OptionSpec kRenderOptions[] = {
    {"mode", 'm', true, kMode},   {"output", 'o', true, kOut},         {"width", 0, true, kWidth},
    {"height", 0, true, kHeight}, {"max-height", 0, true, kMaxHeight}, {"planes", 0, false, kPlanes},
    {"pam", 0, false, kPam},      {"quiet", 'q', false, kQuiet},       {"help", 'h', false, kHelp},
    {"paper", 0, true, kPaper},   {"resolution", 'r', true, kDpi},     {"crop", 0, false, kCrop},
};

// Returns the usage status itself, so that callers can report and leave in one statement.
int usageError(const char* message) {
    std::fprintf(stderr, "inkband render: %s\n", message);
    return 2;
}

// A size option's value into `o`; kOptionNext, or 2 after a message.
int takeSize(int id, std::string_view v, Options& o) {
    // The width is bounded by the 1-bit line, the widest there is, because -m may come later on
    // the command line and the mode is not looked up yet. Both height options share one upper
    // bound.
    const long long hi = id == kWidth ? maxLineWidth(1) : rn::kLargestMaxHeight;
    const char* name = id == kWidth ? "--width" : id == kHeight ? "--height" : "--max-height";
    long long n = 0;
    // The lower bound of 1 keeps 0 free to mean "not given" in choosePageSize and in the --crop
    // check.
    if (!parseNumber(v, 1, hi, n)) {
        std::fprintf(stderr, "inkband render: %s takes a number from 1 to %lld\n", name, hi);
        return 2;
    }
    (id == kWidth    ? o.picture.width
     : id == kHeight ? o.picture.height
                     : o.picture.maxHeight) = static_cast<std::uint32_t>(n);
    return kOptionNext;
}

// The command line into `o`; kOptionNext when it holds a job to do, else the
// exit status to end with.
int parseArguments(Args args, Options& o) {
    std::vector<std::string_view> operands;
    const int parsed = parseOptions(
        "inkband render", args, kRenderOptions,
        [&](int id, std::string_view v) {
            switch (id) {
                case kMode: o.modeText = v; break;
                case kOut: o.out = v; break;
                case kPlanes:
                case kPam:
                    // A form other than Ink means one of the two options was already taken, so
                    // repeating the same one is refused as well.
                    if (o.form != Form::Ink) return usageError("--planes and --pam exclude each other");
                    o.form = id == kPlanes ? Form::Planes : Form::Pam;
                    break;
                case kQuiet: o.quiet = true; break;
                case kCrop: o.crop = true; break;
                // This 0 is the exit status for success; it differs from kOptionNext, so runRender
                // ends here without looking for a stream.
                case kHelp: printRenderUsage(); return 0;
                case kPaper:
                case kDpi:
                    if (!(id == kPaper ? parsePaper(v, o.sheet) : parseResolution(v, o.sheet))) {
                        return usageError(id == kPaper ? "--paper: give A4, A3, A5, Letter, Legal or WxH with a unit"
                                                       : "--resolution: give DPI or XDPIxYDPI from 72 to 2880");
                    }
                    // The flag is needed because the sheet alone cannot tell a default from a
                    // request: "--paper A4" holds the default paper, yet it makes the page size
                    // exact.
                    o.sheetGiven = true;
                    break;
                // Only the three size options may arrive here. takeSize treats an id it does not
                // know as --max-height, so a new option needs its own case above.
                default: return takeSize(id, v, o);
            }
            return kOptionNext;
        },
        operands);
    if (parsed != kOptionNext) return parsed;
    if (operands.empty()) return usageError("no stream given (see 'inkband help render')");
    if (operands.size() > 1) return usageError("only one stream is read");
    o.stream = operands.front();
    // Without -o the output is named after the stream, and standard input has no name to take.
    if (o.out.empty() && o.stream == "-") return usageError("reading standard input needs -o OUT");
    // The PNG forms name a file for each page or plane, which a single output stream cannot hold.
    if (o.out == "-" && o.form != Form::Pam) return usageError("only --pam can go to standard output");
    // --max-height is left out of this check on purpose of meaning: it is a limit, not a size, and
    // can be combined with --crop.
    if (o.crop && (o.sheetGiven || o.picture.width != 0 || o.picture.height != 0))
        return usageError("--crop takes the ink's size: it excludes --paper, -r, --width and --height");
    return kOptionNext;
}

// The page size asked for: --width and --height as given, the rest from the
// sheet (which the picture fills at least when no size was given), or, with
// --crop, the ink's extent.
void choosePageSize(Options& o) {
    // Width and height are both still 0 here, since parseArguments refuses --crop together with a
    // size.
    if (o.crop) return;
    // This must be worked out before the zeros are filled in below; afterwards both sizes are set
    // and every page would count as exact. With "--width 2000" alone the height comes from the
    // sheet and both are exact; with no size option the sheet is only a minimum.
    const bool exact = o.sheetGiven || o.picture.width != 0 || o.picture.height != 0;
    if (o.picture.width == 0) o.picture.width = sheetWidth(o.sheet);
    if (o.picture.height == 0) o.picture.height = sheetHeight(o.sheet);
    o.picture.atLeast = !exact;
}

// Either ending is dropped whatever the form, so "-o job.pam" without --pam gives "job-p1.png".
// Other endings stay: "job.v2" gives "job.v2-p1.png".
std::string baseName(const Options& o) {
    if (o.out.empty()) return withoutExtension(o.stream);
    std::string base(o.out);
    if (endsWith(base, ".png") || endsWith(base, ".pam")) base.resize(base.size() - 4);
    return base;
}

// Writes one file through a temporary name; `fill(sink, error)` writes its
// bytes. A lost write is the file's to name; other faults are the fill's.
template <typename Fill>
bool writeFile(const std::string& path, Fill fill, std::string& error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    // The sink refers to the local `out`, so a fill must not keep it beyond its call.
    const rn::Sink sink = [&](const void* data, std::size_t n) { return out.write(data, n); };
    // A fill that fails for its own reasons has left its text in `error`, and the file is then
    // dropped without a commit.
    if (!fill(sink, error)) {
        if (out.failed()) out.commit(error);  // names the write error and removes the file
        return false;
    }
    return out.commit(error);
}

// All pages as one PAM file.
bool writePamFile(const Options& o, rn::StreamPictures& pictures, const ModeFacts& mode,
                  std::vector<std::string>& written, std::string& error) {
    // An output name ending in ".pam" is used as it stands. Otherwise the ending is put on the
    // base: "x.png" and "x" both give "x.pam", and stream "job.prn" without -o gives "job.pam".
    const std::string path =
        o.out == "-" ? std::string("-") : (endsWith(o.out, ".pam") ? std::string(o.out) : baseName(o) + ".pam");
    rn::Picture pic;
    const bool ok = writeFile(
        path,
        [&](const rn::Sink& sink, std::string& fault) {
            for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
                // writePam takes no error text, so after a lost write the message comes from the
                // commit in writeFile. The images follow one another in the same sink, and a fault
                // on one page fails the whole file.
                if (!pictures.page(n, pic, fault) || !rn::writePam(pic, mode, sink)) return false;
            }
            return true;
        },
        error);
    // Standard output is not listed: the list is printed there too and would end up behind the
    // image data.
    if (ok && path != "-") written.push_back(path);
    return ok;
}

// A PNG writer's outcome, its fault named after the file.
bool pngTo(const std::string& path, bool written, std::string& fault) {
    if (!written) fault = path + ": " + fault;
    return written;
}

// One PNG per page (BASE-p1.png ...), or per page and plane (BASE-p1-C.png ...).
bool writePngFiles(const Options& o, rn::StreamPictures& pictures, std::vector<std::string>& written,
                   std::string& error) {
    const std::string base = baseName(o);
    rn::Picture pic;
    for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
        if (!pictures.page(n, pic, error)) return false;
        // Pages are counted from 0 in the code and from 1 in file names, so page 0 of base "job"
        // becomes "job-p1".
        const std::string pageBase = base + "-p" + std::to_string(n + 1);
        if (o.form == Form::Ink) {
            const std::string path = pageBase + ".png";
            if (!writeFile(
                    path,
                    [&](const rn::Sink& sink, std::string& fault) {
                        // pngTo takes `fault` by reference and reads it in its body, after
                        // writeInkPng has run, so the order in which the arguments are evaluated
                        // does not matter.
                        return pngTo(path, rn::writeInkPng(pic, sink, fault), fault);
                    },
                    error))
                return false;
            // Recorded only after the commit. When a later page fails, files already committed
            // stay, but runRender leaves before printing the list.
            written.push_back(path);
            continue;
        }
        for (std::size_t p = 0; p < pic.planes.size(); ++p) {
            // The file name is made from the plane's id, while writePlanePng takes its position in
            // pic.planes; the two are not interchangeable.
            const std::string path = pageBase + "-" + rn::planeFileName(pic.planes[p].id) + ".png";
            if (!writeFile(
                    path,
                    [&](const rn::Sink& sink, std::string& fault) {
                        return pngTo(path, rn::writePlanePng(pic, p, sink, fault), fault);
                    },
                    error))
                return false;
            written.push_back(path);
        }
    }
    return true;
}

}  // namespace

// The limits and defaults in this text are written out by hand, so a change to the constants that
// takeSize checks against, or to the default sheet, has to be repeated here.
void printRenderUsage() {
    std::fputs(
        "usage: inkband render [-m MODE] [-o OUT] [--planes | --pam] [--paper P] [-r DPI]\n"
        "                      [--width N] [--height N] [--crop] [--max-height N] [-q] STREAM\n"
        "  Rebuilds each page of a printer stream with the stream reader and writes it\n"
        "  as images. STREAM '-' is standard input. The stream does not carry the\n"
        "  pixel format: give the mode it was printed with (-m, as for 'inkband print';\n"
        "  a stream of the eight-plane configuration needs none).\n"
        "  default   one PNG per page that shows the inks on white paper: each ink\n"
        "            covers level/(levels-1) of a pixel; C takes red, M green, Y blue,\n"
        "            K and k all light; in the eight-plane configuration an ink's two\n"
        "            planes add: the density of their codes' sum (the halftoner's table)\n"
        "  --planes  one grayscale PNG per plane and page, black = the plane's highest\n"
        "            level (code 10 for the eight planes), white = no ink\n"
        "  --pam     one PAM file with one image per page, in the meanings 'inkband\n"
        "            print' reads: CMYK (CMYKk for both blacks) elements are the\n"
        "            planes' ink levels, a black-only page is GRAYSCALE lightness\n"
        "            (MAXVAL - level); MAXVAL is the mode's highest level. So 'inkband\n"
        "            print' then 'render --pam' gives back the input byte for byte\n"
        "            (with --width and --height of the input). For the eight-plane\n"
        "            configuration the elements are the eight planes' 4-bit codes\n"
        "            C M Y k C' M' Y' k' (MAXVAL 15)\n"
        "  -o OUT    output name, default STREAM without its extension; BASE is OUT\n"
        "            without a .png or .pam ending. Files: BASE-p1.png, BASE-p2.png ...;\n"
        "            --planes: BASE-p1-C.png, BASE-p1-M.png ... (planes C M Y K k,\n"
        "            second planes C2 M2 Y2 k2); --pam: BASE.pam ('-o -': standard output)\n"
        "  The size of a page: the whole sheet, so that placement and margins show.\n"
        "  --paper P, -r DPI  the sheet and resolution the stream was printed for, as\n"
        "              'inkband print' takes them; default A4 at 360 dpi (print's own),\n"
        "              a sheet that grows where ink lies past it; given, ink past the\n"
        "              sheet is refused\n"
        "  --width N, --height N  the page's size in pixels instead of the sheet's\n"
        "  --crop    the ink's size instead: the rightmost pixel and the last line with\n"
        "            ink on the page\n"
        "  --max-height N  the tallest page rendered, default 32768 lines, at most\n"
        "              1048576\n"
        "  -q        do not list the files written on standard output\n"
        "  Limits: a page is at most as wide as the widest line the module produces\n"
        "  (30952 pixels at 1 bit, 15476 at 2, 7738 at 4) and at most --max-height\n"
        "  lines tall; a stream with ink beyond them is refused with one line naming\n"
        "  the limit. Lines of zero bytes and vertical skips add nothing to the work.\n"
        "exit status: 0 done, 1 a stream with violations, one that the mode or the\n"
        "limits do not fit, or a write error, 2 usage error\n",
        stdout);
}

int runRender(Args args) {
    Options o;
    if (const int status = parseArguments(args, o); status != kOptionNext) return status;
    const ModeFacts* mode = nullptr;
    if (!o.modeText.empty()) {
        std::string error;
        // An unknown mode is a usage error with status 2, found before any input is read.
        if ((mode = findMode(o.modeText, error)) == nullptr) {
            std::fprintf(stderr, "inkband render: %s\n", error.c_str());
            return 2;
        }
    }
    choosePageSize(o);

    const std::string name = o.stream == "-" ? std::string("standard input") : std::string(o.stream);
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "inkband render: %s: %s\n", name.c_str(), what.c_str());
        return 1;
    };
    // Declared before `pictures` so that it outlives it: pages are read from these bytes again
    // after open() has returned.
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readInput(o.stream, bytes, error)) {
        std::fprintf(stderr, "inkband render: %s\n", error.c_str());
        return 1;
    }
    rn::StreamPictures pictures;
    // A null `mode` is filled in from the stream when it names one, so `mode` can be dereferenced
    // once this has succeeded.
    if (!pictures.open(bytes, mode, o.picture, error)) {
        // At most five violations get a line each, with their byte offset in hex (4660 shows as
        // 0x00001234), and the summary line follows. A refusal without violations prints the
        // summary alone.
        const std::size_t shown = std::min<std::size_t>(pictures.violations().size(), 5);
        for (std::size_t i = 0; i < shown; ++i) {
            std::fprintf(stderr, "inkband render: %s: 0x%08zx: %s\n", name.c_str(), pictures.violations()[i].offset,
                         pictures.violations()[i].message.c_str());
        }
        return fail(error);
    }
    // Every page is checked before a file is written, so that a refused
    // stream leaves nothing behind; then each is read again and written.
    rn::Picture pic;
    // The pictures built here are thrown away; only success counts. The price is that each page is
    // built twice.
    for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
        if (!pictures.page(n, pic, error)) return fail(error + "; nothing rendered");
    }
    std::vector<std::string> written;
    const bool ok = o.form == Form::Pam ? writePamFile(o, pictures, *mode, written, error)
                                        : writePngFiles(o, pictures, written, error);
    if (!ok) return fail(error);
    if (!o.quiet) {
        for (const std::string& w : written) std::printf("%s\n", w.c_str());
    }
    return 0;
}

}  // namespace inkband::tool
