// The quality benchmark's program (scripts/halftone-quality drives it).
//
//   inkband_halftone_quality ps PICTURE.png SCALE LEVELS OUT.ps
//       PostScript that paints the picture's ink on all four CMYK inks, one
//       image pixel per device pixel, for Ghostscript to halftone to LEVELS;
//       prints the page's width and height in pixels.
//   inkband_halftone_quality compare PICTURE.png SCALE LEVELS GS.raw
//       Prints the eye-filtered RMS error of ours, of textbook
//       Floyd-Steinberg and of Ghostscript's bitcmyk raster against the
//       contone.
//   inkband_halftone_quality modes PICTURE...
//       The blurred RMS error of ours and of textbook Floyd-Steinberg on every
//       print mode's planes, over the pictures.
//   inkband_halftone_quality patterns SIZE [MODE]
//       Each mode's flat patches: the largest correlation of the blurred
//       patch with itself shifted 8 .. 512 pixels.
//   inkband_halftone_quality edges WIDTH MINROWS [MODE]
//       Each mode's flat patches: the column farthest from the mean coverage,
//       over at least MINROWS rows and as many more as a column's own count
//       of dots needs to read within 2 %.
//   inkband_halftone_quality chart | eight
//       Black and grain in the chart's light colours, the grey ramp; the
//       eight-plane configuration's grey ramp as rendered.
//   inkband_halftone_quality crops OUTDIR [PICTURE.png SCALE X Y SIZE]
//       Writes PNG crops of textbook Floyd-Steinberg and ours: flat patches, a
//       highlight ramp and, with a picture, a crop of it.
//
// The picture (PNG, or 8-bit binary PGM) is read as 8-bit gray and scaled
// up SCALE times
// bilinearly, as a picture of 600 / SCALE ppi printed at 600 dpi. Its ink
// is d = 1 - gray / 255. The eye: a Gaussian of sigma 1.5 device pixels at
// 600 dpi (about 0.06 mm, the blur of a print seen from 30 cm).

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "eyeBlur.h"
#include "inkband/eightPlaneInk.h"
#include "inkband/halftone.h"
#include "measures.h"

namespace {

using namespace inkband::halftone;
using inkband::halftone::test::eyeBlur;
namespace measure = inkband::halftone::test;

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<double> ink;  // 0 .. 1 per pixel
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    std::cerr << path << ": " << what << "\n";
    std::exit(1);
}

// An 8-bit binary PGM (P5), as djpeg -grayscale -pnm writes it.
bool readPgm(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& gray) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic != "P5") return false;
    int maxval = 0;
    in >> width >> height >> maxval;
    in.get();
    if (!in || maxval != 255 || width == 0 || height == 0) fail(path, "not an 8-bit PGM");
    gray.resize(std::size_t{width} * height);
    if (!in.read(reinterpret_cast<char*>(gray.data()), static_cast<std::streamsize>(gray.size())))
        fail(path, "short PGM");
    return true;
}

Image readPicture(const std::string& path, int scale) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> gray;
    if (!readPgm(path, png.width, png.height, gray)) {
        if (!png_image_begin_read_from_file(&png, path.c_str())) fail(path, png.message);
        png.format = PNG_FORMAT_GRAY;
        gray.resize(PNG_IMAGE_SIZE(png));
        if (!png_image_finish_read(&png, nullptr, gray.data(), 0, nullptr)) fail(path, png.message);
    }
    Image img;
    // Even widths keep Ghostscript's 4-bit rows whole bytes.
    img.width = (png.width * static_cast<uint32_t>(scale)) & ~1u;
    img.height = png.height * static_cast<uint32_t>(scale);
    img.ink.resize(std::size_t{img.width} * img.height);
    for (uint32_t y = 0; y < img.height; ++y) {
        const double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, png.height - 1.0);
        const auto y0 = static_cast<uint32_t>(sy);
        const uint32_t y1 = std::min(y0 + 1, png.height - 1);
        for (uint32_t x = 0; x < img.width; ++x) {
            const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, png.width - 1.0);
            const auto x0 = static_cast<uint32_t>(sx);
            const uint32_t x1 = std::min(x0 + 1, png.width - 1);
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](uint32_t xx, uint32_t yy) { return gray[std::size_t{yy} * png.width + xx] / 255.0; };
            const double g =
                (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
            // Rounded to 8 bits, as every method is given the same samples.
            img.ink[std::size_t{y} * img.width + x] = 1.0 - std::lround(g * 255) / 255.0;
        }
    }
    return img;
}

uint8_t sample8(double ink) { return static_cast<uint8_t>(std::lround(ink * 255)); }

// Ghostscript's gray values per ink for a level count, and the 8-bit ink
// that puts full ink exactly on the top level wanted.
int deviceValues(int levels) { return levels == 2 ? 2 : levels <= 4 ? 4 : 16; }

double rms(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// Our four planes (each given the picture's ink as CMYK) as ink fractions.
std::vector<std::vector<double>> ours(const Image& img, int levels, double modulation) {
    Options options;
    options.inkLimit = 5.0;
    options.modulation = modulation;
    const std::vector<PlaneTarget> planes{{'C', levels}, {'M', levels}, {'Y', levels}, {'K', levels}};
    std::string error;
    auto halftoner = Halftoner::create({Space::CMYK, 8, img.width}, planes, options, error);
    if (!halftoner) {
        std::cerr << error << "\n";
        std::exit(1);
    }
    std::vector<std::vector<double>> result(4, std::vector<double>(img.ink.size()));
    std::vector<uint8_t> line(std::size_t{img.width} * 4);
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(img.width));
    std::vector<uint8_t*> pointers{out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            std::fill_n(line.begin() + std::ptrdiff_t{x} * 4, 4, sample8(img.ink[std::size_t{y} * img.width + x]));
        }
        halftoner->processLine(line.data(), pointers);
        for (std::size_t p = 0; p < 4; ++p) {
            for (uint32_t x = 0; x < img.width; ++x) {
                result[p][std::size_t{y} * img.width + x] = out[p][x] / static_cast<double>(levels - 1);
            }
        }
    }
    return result;
}

std::vector<std::vector<double>> ghostscript(const std::string& path, const Image& img, int levels) {
    const int n = deviceValues(levels);
    const int bits = n == 2 ? 1 : n == 4 ? 2 : 4;
    const std::size_t rowBytes = (std::size_t{img.width} * 4 * static_cast<std::size_t>(bits) + 7) / 8;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> raw(rowBytes * img.height);
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
        std::cerr << path << ": shorter than " << raw.size() << " bytes\n";
        std::exit(1);
    }
    std::vector<std::vector<double>> result(4, std::vector<double>(img.ink.size()));
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            for (std::size_t p = 0; p < 4; ++p) {
                const std::size_t bit = (std::size_t{x} * 4 + p) * static_cast<std::size_t>(bits);
                const int v =
                    (raw[y * rowBytes + bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1 << bits) - 1);
                result[p][std::size_t{y} * img.width + x] = v / static_cast<double>(levels - 1);
            }
        }
    }
    return result;
}

// Mean over the planes of the blurred RMS error.
double error(const std::vector<std::vector<double>>& planes, const std::vector<double>& target, const Image& img) {
    double sum = 0;
    for (const auto& p : planes) sum += rms(eyeBlur(p, img.width, img.height), target);
    return sum / static_cast<double>(planes.size());
}

int writePs(const Image& img, int levels, const std::string& out) {
    const int n = deviceValues(levels);
    std::ofstream ps(out, std::ios::binary);
    ps << "%!PS\n"
       << img.width << " 72 mul 600 div " << img.height << " 72 mul 600 div scale\n"
       << img.width << " " << img.height << " 8 [" << img.width << " 0 0 " << img.height << " neg 0 " << img.height
       << "] currentfile false 4 colorimage\n";
    for (double ink : img.ink) {
        const auto v = static_cast<char>(std::lround(ink * 255.0 * (levels - 1) / (n - 1)));
        for (int c = 0; c < 4; ++c) ps.put(v);
    }
    ps << "\nshowpage\n";
    std::cout << img.width << " " << img.height << "\n";
    return ps ? 0 : 1;
}

void writePng(const std::string& path, const std::vector<uint8_t>& gray, uint32_t width, uint32_t height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&png, path.c_str(), 0, gray.data(), 0, nullptr)) {
        std::cerr << path << ": " << png.message << "\n";
        std::exit(1);
    }
}

// Rows of tiles: textbook Floyd-Steinberg above, ours below, each tile's
// levels shown as gray (black = full ink), magnified `zoom` times.
void writeComparison(const std::string& path, const std::vector<Image>& tiles, int levels, int zoom) {
    constexpr uint32_t kGap = 6;
    uint32_t width = kGap, height = 0;
    for (const Image& t : tiles) {
        width += t.width * static_cast<uint32_t>(zoom) + kGap;
        height = std::max(height, t.height * static_cast<uint32_t>(zoom));
    }
    const uint32_t total = 2 * height + 3 * kGap;
    std::vector<uint8_t> canvas(std::size_t{width} * total, 200);
    uint32_t left = kGap;
    for (const Image& t : tiles) {
        for (int row = 0; row < 2; ++row) {
            const auto planes = row == 0 ? std::vector<std::vector<double>>(
                                               4, measure::textbookFloydSteinberg(t.ink, t.width, t.height, levels))
                                         : ours(t, levels, 1.0);
            const uint32_t top = kGap + static_cast<uint32_t>(row) * (height + kGap);
            for (uint32_t y = 0; y < t.height * static_cast<uint32_t>(zoom); ++y) {
                for (uint32_t x = 0; x < t.width * static_cast<uint32_t>(zoom); ++x) {
                    const double ink = planes[3][std::size_t{y / static_cast<uint32_t>(zoom)} * t.width +
                                                 x / static_cast<uint32_t>(zoom)];
                    canvas[std::size_t{top + y} * width + left + x] =
                        static_cast<uint8_t>(std::lround(255 * (1 - ink)));
                }
            }
        }
        left += t.width * static_cast<uint32_t>(zoom) + kGap;
    }
    writePng(path, canvas, width, total);
    std::cout << "wrote " << path << "\n";
}

Image flat(double ink, uint32_t size) {
    Image img;
    img.width = img.height = size;
    img.ink.assign(std::size_t{size} * size, std::lround(ink * 255) / 255.0);
    return img;
}

Image ramp(double from, double to, uint32_t width, uint32_t height) {
    Image img;
    img.width = width;
    img.height = height;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            img.ink.push_back(std::lround((from + (to - from) * x / (width - 1)) * 255) / 255.0);
    }
    return img;
}

Image crop(const Image& img, uint32_t x0, uint32_t y0, uint32_t size) {
    Image c;
    c.width = c.height = size;
    for (uint32_t y = y0; y < y0 + size; ++y) {
        for (uint32_t x = x0; x < x0 + size; ++x) {
            c.ink.push_back(x < img.width && y < img.height ? img.ink[std::size_t{y} * img.width + x] : 0.0);
        }
    }
    return c;
}

// The print modes' input planes, as the halftoner sees them.
struct Mode {
    const char* name;
    std::vector<PlaneTarget> planes;
};

const std::vector<Mode>& modes() {
    static const std::vector<Mode> list{
        {"K1", {{'K', 2}}},
        {"K2", {{'K', 3}}},
        {"K4", {{'K', 4}}},
        {"CMYK1", {{'C', 2}, {'M', 2}, {'Y', 2}, {'K', 2}}},
        {"CMYK2", {{'C', 3}, {'M', 3}, {'Y', 2}, {'K', 3}}},
        {"CMYK4", {{'C', 6}, {'M', 6}, {'Y', 4}, {'K', 4}}},
        {"CMYK-k2", {{'C', 3}, {'M', 3}, {'Y', 2}, {'K', 3}, {'k', 3}}},
        {"Photo8", {{'C', 8}, {'M', 8}, {'Y', 8}, {'k', 5}}},
    };
    return list;
}

// The ink each plane of a mode is asked for when every CMYK channel is
// `ink` (K and k share the black: k up to a half, then K).
double planeInk(const Mode& mode, std::size_t p, double ink) {
    const bool both = mode.planes.size() == 5;
    if (both && mode.planes[p].ink == 'k') return std::min(ink, 0.5);
    if (both && mode.planes[p].ink == 'K') return std::max(0.0, (ink - 0.5) * 2);
    return ink;
}

// What level l of a plane inks: the eight-plane densities in Photo8, else
// l / (levels - 1).
std::vector<double> levelInk(const Mode& mode, std::size_t p) {
    const int levels = mode.planes[p].levels;
    std::vector<double> d;
    for (int l = 0; l < levels; ++l) {
        d.push_back(mode.planes.size() == 4 && levels >= 5 && mode.planes[0].levels == 8
                        ? eightPlaneDensity(mode.planes[p].ink, l)
                        : static_cast<double>(l) / (levels - 1));
    }
    return d;
}

// Ours on a mode, every CMYK channel given the image's ink: each plane's
// ink per pixel.
std::vector<std::vector<double>> oursOnMode(const Image& img, const Mode& mode, double modulation = 1.0) {
    Options options;
    options.inkLimit = 5.0;
    options.modulation = modulation;
    std::string error;
    auto halftoner = Halftoner::create({Space::CMYK, 8, img.width}, mode.planes, options, error);
    if (!halftoner) {
        std::cerr << error << "\n";
        std::exit(1);
    }
    const std::size_t n = mode.planes.size();
    std::vector<std::vector<double>> ink(n);
    for (std::size_t p = 0; p < n; ++p) ink[p] = levelInk(mode, p);
    std::vector<std::vector<double>> result(n, std::vector<double>(img.ink.size()));
    std::vector<uint8_t> line(std::size_t{img.width} * 4);
    std::vector<std::vector<uint8_t>> out(n, std::vector<uint8_t>(img.width));
    std::vector<uint8_t*> pointers;
    for (auto& o : out) pointers.push_back(o.data());
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t v = sample8(img.ink[std::size_t{y} * img.width + x]);
            // A black-only mode is given the ink on K alone.
            std::fill_n(line.begin() + std::ptrdiff_t{x} * 4, 4, n == 1 ? 0 : v);
            line[std::size_t{x} * 4 + 3] = v;
        }
        halftoner->processLine(line.data(), pointers);
        for (std::size_t p = 0; p < n; ++p) {
            for (uint32_t x = 0; x < img.width; ++x) result[p][std::size_t{y} * img.width + x] = ink[p][out[p][x]];
        }
    }
    return result;
}

// The contone each plane of the mode was asked for.
std::vector<double> planeTarget(const Image& img, const Mode& mode, std::size_t p) {
    std::vector<double> t(img.ink.size());
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = planeInk(mode, p, img.ink[i]);
    return t;
}

// Blurred RMS error of ours and of textbook Floyd-Steinberg on every mode,
// summed over the pictures (each error the mean over the mode's planes).
int modeErrors(const std::vector<std::string>& pictures) {
    std::vector<double> oursSum(modes().size()), fsSum(modes().size());
    for (const std::string& path : pictures) {
        const Image img = readPicture(path, 2);
        for (std::size_t m = 0; m < modes().size(); ++m) {
            const Mode& mode = modes()[m];
            const auto planes = oursOnMode(img, mode);
            double o = 0, f = 0;
            for (std::size_t p = 0; p < planes.size(); ++p) {
                const std::vector<double> target = planeTarget(img, mode, p);
                const std::vector<double> blurred = eyeBlur(target, img.width, img.height);
                o += measure::blurredRmsError(planes[p], blurred, img.width, img.height);
                const auto fs = measure::textbookFloydSteinberg(target, img.width, img.height, mode.planes[p].levels,
                                                                levelInk(mode, p));
                f += measure::blurredRmsError(fs, blurred, img.width, img.height);
            }
            oursSum[m] += o / static_cast<double>(planes.size());
            fsSum[m] += f / static_cast<double>(planes.size());
        }
    }
    int status = 0;
    for (std::size_t m = 0; m < modes().size(); ++m) {
        const double ratio = oursSum[m] / fsSum[m];
        std::printf("blurred RMS  %-8s ours %.5f  textbook FS %.5f  ours/FS %.3f  (target <= 1.00, stretch 0.90)\n",
                    modes()[m].name, oursSum[m] / static_cast<double>(pictures.size()),
                    fsSum[m] / static_cast<double>(pictures.size()), ratio);
        if (ratio > 1.0) status = 2;
    }
    return status;
}

const double kFlatTones[] = {0.01, 0.02, 0.05, 0.10, 0.25, 0.50, 0.75, 0.90, 0.98, 0.99};

// The largest shift correlation (8 .. 512 px, sideways and down) of any
// plane of every mode's flat patches, ours and textbook Floyd-Steinberg.
int patterns(uint32_t size, const std::string& only) {
    int status = 0;
    for (const Mode& mode : modes()) {
        if (!only.empty() && only != mode.name) continue;
        std::printf("pattern      %-8s", mode.name);
        double worstOurs = 0, worstFs = 0;
        for (double tone : kFlatTones) {
            const Image patch = flat(tone, size);
            const auto planes = oursOnMode(patch, mode);
            double o = 0, f = 0;
            int where = 0;
            for (std::size_t p = 0; p < planes.size(); ++p) {
                int at = 0;
                const double r = measure::largestShiftCorrelation(planes[p], size, size, 8, 512, 16, &at);
                if (r > o) {
                    o = r;
                    where = at;
                }
                if (p == 0) {
                    const auto fs = measure::textbookFloydSteinberg(planeTarget(patch, mode, p), size, size,
                                                                    mode.planes[p].levels, levelInk(mode, p));
                    f = measure::largestShiftCorrelation(fs, size, size, 8, 512);
                }
            }
            std::printf(" %g%%:%.3f@%d", tone * 100, o, where);
            worstOurs = std::max(worstOurs, o);
            worstFs = std::max(worstFs, f);
        }
        std::printf("  worst %.3f (textbook FS %.3f; target <= 0.05)\n", worstOurs, worstFs);
        if (worstOurs > 0.05) status = 2;
    }
    return status;
}

// The column of a flat patch farthest from the patch's mean coverage, on
// every mode and tone, as a fraction of the mean. A column's coverage is
// read over enough rows that the spread its own count of dots gives (a
// column of a 1 % patch holds 0.01 dots a row) stays at 2 % of the mean:
// the rows are taken from each plane's spread of ink per pixel, measured
// on the first `minRows`, as (spread / mean / 0.02)^2, at most 2^20.
// What strays then is the halftoner's, not the sample's.
int edges(uint32_t width, uint32_t minRows, const std::string& only) {
    constexpr double kSampleSpread = 0.02;
    constexpr uint64_t kMostRows = uint64_t{1} << 20;
    int status = 0;
    for (const Mode& mode : modes()) {
        if (!only.empty() && only != mode.name) continue;
        std::printf("edge columns %-8s", mode.name);
        double worst = 0;
        uint64_t fewest = kMostRows, most = 0;
        const std::size_t n = mode.planes.size();
        std::vector<std::vector<double>> ink(n);
        for (std::size_t p = 0; p < n; ++p) ink[p] = levelInk(mode, p);
        for (double tone : kFlatTones) {
            Options options;
            options.inkLimit = 5.0;
            std::string error;
            auto halftoner = Halftoner::create({Space::CMYK, 8, width}, mode.planes, options, error);
            if (!halftoner) {
                std::cerr << error << "\n";
                std::exit(1);
            }
            const uint8_t v = sample8(tone);
            std::vector<uint8_t> line(std::size_t{width} * 4, n == 1 ? 0 : v);
            for (uint32_t x = 0; x < width; ++x) line[std::size_t{x} * 4 + 3] = v;
            std::vector<std::vector<uint8_t>> out(n, std::vector<uint8_t>(width));
            std::vector<uint8_t*> pointers;
            for (auto& o : out) pointers.push_back(o.data());
            std::vector<std::vector<double>> columns(n, std::vector<double>(width, 0.0));
            std::vector<double> squares(n, 0.0);
            uint64_t rows = minRows;
            for (uint64_t y = 0; y < rows; ++y) {
                halftoner->processLine(line.data(), pointers);
                for (std::size_t p = 0; p < n; ++p) {
                    for (uint32_t x = 0; x < width; ++x) {
                        const double d = ink[p][out[p][x]];
                        columns[p][x] += d;
                        squares[p] += d * d;
                    }
                }
                if (y + 1 != minRows) continue;
                // The rows each plane's spread asks for.
                for (std::size_t p = 0; p < n; ++p) {
                    if (planeInk(mode, p, tone) < 0.005) continue;
                    double sum = 0;
                    for (double c : columns[p]) sum += c;
                    const double pixels = static_cast<double>(width) * static_cast<double>(minRows);
                    const double mean = sum / pixels;
                    const double spread = std::sqrt(std::max(0.0, squares[p] / pixels - mean * mean));
                    const double wanted = std::ceil(std::pow(spread / mean / kSampleSpread, 2));
                    rows = std::max<uint64_t>(rows, std::min<double>(static_cast<double>(kMostRows), wanted));
                }
            }
            double s = 0;
            uint32_t where = 0;
            for (std::size_t p = 0; p < n; ++p) {
                // A plane the tone leaves bare has no coverage to keep.
                if (planeInk(mode, p, tone) < 0.005) continue;
                double mean = 0;
                for (double c : columns[p]) mean += c / width;
                for (uint32_t x = 0; x < width; ++x) {
                    const double stray = std::abs(columns[p][x] - mean) / mean;
                    if (stray > s) {
                        s = stray;
                        where = x;
                    }
                }
            }
            // Where: the column.
            std::printf(" %g%%:%.3f@%u", tone * 100, s, where);
            worst = std::max(worst, s);
            fewest = std::min(fewest, rows);
            most = std::max(most, rows);
        }
        std::printf("  worst %.3f (target <= 0.10; %llu .. %llu rows)\n", worst,
                    static_cast<unsigned long long>(fewest), static_cast<unsigned long long>(most));
        if (worst > 0.10) status = 2;
    }
    return status;
}

// The colour chart: 24 colours of a common checker chart and 24 light
// colours, pastels and skin tones; `light` marks the ones that must print
// without black.
struct ChartPatch {
    const char* name;
    uint8_t r, g, b;
    bool light;
};

const std::vector<ChartPatch>& chart() {
    static const std::vector<ChartPatch> patches{
        {"dark skin", 115, 82, 68, false},     {"light skin", 194, 150, 130, true},
        {"blue sky", 98, 122, 157, false},     {"foliage", 87, 108, 67, false},
        {"blue flower", 133, 128, 177, false}, {"bluish green", 103, 189, 170, false},
        {"orange", 214, 126, 44, false},       {"purplish blue", 80, 91, 166, false},
        {"moderate red", 193, 90, 99, false},  {"purple", 94, 60, 108, false},
        {"yellow green", 157, 188, 64, false}, {"orange yellow", 224, 163, 46, false},
        {"blue", 56, 61, 150, false},          {"green", 70, 148, 73, false},
        {"red", 175, 54, 60, false},           {"yellow", 231, 199, 31, false},
        {"magenta", 187, 86, 149, false},      {"cyan", 8, 133, 161, false},
        {"white", 243, 243, 242, true},        {"neutral 8", 200, 200, 200, true},
        {"neutral 6.5", 160, 160, 160, false}, {"neutral 5", 122, 122, 121, false},
        {"neutral 3.5", 85, 85, 85, false},    {"black", 52, 52, 52, false},
        {"skin 1", 255, 224, 189, true},       {"skin 2", 234, 192, 134, true},
        {"skin 3", 241, 194, 125, true},       {"skin 4", 224, 172, 105, true},
        {"skin 5", 198, 134, 66, true},        {"skin 6", 255, 219, 172, true},
        {"skin 7", 232, 190, 172, true},       {"skin 8", 210, 161, 140, true},
        {"pink", 240, 220, 240, true},         {"rose", 250, 218, 221, true},
        {"peach", 255, 218, 185, true},        {"apricot", 251, 206, 177, true},
        {"lavender", 230, 230, 250, true},     {"lilac", 220, 208, 255, true},
        {"baby blue", 204, 229, 255, true},    {"powder blue", 176, 224, 230, true},
        {"mint", 189, 252, 201, true},         {"pale green", 200, 240, 200, true},
        {"lemon", 255, 250, 205, true},        {"cream", 255, 253, 208, true},
        {"sand", 240, 220, 180, true},         {"pale grey", 225, 225, 225, true},
        {"mist", 215, 225, 235, true},         {"blush", 245, 200, 200, true},
    };
    return patches;
}

// Ink per plane of a flat RGB patch.
std::vector<std::vector<double>> rgbPatch(const ChartPatch& c, const std::vector<PlaneTarget>& planes, uint32_t size) {
    std::string error;
    auto halftoner = Halftoner::create({Space::RGB, 8, size}, planes, {}, error);
    if (!halftoner) {
        std::cerr << error << "\n";
        std::exit(1);
    }
    std::vector<uint8_t> line(std::size_t{size} * 3);
    for (uint32_t x = 0; x < size; ++x) {
        line[x * 3] = c.r;
        line[x * 3 + 1] = c.g;
        line[x * 3 + 2] = c.b;
    }
    std::vector<std::vector<double>> result(planes.size(), std::vector<double>(std::size_t{size} * size));
    std::vector<std::vector<uint8_t>> out(planes.size(), std::vector<uint8_t>(size));
    std::vector<uint8_t*> pointers;
    for (auto& o : out) pointers.push_back(o.data());
    for (uint32_t y = 0; y < size; ++y) {
        halftoner->processLine(line.data(), pointers);
        for (std::size_t p = 0; p < planes.size(); ++p) {
            for (uint32_t x = 0; x < size; ++x) {
                result[p][std::size_t{y} * size + x] = out[p][x] / static_cast<double>(planes[p].levels - 1);
            }
        }
    }
    return result;
}

// Luminance of a print in the renderer's model (C takes red light, M
// green, Y blue, K and k all), per pixel.
std::vector<double> luminance(const std::vector<std::vector<double>>& planes, const std::vector<PlaneTarget>& targets) {
    std::vector<double> lum(planes[0].size());
    for (std::size_t i = 0; i < lum.size(); ++i) {
        double rgb[3] = {1, 1, 1};
        for (std::size_t p = 0; p < planes.size(); ++p) {
            const char ink = targets[p].ink;
            for (int c = 0; c < 3; ++c) {
                if (ink == 'K' || ink == 'k' || ink == "CMY"[c]) rgb[c] *= 1 - planes[p][i];
            }
        }
        lum[i] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    }
    return lum;
}

// Grain: the spread of the blurred luminance.
double grain(const std::vector<double>& lum, uint32_t size) {
    const std::vector<double> b = eyeBlur(lum, size, size);
    double mean = 0, sq = 0;
    for (double v : b) mean += v;
    mean /= static_cast<double>(b.size());
    for (double v : b) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / static_cast<double>(b.size()));
}

// Black in light colours, their grain against the same colour in C, M and
// Y only, and the grey ramp where black enters.
int chartRows() {
    constexpr uint32_t kSize = 256;
    int status = 0;
    for (int levels : {2, 3}) {
        const std::vector<PlaneTarget> cmyk{{'C', levels}, {'M', levels}, {'Y', levels}, {'K', levels}};
        const std::vector<PlaneTarget> cmy{{'C', levels}, {'M', levels}, {'Y', levels}};
        double worst = 0, mostBlack = 0;
        const char* worstName = "";
        for (const ChartPatch& c : chart()) {
            if (!c.light) continue;
            const auto with = rgbPatch(c, cmyk, kSize);
            const auto without = rgbPatch(c, cmy, kSize);
            double black = 0;
            for (double v : with[3]) black += v;
            mostBlack = std::max(mostBlack, black / static_cast<double>(with[3].size()));
            const double ratio = grain(luminance(with, cmyk), kSize) / grain(luminance(without, cmy), kSize);
            if (ratio > worst) {
                worst = ratio;
                worstName = c.name;
            }
        }
        std::printf(
            "light colours %d levels: most K %.4f (target 0), grain / CMY-only grain at most %.3f (%s; target "
            "<= 1.10)\n",
            levels, mostBlack, worst, worstName);
        if (worst > 1.1 || mostBlack > 0) status = 2;
    }
    // The neutral ramp on C M Y K (4 levels): C, M and Y alike, darkness
    // monotone, and the largest step between neighbouring greys.
    const std::vector<PlaneTarget> cmyk{{'C', 4}, {'M', 4}, {'Y', 4}, {'K', 4}};
    double last = -1, worstStep = 0, worstCast = 0, worstFall = 0;
    for (int v = 255; v >= 0; v -= 3) {
        const auto g = static_cast<uint8_t>(v);
        const auto planes = rgbPatch({"grey", g, g, g, false}, cmyk, 64);
        double mean[4] = {};
        for (std::size_t p = 0; p < 4; ++p) {
            for (double x : planes[p]) mean[p] += x / static_cast<double>(planes[p].size());
        }
        worstCast = std::max({worstCast, std::abs(mean[0] - mean[1]), std::abs(mean[0] - mean[2])});
        const double dark = 1 - (1 - mean[3]) * (1 - mean[0]);
        if (last >= 0) {
            worstStep = std::max(worstStep, dark - last);
            worstFall = std::max(worstFall, last - dark);
        }
        last = dark;
    }
    std::printf(
        "grey ramp: largest step %.4f for a step of 3/255 = %.4f, largest fall %.4f, C/M/Y apart at most %.4f "
        "(targets: no fall, no visible step, neutral)\n",
        worstStep, 3 / 255.0, worstFall, worstCast);
    return status;
}

// The eight-plane configuration: an RGB grey ramp printed and drawn as
// `inkband render` draws it (the density table), against linear.
int eightPlaneRamp() {
    const std::vector<PlaneTarget> planes{{'C', 8}, {'M', 8}, {'Y', 8}, {'k', 5}};
    double worst = 0, black = 0;
    for (int v = 0; v <= 255; v += 5) {
        const auto g = static_cast<uint8_t>(255 - v);
        std::string error;
        auto halftoner = Halftoner::create({Space::RGB, 8, 128}, planes, {}, error);
        std::vector<uint8_t> line(128 * 3, g);
        std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(128));
        std::vector<uint8_t*> pointers{out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        double light = 0;
        for (int y = 0; y < 128; ++y) {
            halftoner->processLine(line.data(), pointers);
            for (int x = 0; x < 128; ++x) {
                double rgb[3] = {1, 1, 1};
                for (std::size_t p = 0; p < 4; ++p) {
                    const double d = eightPlaneDensity(planes[p].ink, out[p][static_cast<std::size_t>(x)]);
                    for (int c = 0; c < 3; ++c) {
                        if (p == 3 || static_cast<int>(p) == c) rgb[c] *= 1 - d;
                    }
                }
                light += (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / (128.0 * 128.0);
            }
        }
        worst = std::max(worst, std::abs((1 - light) - v / 255.0));
        if (v == 255) black = 1 - light;
    }
    std::printf("eight-plane ramp as rendered: farthest from linear %.4f (target <= 0.02), black %.4f (target 1)\n",
                worst, black);
    return worst <= 0.02 && black >= 0.999 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "ps") {
        return writePs(readPicture(args[1], std::stoi(args[2])), std::stoi(args[3]), args[4]);
    }
    if (args.size() == 5 && args[0] == "compare") {
        const Image img = readPicture(args[1], std::stoi(args[2]));
        const int levels = std::stoi(args[3]);
        const std::vector<double> target = eyeBlur(img.ink, img.width, img.height);
        const double o = error(ours(img, levels, 1.0), target, img);
        const double fs = measure::blurredRmsError(
            measure::textbookFloydSteinberg(img.ink, img.width, img.height, levels), target, img.width, img.height);
        const double gs = error(ghostscript(args[4], img, levels), target, img);
        std::printf("%u x %u  levels %d  ours %.5f  textbook FS %.5f  Ghostscript %.5f  ours/GS %.3f  FS/GS %.3f\n",
                    img.width, img.height, levels, o, fs, gs, o / gs, fs / gs);
        return o <= 0.2 * gs ? 0 : 2;
    }
    if (args.size() >= 2 && args[0] == "modes") {
        return modeErrors(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args.size() == 1 && args[0] == "chart") return chartRows();
    if (args.size() == 1 && args[0] == "eight") return eightPlaneRamp();
    if ((args.size() == 2 || args.size() == 3) && args[0] == "patterns") {
        return patterns(static_cast<uint32_t>(std::stoul(args[1])), args.size() == 3 ? args[2] : "");
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "edges") {
        return edges(static_cast<uint32_t>(std::stoul(args[1])), static_cast<uint32_t>(std::stoul(args[2])),
                     args.size() == 4 ? args[3] : "");
    }
    if ((args.size() == 2 || args.size() == 7) && args[0] == "crops") {
        const std::string dir = args[1];
        writeComparison(dir + "/flat-1bit.png",
                        {flat(0.02, 96), flat(0.06, 96), flat(0.25, 96), flat(0.33, 96), flat(0.5, 96)}, 2, 2);
        writeComparison(dir + "/flat-3level.png", {flat(0.03, 96), flat(0.26, 96), flat(0.53, 96), flat(0.75, 96)}, 3,
                        2);
        writeComparison(dir + "/highlight-ramp-1bit.png", {ramp(0.0, 0.12, 480, 64)}, 2, 2);
        if (args.size() == 7) {
            const Image img = readPicture(args[2], std::stoi(args[3]));
            writeComparison(
                dir + "/photo-1bit.png",
                {crop(img, static_cast<uint32_t>(std::stoul(args[4])), static_cast<uint32_t>(std::stoul(args[5])),
                      static_cast<uint32_t>(std::stoul(args[6])))},
                2, 2);
        }
        return 0;
    }
    std::cerr << "usage: inkband_halftone_quality ps|compare|crops ... (see the source's head)\n";
    return 1;
}
