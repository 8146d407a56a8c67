// inkband render: the stream reader's reconstruction of each page, as PNG
// images or as PAM levels.
//
// The stream names the planes of each band but not their pixel format, so
// the mode comes from -m (the eight planes of configuration 5 name their mode
// on their own). The pictures' size follows the ink (picture.h).
//
// Ink simulation of the PNG image, subtractive on white paper: each ink
// covers a fraction c of a pixel, level / (levels - 1) of its plane. Cyan
// takes c of the red light, magenta of the green, yellow of the blue, K and k
// of all three; several inks multiply: R = 255 (1 - cC)(1 - cK)(1 - ck), and
// so on. In configuration 5 an ink's two planes add: c is the density of the
// sum of the two planes' 4-bit codes (inkband/eightPlaneInk.h, the table the
// halftoner aims at), at most 1.

#include "commands.h"
#include "input.h"
#include "modeText.h"
#include "options.h"
#include "outputFile.h"
#include "picture.h"

#include "inkband/eightPlaneInk.h"
#include "inkband/facts/commands.h"
#include "inkband/reader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace inkband::tool {

namespace rd = inkband::reader;

namespace {

constexpr int kMaxSecondPlaneCode = 10;  // highest code a level table gives

struct Options {
    std::string_view out;
    std::string_view modeText;
    std::string_view stream;
    bool planes = false;
    bool pam = false;
    bool quiet = false;
    PictureOptions picture;
};

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string withoutExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1))
        return std::string(path.substr(0, dot));
    return std::string(path);
}

// libpng reports errors by longjmp; this keeps the message.
struct PngError {
    std::jmp_buf jump;
    std::string message;
};

extern "C" void pngFail(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    e->message = message;
    std::longjmp(e->jump, 1);
}

extern "C" void pngWarn(png_structp, png_const_charp) {}

// Writes `height` rows that `rowAt(y, row)` fills; `channels` 1 (gray) or 3.
template <typename RowFn>
bool writePng(const std::string& path, int width, int height, int channels, RowFn rowAt, std::string& error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    PngError e;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, pngFail, pngWarn);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        error = path + ": cannot start the PNG writer";
        return false;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    if (setjmp(e.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        error = path + ": " + e.message;
        return false;
    }
    png_init_io(png, out.stream());
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        rowAt(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.commit(error);
}

}  // namespace

void printRenderUsage() {
    std::fputs(
        "usage: inkband render [-m MODE] [-o OUT] [--planes | --pam] [--width N] [--height N]\n"
        "                      [--max-height N] [-q] STREAM\n"
        "  Rebuilds each page of a printer stream with the stream reader and writes it\n"
        "  as images. STREAM '-' is standard input. The stream does not carry the\n"
        "  pixel format: give the mode it was printed with (-m, as for 'inkband print';\n"
        "  a stream of the eight-plane configuration needs none).\n"
        "  default   one PNG per page that shows the inks on white paper: each ink\n"
        "            covers level/(levels-1) of a pixel; C takes red, M green, Y blue,\n"
        "            K and k all light; in the eight-plane configuration an ink's two\n"
        "            planes add, (code + code')/20\n"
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
        "            without a .png or .pam ending. Files: BASE-p1.png, BASE-p2.png ...\n"
        "            (a single page with OUT ending in .png: OUT itself);\n"
        "            --planes: BASE-p1-C.png, BASE-p1-M.png ... (planes C M Y K k,\n"
        "            second planes C2 M2 Y2 k2); --pam: BASE.pam ('-o -': standard output)\n"
        "  --width N   page width in pixels, default the rightmost pixel with ink\n"
        "  --height N  page height in lines, default the last line with ink on the page\n"
        "  --max-height N  the tallest page rendered, default 32768 lines, at most\n"
        "              1048576\n"
        "  -q        do not list the files written on standard output\n"
        "  Limits: a page is at most as wide as the widest line the module produces\n"
        "  (30952 pixels at 1 bit, 15476 at 2, 7738 at 4) and at most --max-height\n"
        "  lines tall; a stream with ink beyond them is refused with one line naming\n"
        "  the limit. Lines of zero bytes and vertical skips add nothing to the size.\n"
        "exit status: 0 done, 1 a stream with violations, one that the mode or the\n"
        "limits do not fit, or a write error, 2 usage error\n",
        stdout);
}

namespace {

enum RenderOption { kMode, kOut, kWidth, kHeight, kMaxHeight, kPlanes, kPam, kQuiet, kHelp };

constexpr OptionSpec kRenderOptions[] = {
    {"mode", 'm', true, kMode},   {"output", 'o', true, kOut},         {"width", 0, true, kWidth},
    {"height", 0, true, kHeight}, {"max-height", 0, true, kMaxHeight}, {"planes", 0, false, kPlanes},
    {"pam", 0, false, kPam},      {"quiet", 'q', false, kQuiet},       {"help", 'h', false, kHelp},
};

}  // namespace

int runRender(Args args) {
    Options o;
    std::vector<std::string_view> operands;
    const int parsed = parseOptions(
        "inkband render", args, kRenderOptions,
        [&](int id, std::string_view v) {
            long long n = 0;
            switch (id) {
                case kMode: o.modeText = v; break;
                case kOut: o.out = v; break;
                case kPlanes: o.planes = true; break;
                case kPam: o.pam = true; break;
                case kQuiet: o.quiet = true; break;
                case kHelp: printRenderUsage(); return 0;
                case kWidth:
                case kHeight:
                case kMaxHeight: {
                    const long long hi = id == kWidth ? maxLineWidth(1) : kLargestMaxHeight;
                    const char* name = id == kWidth ? "--width" : id == kHeight ? "--height" : "--max-height";
                    if (!parseNumber(v, 1, hi, n)) {
                        std::fprintf(stderr, "inkband render: %s takes a number from 1 to %lld\n", name, hi);
                        return 2;
                    }
                    (id == kWidth    ? o.picture.width
                     : id == kHeight ? o.picture.height
                                     : o.picture.maxHeight) = static_cast<std::uint32_t>(n);
                    break;
                }
            }
            return kOptionNext;
        },
        operands);
    if (parsed != kOptionNext) return parsed;
    if (operands.empty()) {
        std::fputs("inkband render: no stream given (see 'inkband help render')\n", stderr);
        return 2;
    }
    if (operands.size() > 1) {
        std::fputs("inkband render: only one stream is read\n", stderr);
        return 2;
    }
    o.stream = operands.front();
    if (o.planes && o.pam) {
        std::fputs("inkband render: --planes and --pam exclude each other\n", stderr);
        return 2;
    }
    if (o.out.empty() && o.stream == "-") {
        std::fputs("inkband render: reading standard input needs -o OUT\n", stderr);
        return 2;
    }
    if (o.out == "-" && !o.pam) {
        std::fputs("inkband render: only --pam can go to standard output\n", stderr);
        return 2;
    }
    const ModeFacts* mode = nullptr;
    if (!o.modeText.empty()) {
        std::string error;
        mode = findMode(o.modeText, error);
        if (mode == nullptr) {
            std::fprintf(stderr, "inkband render: %s\n", error.c_str());
            return 2;
        }
    }

    const std::string name = o.stream == "-" ? std::string("standard input") : std::string(o.stream);
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "inkband render: %s: %s\n", name.c_str(), what.c_str());
        return 1;
    };
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readInput(o.stream, bytes, error)) {
        std::fprintf(stderr, "inkband render: %s\n", error.c_str());
        return 1;
    }
    StreamPictures pictures;
    if (!pictures.open(bytes, mode, o.picture, error)) {
        const std::size_t shown = std::min<std::size_t>(pictures.violations().size(), 5);
        for (std::size_t i = 0; i < shown; ++i) {
            std::fprintf(stderr, "inkband render: %s: 0x%08zx: %s\n", name.c_str(), pictures.violations()[i].offset,
                         pictures.violations()[i].message.c_str());
        }
        return fail(error);
    }
    // Every page is checked before a file is written, so that a refused
    // stream leaves nothing behind; then each is read again and written.
    Picture pic;
    for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
        if (!pictures.page(n, pic, error)) return fail(error + "; nothing rendered");
    }
    const bool eight = isEightPlaneConfig(mode->planeConfig);

    std::string base;
    if (!o.out.empty()) {
        base = std::string(o.out);
        if (endsWith(base, ".png") || endsWith(base, ".pam")) base.resize(base.size() - 4);
    } else {
        base = withoutExtension(o.stream);
    }
    std::vector<std::string> written;
    if (o.pam) {
        const std::string path =
            o.out == "-" ? std::string("-") : (endsWith(o.out, ".pam") ? std::string(o.out) : base + ".pam");
        OutputFile out;
        if (!out.open(path, error)) return fail(error);
        const PamSink sink = [&](const void* data, std::size_t n) { return out.write(data, n); };
        for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
            if (!pictures.page(n, pic, error)) return fail(error);
            if (!writePam(pic, *mode, sink)) {
                out.commit(error);  // names the write error and removes the file
                return fail(error);
            }
        }
        if (!out.commit(error)) return fail(error);
        if (path != "-") written.push_back(path);
    } else {
        const bool single = pictures.pageCount() == 1 && !o.planes && endsWith(o.out, ".png");
        std::vector<std::vector<std::uint8_t>> values;
        for (std::size_t n = 0; n < pictures.pageCount(); ++n) {
            if (!pictures.page(n, pic, error)) return fail(error);
            const std::string pageBase = base + "-p" + std::to_string(n + 1);
            values.resize(pic.planes.size());
            if (o.planes) {
                for (std::size_t p = 0; p < pic.planes.size(); ++p) {
                    const PlaneView& v = pic.planes[p];
                    const int full = eight ? kMaxSecondPlaneCode : std::max(1, v.maxValue);
                    const std::string path = pageBase + "-" + planeFileName(v.id) + ".png";
                    const bool ok = writePng(
                        path, static_cast<int>(pic.width), static_cast<int>(pic.height), 1,
                        [&](int y, png_byte* row) {
                            pic.decodeRow(p, static_cast<std::uint32_t>(y), values[p]);
                            for (std::uint32_t x = 0; x < pic.width; ++x) {
                                const int value = std::min<int>(values[p][x], full);
                                row[x] = static_cast<png_byte>(255 - value * 255 / full);
                            }
                        },
                        error);
                    if (!ok) return fail(error);
                    written.push_back(path);
                }
            } else {
                const std::string path = single ? std::string(o.out) : pageBase + ".png";
                const bool ok = writePng(
                    path, static_cast<int>(pic.width), static_cast<int>(pic.height), 3,
                    [&](int y, png_byte* row) {
                        const auto uy = static_cast<std::uint32_t>(y);
                        if (!pic.lineSent(uy)) {
                            std::memset(row, 255, static_cast<std::size_t>(pic.width) * 3);
                            return;
                        }
                        for (std::size_t p = 0; p < pic.planes.size(); ++p) pic.decodeRow(p, uy, values[p]);
                        for (std::uint32_t x = 0; x < pic.width; ++x) {
                            int rgb[3] = {255, 255, 255};
                            const std::size_t inks = eight ? 4 : pic.planes.size();
                            for (std::size_t p = 0; p < inks; ++p) {
                                int cover = 0;  // 0..255
                                if (eight) {
                                    const int sum = values[p][x] + values[p + 4][x];
                                    cover = static_cast<int>(
                                        halftone::eightPlaneCodeDensity(static_cast<int>(p), sum) * 255 + 0.5);
                                } else {
                                    const int full = std::max(1, pic.planes[p].maxValue);
                                    cover = std::min(255, values[p][x] * 255 / full);
                                }
                                if (cover == 0) continue;
                                // Which light the ink takes: bit 0 red, 1 green, 2 blue.
                                const std::uint8_t id = pic.planes[p].id;
                                const int takes = id == 0x43 ? 1 : id == 0x4D ? 2 : id == 0x59 ? 4 : 7;
                                for (int c = 0; c < 3; ++c)
                                    if (takes & (1 << c)) rgb[c] = rgb[c] * (255 - cover) / 255;
                            }
                            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<png_byte>(rgb[c]);
                        }
                    },
                    error);
                if (!ok) return fail(error);
                written.push_back(path);
            }
        }
    }
    if (!o.quiet) {
        for (const std::string& w : written) std::printf("%s\n", w.c_str());
    }
    return 0;
}

}  // namespace inkband::tool
