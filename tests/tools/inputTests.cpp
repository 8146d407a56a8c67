// The input formats of `inkband print`, read through openDocument: pictures
// written here with libpng, libjpeg and libtiff themselves, documents made
// by Ghostscript from PostScript written here. Pixels, formats and profiles
// come through; pictures land fitted and centred on the paper; documents
// keep their page size; damaged files give one line naming the page; memory
// stays a few lines whatever the page count.

#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <jpeglib.h>
#include <cstdio>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/squaresPdf.h"
#include "document.h"
#include "readers.h"

namespace fs = std::filesystem;
using inkband::tool::Geometry;
using inkband::tool::Meaning;
using inkband::tool::PageFormat;
using inkband::tool::PageSource;

namespace {

using Bytes = std::vector<uint8_t>;
// A pixel's samples (8- or 16-bit values) at x, y.
using Paint = std::function<std::vector<unsigned>(uint32_t x, uint32_t y)>;

// A fresh folder for the running test (ctest runs each test in a process of its own).
fs::path workDir() {
    // The running test's name is the folder's name, so tests do not share files. Whatever an
    // earlier run left is removed first, as a stale picture could otherwise be read in place of
    // one that failed to be written. Removing a folder that does not exist is no error, and
    // create_directories makes the parents too.
    const fs::path d =
        fs::path(INKBAND_INPUT_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A file that is missing or cannot be opened comes back as empty bytes, without an error. Callers
// that depend on the content have to check for that, as the first picture test does with the gray
// profile.
Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete before the next line of the caller opens it. writeText relies on the same.
void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void writeText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string readText(const fs::path& p) {
    const Bytes b = readBytes(p);
    return std::string(b.begin(), b.end());
}

// Profiles Ghostscript ships (libgs-common): "srgb" or "sgray".
Bytes iccProfile(const char* name = "srgb") {
    // An empty result means that the profile is not installed. The writers take empty bytes as
    // "embed no profile", so a missing file would otherwise pass quietly into a picture without
    // one.
    return readBytes(fs::path("/usr/share/color/icc/ghostscript") / (std::string(name) + ".icc"));
}

// ---- Writing pictures with the libraries --------------------------------

void writePng(const fs::path& path, uint32_t w, uint32_t h, int colourType, int depth, const Paint& paint,
              bool interlaced = false, const Bytes& icc = {}, std::vector<png_color> palette = {}) {
    // The picture writers return void because ASSERT_* needs that. A failed assertion leaves the
    // writer alone: the calling test runs on, already marked as failed.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette, profile and resolution have to be set before png_write_info, which writes the
    // chunks that come ahead of the pixels.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!icc.empty()) png_set_iCCP(png, info, "sRGB", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
    png_write_info(png, info);
    // libpng derives the channels from the colour type: 1 for gray and palette, 3 for RGB, 4 with
    // alpha. A Paint may return more values than that and the rest is ignored, so one ramp of five
    // values serves several formats.
    const int channels = png_get_channels(png, info);
    // All rows are held at once because png_write_image makes the passes of an interlaced picture
    // from the whole of it. They start as zeros, which the packed branch below needs, since it
    // only sets bits.
    std::vector<Bytes> rows(h, Bytes(png_get_rowbytes(png, info)));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto s = paint(x, y);
            for (int c = 0; c < channels; ++c) {
                if (depth == 16) {
                    // PNG stores 16-bit samples with the high byte first, whatever the machine.
                    // For channel 2 of pixel 1 in an RGB picture the sample's index is 1 * 3 + 2 =
                    // 5, so its bytes are 10 and 11.
                    rows[y][2 * (x * channels + c)] = static_cast<uint8_t>(s[c] >> 8);
                    rows[y][2 * (x * channels + c) + 1] = static_cast<uint8_t>(s[c]);
                } else if (depth == 8) {
                    rows[y][x * channels + c] = static_cast<uint8_t>(s[c]);
                } else {  // packed, one sample a pixel
                    // The leftmost pixel takes the highest bits of a byte. At depth 2 there are 4
                    // pixels a byte: x = 5 goes to byte 1, shifted left by 8 - 2 * (1 + 1) = 4,
                    // next to x = 4 at shift 6.
                    const int per = 8 / depth;
                    rows[y][x / per] |= static_cast<uint8_t>(s[0] << (8 - depth * (1 + x % per)));
                }
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void writeJpeg(const fs::path& path, uint32_t w, uint32_t h, J_COLOR_SPACE space, int components, const Paint& paint,
               const Bytes& icc = {}, int exifOrientation = 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // through it. The standard one prints the message and exits the process, so the calls below
    // need no checks of their own.
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, f);
    jpeg.image_width = w;
    jpeg.image_height = h;
    // jpeg_set_defaults chooses the stored colour space from in_color_space, so the input has to
    // be described first. It also resets quality and density, so those are set after it; the other
    // way round they would be lost.
    jpeg.input_components = components;
    jpeg.in_color_space = space;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 95, TRUE);
    jpeg.density_unit = 1;
    jpeg.X_density = 150;
    jpeg.Y_density = 150;
    jpeg_start_compress(&jpeg, TRUE);
    // Profile and EXIF go into markers, which libjpeg accepts only after jpeg_start_compress and
    // before the first scanline. Moving them past the loop below would be an error.
    if (!icc.empty()) jpeg_write_icc_profile(&jpeg, icc.data(), static_cast<unsigned>(icc.size()));
    // Orientation 0 writes no EXIF block at all, which differs from orientation 1, where the block
    // is there and says upright. The value has to fit the single byte `o`; the tests pass 1 to 8.
    if (exifOrientation > 0) {
        // An EXIF block, big-endian, of one directory holding the orientation alone.
        const uint8_t o = static_cast<uint8_t>(exifOrientation);
        const Bytes exif = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, o,  0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&jpeg, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    Bytes row(static_cast<size_t>(w) * components);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const auto s = paint(x, y);
            for (int c = 0; c < components; ++c) row[x * components + c] = static_cast<uint8_t>(s[c]);
        }
        // jpeg_write_scanlines takes an array of row pointers; this is an array of one. The row
        // has been taken in when the call returns, so the same buffer serves the next line.
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&jpeg, &r, 1);
    }
    // Finishing writes out what is still buffered and the end marker, so it has to come before the
    // file is closed.
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    std::fclose(f);
}

// One directory of a TIFF. The defaults describe an upright 8-bit gray picture in strips; size and
// paint must be given, as calling an empty Paint throws. The tests fill it with designated
// initialisers, which have to follow the order of declaration, so moving a member breaks them.
struct TiffPage {
    uint32_t w = 0, h = 0;
    uint16_t samples = 1, bits = 8, photometric = PHOTOMETRIC_MINISBLACK;
    uint32_t tile = 0;  // tile side, 0: strips
    uint16_t orientation = 1;
    Paint paint = {};
    Bytes icc = {};
};

void writeTiff(const fs::path& path, const std::vector<TiffPage>& pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // TIFFWriteDirectory at the end of the loop closes a page and starts the next with no tags
    // set, so the whole set of tags is given anew for each page.
    for (const TiffPage& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The two resolutions differ, so exchanged axes show. A picture turned by a quarter has to
        // report 100 dpi across, and a fitted one has pixels twice as wide as high.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (p.orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
        // TIFFSetField takes variable arguments and cannot convert them: the profile's length must
        // be passed as exactly a uint32_t, hence the cast.
        if (!p.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.icc.size()), p.icc.data());
        const size_t bytes = p.bits == 16 ? 2 : 1;
        // Writes n pixels of line y, from column x0 on, to `out`; strips and tiles both use it.
        // Coordinates past the picture are held at its last column and row, so Paint is never
        // asked for a pixel outside. With 20 columns and tiles of 16, the second tile covers
        // columns 16 to 31, and 20 to 31 repeat column 19.
        auto pixelRow = [&](uint32_t y, uint32_t x0, uint32_t n, uint8_t* out) {
            for (uint32_t x = x0; x < x0 + n; ++x) {
                const auto s = p.paint(std::min(x, p.w - 1), std::min(y, p.h - 1));
                for (int c = 0; c < p.samples; ++c) {
                    uint8_t* o = out + ((x - x0) * p.samples + c) * bytes;
                    if (p.bits == 1) {
                        // One bit a pixel, the leftmost in the top bit: the eleventh pixel of a
                        // row sets 0x80 >> 2 = 0x20 in byte 1. Bits are set and never cleared, so
                        // the buffer has to be zero beforehand.
                        if (c == 0 && s[0]) out[(x - x0) / 8] |= static_cast<uint8_t>(0x80 >> ((x - x0) % 8));
                    } else if (bytes == 2) {
                        // libtiff takes 16-bit samples in the machine's own byte order and sees to
                        // the file's order itself, unlike libpng in writePng, which is handed the
                        // high byte first.
                        const uint16_t v = static_cast<uint16_t>(s[c]);
                        std::memcpy(o, &v, 2);
                    } else {
                        *o = static_cast<uint8_t>(s[c]);
                    }
                }
            }
        };
        if (p.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
            // Tiles have their full size at the right and bottom edges too. The buffer is reused
            // without clearing, which works for samples of 8 and 16 bits because pixelRow writes
            // each of their bytes again.
            Bytes tile(static_cast<size_t>(p.tile) * p.tile * p.samples * bytes);
            for (uint32_t ty = 0; ty < p.h; ty += p.tile)
                for (uint32_t tx = 0; tx < p.w; tx += p.tile) {
                    for (uint32_t y = 0; y < p.tile; ++y)
                        pixelRow(ty + y, tx, p.tile, tile.data() + static_cast<size_t>(y) * p.tile * p.samples * bytes);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
                }
        } else {
            // Strips of 4 rows make even the small pictures span several: 9 rows give strips of 4,
            // 4 and 1, so a reader has to cross strips and cope with a short last one.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
            Bytes row(static_cast<size_t>(TIFFScanlineSize(t)));
            for (uint32_t y = 0; y < p.h; ++y) {
                // Needed for bilevel pages: the bits of the line before would otherwise stay set,
                // as pixelRow only adds to them.
                std::fill(row.begin(), row.end(), 0);
                pixelRow(y, 0, p.w, row.data());
                TIFFWriteScanline(t, row.data(), y, 0);
            }
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// ---- Reading through openDocument --------------------------------------

struct Page {
    PageFormat format;
    Bytes samples;  // every line, one after another

    // Returns channel c of the pixel at x, y without checking ranges. In a picture 7 wide with 3
    // channels, x 2, y 1, c 1 is sample (1 * 7 + 2) * 3 + 1 = 28, in 16 bits the bytes 56 and 57.
    // Two-byte samples are taken in the machine's order.
    unsigned at(uint32_t x, uint32_t y, int c) const {
        const size_t i = (static_cast<size_t>(y) * format.width + x) * format.channels + c;
        if (format.bytesPerSample == 1) return samples[i];
        uint16_t v;
        std::memcpy(&v, samples.data() + 2 * i, 2);
        return v;
    }
};

struct Read {
    // False when openDocument returned no source and no error, its way of saying that the format
    // is not one of its own. A file that it knows but cannot open counts as recognised.
    bool recognised = false;
    // Holds pages whose every line was read. A page that fails halfway is left out, so after an
    // error the size is the number of good pages before it.
    std::vector<Page> pages;
    std::string error;  // empty: every page read to the end
};

// The start of the file, at most 1024 bytes, as openDocument expects it from its caller. A shorter
// file gives a shorter head, an empty one an empty head.
Bytes headOf(const fs::path& p) {
    Bytes b = readBytes(p);
    if (b.size() > 1024) b.resize(1024);
    return b;
}

// Without fitting, pictures keep their own pixels and documents their own page size, drawn at the
// resolution in the geometry. Tests that compare single pixels with what they painted depend on
// it.
Geometry pixelForPixel() {
    Geometry g;
    g.fit = Geometry::Fit::None;
    return g;
}

// Reads every page; `keep` false only counts lines (for large documents).
Read readDocument(const fs::path& path, const Geometry& geometry, bool keep = true) {
    Read r;
    const Bytes head = headOf(path);
    auto source = inkband::tool::openDocument(path.string(), head, geometry, r.error);
    r.recognised = source != nullptr || !r.error.empty();
    // No source has two meanings here, told apart by the error: empty for an unknown format,
    // filled for one that could not be opened.
    if (!source) return r;
    PageFormat format;
    // nextPage returns false both after the last page and on a failure; r.error tells which, so
    // callers look at it before they trust the pages.
    while (source->nextPage(format, r.error)) {
        Page page;
        page.format = format;
        // The buffer is sized for each page anew, because the pages of one document can differ in
        // width and in format.
        Bytes line(static_cast<size_t>(format.width) * format.channels * format.bytesPerSample);
        for (uint32_t y = 0; y < format.height; ++y) {
            // The unfinished page is dropped and the pages before it are returned together with
            // the error.
            if (!source->readLine(line, r.error)) return r;
            if (keep) page.samples.insert(page.samples.end(), line.begin(), line.end());
        }
        r.pages.push_back(std::move(page));
    }
    return r;
}

// A hash of every page's format and lines.
uint64_t digest(const fs::path& path, const Geometry& geometry) {
    // Each value is mixed in by xor and then multiplied, so the order counts as well as the
    // values: two exchanged bytes change the result. Resolution, meaning and profile are not part
    // of it. A read error fails the test, though a number is still returned.
    Read r = readDocument(path, geometry);
    EXPECT_EQ(r.error, "");
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (const Page& p : r.pages) {
        mix(p.format.width);
        mix(p.format.height);
        mix(static_cast<uint64_t>(p.format.channels));
        for (uint8_t b : p.samples) mix(b);
    }
    return h;
}

std::vector<unsigned> gray(unsigned v) { return {v}; }

// ---- Pictures, pixel for pixel -----------------------------------------

TEST(InputPictures, EachFormatGivesItsSamplesAndDescription) {
    const fs::path dir = workDir();
    // The profile is compared byte for byte below, so its absence has to stop the test here: empty
    // bytes would embed nothing and the cases that expect a profile would be testing something
    // else.
    const Bytes icc = iccProfile("sgray");
    ASSERT_FALSE(icc.empty()) << "Ghostscript's gray profile is missing (libgs-common)";
    const Paint ramp = [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{(x * 20 + y) % 256, 255 - x * 10, (y * 30) % 256, 17, 200};
    };
    // The values stay within 16 bits for the 7 x 9 pictures that use them: the largest in the last
    // channel is 8 * 7000 = 56000. Both bytes of a sample vary, so exchanged bytes would show.
    const Paint ramp16 = [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{x * 5000 + y, 65535 - x * 1000, y * 7000};
    };
    const Paint halfTransparent = [](uint32_t x, uint32_t) {
        return std::vector<unsigned>{0, 0, 0, x == 0 ? 0u : (x == 1 ? 255u : 128u)};
    };
    const Paint checker = [](uint32_t x, uint32_t y) { return gray((x + y) % 2); };

    writePng(dir / "gray8.png", 7, 5, PNG_COLOR_TYPE_GRAY, 8, ramp, false, icc);
    writePng(dir / "rgb16.png", 7, 5, PNG_COLOR_TYPE_RGB, 16, ramp16);
    writePng(dir / "rgba.png", 3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, halfTransparent);
    writePng(dir / "palette.png", 6, 3, PNG_COLOR_TYPE_PALETTE, 1, checker, false, {},
             {png_color{10, 20, 30}, png_color{200, 100, 50}});
    // Nine by nine reaches beyond one 8 x 8 cell of the interlace pattern, so the passes have to
    // be put together across cells.
    writePng(dir / "interlaced.png", 9, 9, PNG_COLOR_TYPE_RGB, 8, ramp, true);
    writePng(dir / "gray2.png", 6, 2, PNG_COLOR_TYPE_GRAY, 2, [](uint32_t x, uint32_t) { return gray(x % 4); });
    writeTiff(dir / "gray8.tif", {{.w = 7, .h = 9, .paint = ramp, .icc = icc}});
    writeTiff(dir / "white0.tif", {{.w = 7, .h = 9, .photometric = PHOTOMETRIC_MINISWHITE, .paint = ramp}});
    writeTiff(dir / "rgb16.tif",
              {{.w = 7, .h = 9, .samples = 3, .bits = 16, .photometric = PHOTOMETRIC_RGB, .paint = ramp16}});
    writeTiff(dir / "cmyk.tif", {{.w = 7, .h = 9, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .paint = ramp}});
    writeTiff(dir / "bilevel.tif",
              {{.w = 11, .h = 3, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE, .paint = checker}});
    writeTiff(dir / "tiled.tif",
              {{.w = 20, .h = 40, .samples = 3, .photometric = PHOTOMETRIC_RGB, .tile = 16, .paint = ramp}});

    // What a file should come out as. Samples are compared after the reader has converted them, so
    // `expect` speaks of the page's channels, not of those stored: a palette picture has 3 and the
    // one with alpha loses its fourth.
    struct Case {
        const char* file;
        int channels;
        Meaning meaning;
        int bytes;
        bool hasIcc;
        double xdpi, ydpi;
        // The expected samples at x, y.
        std::function<std::vector<unsigned>(uint32_t, uint32_t)> expect;
    };
    // Cuts a Paint's values down to the channels of the file. The Paint is captured by value,
    // since the returned function lives on in the table after this call has ended.
    const auto first = [](const Paint& p, int n) {
        return [p, n](uint32_t x, uint32_t y) {
            auto s = p(x, y);
            s.resize(static_cast<size_t>(n));
            return s;
        };
    };
    // The file stores whole pixels per metre, so 300 dpi comes back as 11811 * 0.0254 = 299.9994.
    const double png300 = 11811 * 0.0254;
    // Where the expected numbers come from: alpha 128 over white leaves 255 - 128 = 127; two-bit
    // gray is spread over 0 to 255 in steps of 85, so 3 becomes 255; MINISWHITE pictures are
    // turned round, so a stored 0 is 255. CMYK keeps its stored values and is marked as Ink
    // instead.
    const Case cases[] = {
        {"gray8.png", 1, Meaning::Light, 1, true, png300, png300, first(ramp, 1)},
        {"rgb16.png", 3, Meaning::Light, 2, false, png300, png300, first(ramp16, 3)},
        // Alpha laid on white: transparent is white, opaque black stays, half is mid gray.
        {"rgba.png", 3, Meaning::Light, 1, false, png300, png300,
         [](uint32_t x, uint32_t) { return std::vector<unsigned>(3, x == 0 ? 255u : (x == 1 ? 0u : 127u)); }},
        {"palette.png", 3, Meaning::Light, 1, false, png300, png300,
         [](uint32_t x, uint32_t y) {
             return (x + y) % 2 ? std::vector<unsigned>{200, 100, 50} : std::vector<unsigned>{10, 20, 30};
         }},
        {"interlaced.png", 3, Meaning::Light, 1, false, png300, png300, first(ramp, 3)},
        {"gray2.png", 1, Meaning::Light, 1, false, png300, png300,
         [](uint32_t x, uint32_t) { return gray((x % 4) * 85); }},
        {"gray8.tif", 1, Meaning::Light, 1, true, 200, 100, first(ramp, 1)},
        {"white0.tif", 1, Meaning::Light, 1, false, 200, 100,
         [&](uint32_t x, uint32_t y) { return gray(255 - ramp(x, y)[0]); }},
        {"rgb16.tif", 3, Meaning::Light, 2, false, 200, 100, first(ramp16, 3)},
        {"cmyk.tif", 4, Meaning::Ink, 1, false, 200, 100, first(ramp, 4)},
        {"bilevel.tif", 1, Meaning::Light, 1, false, 200, 100,
         [](uint32_t x, uint32_t y) { return gray((x + y) % 2 ? 0 : 255); }},
        {"tiled.tif", 3, Meaning::Light, 1, false, 200, 100, first(ramp, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Read r = readDocument(dir / c.file, pixelForPixel());
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.pages.size(), 1u);
        const Page& p = r.pages[0];
        EXPECT_EQ(p.format.channels, c.channels);
        EXPECT_EQ(p.format.meaning, c.meaning);
        EXPECT_EQ(p.format.bytesPerSample, c.bytes);
        EXPECT_EQ(p.format.maxval, c.bytes == 2 ? 65535u : 255u);
        EXPECT_NEAR(p.format.xdpi, c.xdpi, 0.01);
        EXPECT_NEAR(p.format.ydpi, c.ydpi, 0.01);
        EXPECT_EQ(p.format.iccProfile, c.hasIcc ? icc : Bytes{});
        for (uint32_t y = 0; y < p.format.height; ++y)
            for (uint32_t x = 0; x < p.format.width; ++x) {
                // One level of difference is allowed for rounding. ASSERT stops at the first wrong
                // pixel rather than reporting every one of the picture.
                const auto want = c.expect(x, y);
                for (int ch = 0; ch < c.channels; ++ch)
                    ASSERT_NEAR(p.at(x, y, ch), want[ch], 1) << "x " << x << " y " << y << " channel " << ch;
            }
    }
}

TEST(InputPictures, JpegGrayRgbAndAdobeCmyk) {
    const fs::path dir = workDir();
    const Bytes icc = iccProfile();
    // Flat blocks survive the compression within a few levels.
    const Paint blocks = [](uint32_t x, uint32_t y) {
        // The edges lie at 16, where the 16 x 16 units end that libjpeg uses by default when it
        // halves the colour's resolution. Each unit is therefore flat. K repeats the first value,
        // so the fourth channel has its own step to check.
        const unsigned v = x < 16 ? 40 : 210;
        return std::vector<unsigned>{v, y < 16 ? 60u : 180u, 120, v};
    };
    writeJpeg(dir / "gray.jpg", 32, 32, JCS_GRAYSCALE, 1, blocks);
    writeJpeg(dir / "rgb.jpg", 32, 32, JCS_RGB, 3, blocks, icc);
    // libjpeg writes CMYK with an Adobe marker, as Adobe's programs store it: inverted.
    const Paint inverted = [&](uint32_t x, uint32_t y) {
        // Stores the complement of each sample, while the check below compares with the plain
        // `blocks`. The CMYK case passes only if the reader turns the values back: 40 is stored as
        // 215 and has to come out near 40.
        auto s = blocks(x, y);
        for (auto& v : s) v = 255 - v;
        return s;
    };
    writeJpeg(dir / "cmyk.jpg", 32, 32, JCS_CMYK, 4, inverted);
    struct Case {
        const char* file;
        int channels;
        Meaning meaning;
        bool hasIcc;
    };
    for (const Case& c : {Case{"gray.jpg", 1, Meaning::Light, false}, Case{"rgb.jpg", 3, Meaning::Light, true},
                          Case{"cmyk.jpg", 4, Meaning::Ink, false}}) {
        SCOPED_TRACE(c.file);
        const Read r = readDocument(dir / c.file, pixelForPixel());
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.pages.size(), 1u);
        const Page& p = r.pages[0];
        EXPECT_EQ(p.format.width, 32u);
        EXPECT_EQ(p.format.channels, c.channels);
        EXPECT_EQ(p.format.meaning, c.meaning);
        // CMYK JPEGs have no JFIF marker, the resolution's place.
        EXPECT_EQ(p.format.xdpi, c.channels == 4 ? 0 : 150);
        EXPECT_EQ(p.format.iccProfile, c.hasIcc ? icc : Bytes{});
        // One pixel from each quarter, away from the edges at 16, where the smoothing of the
        // colour channels can mix neighbours.
        for (auto [x, y] : {std::pair{4u, 4u}, {28u, 4u}, {4u, 28u}, {28u, 28u}})
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_NEAR(p.at(x, y, ch), blocks(x, y)[ch], 4) << x << "," << y << " channel " << ch;
    }
}

TEST(InputPictures, EveryTiffDirectoryIsAPage) {
    const fs::path dir = workDir();
    std::vector<TiffPage> pages;
    // Each page has its own width (5, 6, 7) and its own gray (0, 50, 100), so a page that is
    // repeated, skipped or out of order is noticed.
    for (unsigned i = 0; i < 3; ++i)
        pages.push_back({.w = 5 + i, .h = 4, .paint = [i](uint32_t, uint32_t) { return gray(50 * i); }});
    writeTiff(dir / "three.tif", pages);
    const Read r = readDocument(dir / "three.tif", pixelForPixel());
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.pages.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(r.pages[i].format.width, 5 + i);
        EXPECT_EQ(r.pages[i].at(2, 2, 0), 50 * i);
    }
}

// ---- Fitting onto the paper ---------------------------------------------

// The picture as it is meant to be seen: 24 x 16 pixels, six cells of 8 x 8,
// each its own gray (cells line up with JPEG's blocks, so JPEG keeps them).
unsigned uprightPixel(uint32_t row, uint32_t column) { return 20 + 30 * ((row / 8) * 3 + column / 8); }

// What a file of orientation `o` stores at row r, column c: its first row is
// the picture's top (1-2), bottom (3-4), left side (5, 8) or right side
// (6-7); its first column the left (1, 4), right (2-3), top (5-6) or bottom
// (7-8).
unsigned storedPixel(int o, uint32_t r, uint32_t c) {
    // The size of the upright picture, whatever the orientation. For 5 to 8 the stored picture is
    // 16 wide and 24 high, so r runs to 23 and c to 15. Example: orientation 6 at r 0, c 0 gives
    // uprightPixel(0, 23), the top right cell, 20 + 30 * 2 = 80.
    const uint32_t w = 24, h = 16;
    switch (o) {
        case 1: return uprightPixel(r, c);
        case 2: return uprightPixel(r, w - 1 - c);
        case 3: return uprightPixel(h - 1 - r, w - 1 - c);
        case 4: return uprightPixel(h - 1 - r, c);
        case 5: return uprightPixel(c, r);
        case 6: return uprightPixel(c, w - 1 - r);
        case 7: return uprightPixel(h - 1 - c, w - 1 - r);
        default: return uprightPixel(h - 1 - c, r);
    }
}

TEST(InputPictures, EveryOrientationShowsAsViewersShowIt) {
    const fs::path dir = workDir();
    for (int o = 1; o <= 8; ++o) {
        // Orientations from 5 on exchange the sides, so the stored picture is 16 x 24. All of them
        // have to come out as 24 x 16.
        const uint32_t w = o >= 5 ? 16 : 24, h = o >= 5 ? 24 : 16;
        // Paint is asked with x first, storedPixel takes the row first, hence the exchanged
        // arguments.
        const Paint gray = [o](uint32_t x, uint32_t y) { return std::vector<unsigned>{storedPixel(o, y, x)}; };
        const Paint rgb = [o](uint32_t x, uint32_t y) {
            const unsigned v = storedPixel(o, y, x);
            return std::vector<unsigned>{v, v, v};
        };
        const std::string n = std::to_string(o);
        writeTiff(dir / ("strips" + n + ".tif"),
                  {{.w = w, .h = h, .orientation = static_cast<uint16_t>(o), .paint = gray}});
        // Tiles go through libtiff's RGBA reader.
        writeTiff(dir / ("tiles" + n + ".tif"), {{.w = w,
                                                  .h = h,
                                                  .samples = 3,
                                                  .photometric = PHOTOMETRIC_RGB,
                                                  .tile = 16,
                                                  .orientation = static_cast<uint16_t>(o),
                                                  .paint = rgb}});
        writeJpeg(dir / ("exif" + n + ".jpg"), w, h, JCS_GRAYSCALE, 1, gray, {}, o);
        for (const std::string& file : {"strips" + n + ".tif", "tiles" + n + ".tif", "exif" + n + ".jpg"}) {
            SCOPED_TRACE(file);
            const Read r = readDocument(dir / file, pixelForPixel());
            ASSERT_EQ(r.error, "");
            ASSERT_EQ(r.pages.size(), 1u);
            const Page& p = r.pages[0];
            ASSERT_EQ(p.format.width, 24u);
            ASSERT_EQ(p.format.height, 16u);
            // The reader has turned the pixels already, so the format has to say upright;
            // otherwise a later step would turn the page a second time.
            EXPECT_EQ(p.format.orientation, 1);
            // Pixels are counted instead of checked one by one, which gives one message a file.
            // JPEG moves a gray by a few levels, and neighbouring cells are at least 30 apart, so
            // a tolerance of 3 cannot hide a cell in the wrong place.
            int wrong = 0;
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 24; ++x)
                    wrong += std::abs(static_cast<int>(p.at(x, y, 0)) - static_cast<int>(uprightPixel(y, x))) > 3;
            EXPECT_EQ(wrong, 0);
            // The first letter picks the strips file. It was written with 200 dpi across and 100
            // down, and after a quarter turn 100 is the resolution across.
            if (o >= 5 && file[0] == 's') {
                EXPECT_EQ(p.format.xdpi, 100) << "the resolutions turn with the picture";
            }
        }
    }
}

TEST(InputFit, PictureScaledToThePaperAndCentredOnWhite) {
    const fs::path dir = workDir();
    // Left half red, right half blue, twice as wide as high.
    writePng(dir / "wide.png", 40, 20, PNG_COLOR_TYPE_RGB, 8, [](uint32_t x, uint32_t) {
        return x < 20 ? std::vector<unsigned>{255, 0, 0} : std::vector<unsigned>{0, 0, 255};
    });
    // At 72 dpi a point is a pixel, so the paper is 100 x 100. The picture of 40 x 20 grows by 2.5
    // to 100 x 50 and is centred in rows 25 to 74. The rows checked below are the last of paper
    // and the first of picture on either side.
    Geometry g;
    g.paperWidthPt = 100;
    g.paperHeightPt = 100;
    g.xdpi = g.ydpi = 72;
    const Read r = readDocument(dir / "wide.png", g);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.pages.size(), 1u);
    const Page& p = r.pages[0];
    EXPECT_EQ(p.format.width, 100u);
    EXPECT_EQ(p.format.height, 100u);
    EXPECT_EQ(p.format.xdpi, 72);
    for (uint32_t y : {0u, 24u, 75u, 99u})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.at(50, y, c), 255u) << "row " << y << " is paper";
    for (uint32_t y : {25u, 50u, 74u}) {
        EXPECT_EQ((std::vector<unsigned>{p.at(10, y, 0), p.at(10, y, 1), p.at(10, y, 2)}),
                  (std::vector<unsigned>{255, 0, 0}));
        EXPECT_EQ((std::vector<unsigned>{p.at(90, y, 0), p.at(90, y, 1), p.at(90, y, 2)}),
                  (std::vector<unsigned>{0, 0, 255}));
    }

    // At 200 x 100 dpi the picture's pixels are twice as wide as high: 7 x 9 of them are 3.5 x 9
    // hundredths of an inch, fitted to the 100 points' height.
    writeTiff(dir / "narrow.tif",
              {{.w = 7, .h = 9, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .paint = [](uint32_t, uint32_t) {
                    return std::vector<unsigned>{9, 9, 9, 9};
                }}});
    const Read t = readDocument(dir / "narrow.tif", g);
    ASSERT_EQ(t.error, "");
    const Page& q = t.pages[0];
    EXPECT_EQ(q.format.meaning, Meaning::Ink);
    // Counts the inked columns of the middle row. 100 * 3.5 / 9 is about 38.9, so one column of
    // rounding is allowed. In an Ink page the bare paper is 0, where a Light page has 255.
    uint32_t inked = 0;
    for (uint32_t x = 0; x < q.format.width; ++x) inked += q.at(x, 50, 0) != 0;
    EXPECT_NEAR(inked, 100.0 * 3.5 / 9.0, 1);
    EXPECT_EQ(q.at(50, 50, 3), 9u) << "a flat picture stays flat when scaled";
    EXPECT_EQ(q.at(5, 50, 3), 0u) << "no ink outside the picture";
}

TEST(InputFit, ReducingAveragesRatherThanPicksPixels) {
    const fs::path dir = workDir();
    writePng(dir / "checker.png", 1000, 1000, PNG_COLOR_TYPE_GRAY, 8,
             [](uint32_t x, uint32_t y) { return gray((x + y) % 2 ? 255 : 0); });
    // One inch of paper at 37 dpi makes 37 pixels, each covering about 27 x 27 of the picture's.
    // Their mean is close to 127.5, while picking a single pixel would give 0 or 255.
    Geometry g;
    g.paperWidthPt = g.paperHeightPt = 72;
    g.xdpi = g.ydpi = 37;
    const Read r = readDocument(dir / "checker.png", g);
    ASSERT_EQ(r.error, "");
    const Page& p = r.pages[0];
    ASSERT_EQ(p.format.width, 37u);
    for (uint32_t y = 0; y < 37; y += 6)
        for (uint32_t x = 0; x < 37; x += 6) EXPECT_NEAR(p.at(x, y, 0), 127.5, 3) << x << "," << y;
}

// Fitting shares the rows out among threads: any number of them gives the
// pixels of one, reducing and enlarging, 8 and 16 bits, a batch of lines
// and more.
TEST(InputFit, ThreadsGiveThePixelsOfOne) {
    const fs::path dir = workDir();
    writePng(dir / "big.png", 701, 333, PNG_COLOR_TYPE_RGB, 8, [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{(x * 7 + y) % 256, (y * 3) % 256, (x * y) % 251};
    });
    writePng(dir / "small16.png", 29, 41, PNG_COLOR_TYPE_GRAY, 16,
             [](uint32_t x, uint32_t y) { return gray((x * 2011 + y * 997) % 65536); });
    for (const char* file : {"big.png", "small16.png"}) {
        SCOPED_TRACE(file);
        // The paper is about 417 x 313 pixels, so the picture of 701 x 333 is reduced and the one
        // of 29 x 41 enlarged. The page from one thread is the measure for the others, and every
        // sample has to be equal, with no tolerance.
        Geometry g;
        g.paperWidthPt = 200;
        g.paperHeightPt = 150;
        g.xdpi = g.ydpi = 150;
        g.threads = 1;
        const Read one = readDocument(dir / file, g);
        ASSERT_EQ(one.error, "");
        for (const int threads : {2, 3}) {
            g.threads = threads;
            const Read more = readDocument(dir / file, g);
            ASSERT_EQ(more.error, "");
            ASSERT_EQ(more.pages.size(), 1u);
            EXPECT_TRUE(more.pages[0].samples == one.pages[0].samples) << threads << " threads";
        }
    }
}

// A JPEG fitted to half its size or less is decoded at a scale (1/2 here)
// and fitted the rest of the way: the page is the one of the picture
// decoded whole and fitted (as a PNG of its pixels) but for the small
// differences of the transforms; a turned picture is reduced by its shown
// sides. The reader takes only the scales of 1/8, 1/4, 1/2 and 1.
TEST(InputFit, JpegsReducedInTheDecoderGiveThePictureOfTheWhole) {
    const fs::path dir = workDir();
    // Soft waves, a ramp and, in blue, a dark band from x 461 to 499. The smooth parts should
    // hardly differ between the two ways of reducing; the band's sharp edges are where they may,
    // which the limits below allow for.
    const auto upright = [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{static_cast<unsigned>(128 + 100 * std::sin(x / 37.0 + y / 53.0)), x * 255 / 800,
                                     x > 460 && x < 500 ? 20u : y * 255 / 480};
    };
    writeJpeg(dir / "picture.jpg", 800, 480, JCS_RGB, 3, upright);
    // Stored a quarter turn anticlockwise (orientation 6): stored row r is
    // shown column 799 - r, stored column c shown row c.
    writeJpeg(
        dir / "turned.jpg", 480, 800, JCS_RGB, 3, [&](uint32_t x, uint32_t y) { return upright(799 - y, x); }, {}, 6);
    for (const char* file : {"picture.jpg", "turned.jpg"}) {
        SCOPED_TRACE(file);
        // The whole picture as libjpeg decodes it, turned upright, as a PNG.
        const Read whole = readDocument(dir / file, pixelForPixel());
        ASSERT_EQ(whole.error, "");
        const Page& w = whole.pages[0];
        ASSERT_EQ(w.format.width, 800u);
        // PNG loses nothing, so this is exactly the decoded JPEG, and reading it back goes through
        // fitting alone. The file is written over for the second picture.
        writePng(dir / "whole.png", 800, 480, PNG_COLOR_TYPE_RGB, 8, [&](uint32_t x, uint32_t y) {
            return std::vector<unsigned>{w.at(x, y, 0), w.at(x, y, 1), w.at(x, y, 2)};
        });
        Geometry g;
        g.paperWidthPt = 200;
        g.paperHeightPt = 120;
        // 200 x 120 points at 144 dpi are 400 x 240 pixels, exactly half of the picture.
        g.xdpi = g.ydpi = 144;  // 400 x 240
        const Read reduced = readDocument(dir / file, g), fitted = readDocument(dir / "whole.png", g);
        ASSERT_EQ(reduced.error, "");
        ASSERT_EQ(fitted.error, "");
        const Page &a = reduced.pages[0], &b = fitted.pages[0];
        ASSERT_EQ(a.format.width, 400u);
        ASSERT_EQ(a.format.height, 240u);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        // Two limits: the mean difference over all samples stays under one level, and fewer than
        // one sample in 300 is off by more than 12. The page has 400 * 240 * 3 = 288000 samples,
        // so fewer than 960 may be.
        double sum = 0;
        int far = 0;
        for (size_t i = 0; i < a.samples.size(); ++i) {
            const int d = std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i]));
            sum += d;
            far += d > 12;
        }
        EXPECT_LT(sum / static_cast<double>(a.samples.size()), 1.0);
        EXPECT_LT(far, static_cast<int>(a.samples.size() / 300)) << "samples more than 12 apart (the band's edges)";
    }

    // The reader's own sizes: the shown page, reduced by the sides asked for.
    const struct {
        const char* file;
        uint32_t width, height;        // asked for, as shown
        uint32_t gotWidth, gotHeight;  // as shown
    } sizes[] = {
        {"picture.jpg", 400, 240, 400, 240}, {"picture.jpg", 200, 120, 200, 120}, {"picture.jpg", 201, 120, 400, 240},
        {"picture.jpg", 401, 10, 800, 480},  {"picture.jpg", 90, 50, 100, 60},    {"turned.jpg", 400, 240, 400, 240},
        {"turned.jpg", 240, 400, 800, 480},
    };
    // The smallest scale is taken that still covers both sides asked for. 200 x 120 is met by a
    // quarter; 201 x 120 is one pixel too wide for that and gets the half; 401 x 10 needs the
    // whole because of its width alone. The turned picture is judged as shown: 240 x 400 is higher
    // than its half of 240 rows.
    for (const auto& c : sizes) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.width) + " x " + std::to_string(c.height));
        std::string error;
        const int fd = ::open((dir / c.file).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto pages =
            inkband::tool::input::upright(inkband::tool::input::openJpeg(fd, inkband::tool::DocumentLimits{}, error),
                                          inkband::tool::DocumentLimits{}.pictureMemory);
        PageFormat f;
        ASSERT_TRUE(pages->nextPage(f, error)) << error;
        // nextPage reports the picture at its full size. The scale comes in with reduceTo, which
        // is called before the first line is read and rewrites the format.
        EXPECT_EQ(f.width, 800u);
        EXPECT_EQ(f.xdpi, 150);
        pages->reduceTo(c.width, c.height, f);
        EXPECT_EQ(f.width, c.gotWidth);
        EXPECT_EQ(f.height, c.gotHeight);
        EXPECT_DOUBLE_EQ(f.xdpi, 150.0 * c.gotWidth / 800) << "the resolution goes with the scale";
        // Sized after reduceTo, because the lines now have the reduced width.
        Bytes line(std::size_t{f.width} * 3);
        for (uint32_t y = 0; y < f.height; ++y) ASSERT_TRUE(pages->readLine(line, error)) << error;
        // False with an empty error is the ordinary end: the file's one page has been read through
        // all of its reduced lines.
        EXPECT_FALSE(pages->nextPage(f, error));
        EXPECT_EQ(error, "");
    }
}

// ---- Documents through Ghostscript ---------------------------------------

// Three pages of 200 x 100 points: a black square, a red square, a line of text.
const char* kThreePages = R"(%!PS
<< /PageSize [200 100] >> setpagedevice
0 setgray 10 10 50 50 rectfill showpage
1 0 0 setrgbcolor 100 10 50 50 rectfill showpage
/Helvetica findfont 20 scalefont setfont 10 40 moveto (inkband) show showpage
)";

// Runs gs through the shell, with the paths in single quotes. EXPECT is used because ASSERT cannot
// stand in a function that returns a value. The path of the PDF comes back so that a test can make
// and name it in one line.
fs::path makePdf(const fs::path& ps, const fs::path& pdf) {
    const std::string command =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile='" + pdf.string() + "' '" + ps.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return pdf;
}

TEST(InputDocuments, PdfAndPostScriptPagesAtTheJobResolution) {
    const fs::path dir = workDir();
    writeText(dir / "three.ps", kThreePages);
    makePdf(dir / "three.ps", dir / "three.pdf");
    // The resolutions differ, so a point is two pixels across and one down: the page of 200 x 100
    // points becomes 400 x 100 pixels. All coordinates below are pixels counted from the top left,
    // whereas PostScript counts up from the bottom.
    Geometry g = pixelForPixel();
    g.xdpi = 144;
    g.ydpi = 72;
    for (const char* file : {"three.ps", "three.pdf"}) {
        SCOPED_TRACE(file);
        const Read r = readDocument(dir / file, g);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.pages.size(), 3u);
        for (const Page& p : r.pages) {
            EXPECT_EQ(p.format.width, 400u) << "--no-fit: the document's own page size";
            EXPECT_EQ(p.format.height, 100u);
            EXPECT_EQ(p.format.xdpi, 144);
            EXPECT_EQ(p.format.meaning, Meaning::Light);
            EXPECT_EQ(p.format.channels, 3) << "always colour";
        }
        // Page 1: black square from x 10..60 pt, y 10..60 pt up from the bottom.
        const Page& black = r.pages[0];
        // Column 70 is 35 points from the left and row 60 is 40 points above the bottom, inside
        // the square. Column 200 (100 points) lies to its right and row 20 (80 points up) above
        // it, so those two are paper.
        EXPECT_EQ(black.at(70, 60, 0), 0u);
        EXPECT_EQ(black.at(70, 60, 2), 0u);
        EXPECT_EQ(black.at(200, 60, 0), 255u);
        EXPECT_EQ(black.at(70, 20, 0), 255u);
        const Page& red = r.pages[1];
        EXPECT_EQ((std::vector<unsigned>{red.at(250, 60, 0), red.at(250, 60, 1), red.at(250, 60, 2)}),
                  (std::vector<unsigned>{255, 0, 0}));
        // Where the black square stood on page 1 the second page is white, so nothing is carried
        // over from one page to the next.
        EXPECT_EQ(red.at(70, 60, 1), 255u);
        unsigned dark = 0;
        for (size_t i = 0; i < r.pages[2].samples.size(); ++i) dark += r.pages[2].samples[i] < 128;
        EXPECT_GT(dark, 100u) << "the text is there";
    }
}

TEST(InputDocuments, StandardInputIsReadAfterTheHead) {
    const fs::path dir = workDir();
    writeText(dir / "stdin.ps", kThreePages);
    const fs::path pdf = makePdf(dir / "stdin.ps", dir / "stdin.pdf");
    // In a child: standard input is the file, of which the head was read already.
    writeTiff(dir / "gray.tif", {{.w = 7, .h = 9, .paint = [](uint32_t x, uint32_t) { return gray(x); }}});
    for (const fs::path& file : {pdf, dir / "gray.tif"}) {
        SCOPED_TRACE(file.string());
        // The test's own standard input must not be replaced, so a child does the reading. It
        // reports through its exit status: the number of pages, or 100 to 103 for the step that
        // failed, which no page count here comes near.
        const pid_t child = fork();
        if (child == 0) {
            if (!std::freopen(file.c_str(), "rb", stdin)) _exit(100);
            Bytes head(1024);
            // Takes the head off standard input as a caller would. openDocument gets it along with
            // "-", since those bytes cannot be expected from the stream again. A file under 1024
            // bytes shrinks the head to what was there.
            head.resize(std::fread(head.data(), 1, head.size(), stdin));
            std::string error;
            auto source = inkband::tool::openDocument("-", head, pixelForPixel(), error);
            if (!source) _exit(101);
            PageFormat f;
            int pages = 0;
            while (source->nextPage(f, error)) {
                Bytes line(static_cast<size_t>(f.width) * f.channels * f.bytesPerSample);
                for (uint32_t y = 0; y < f.height; ++y)
                    if (!source->readLine(line, error)) _exit(102);
                ++pages;
            }
            // _exit rather than exit: the child is a copy of the test program and must not run its
            // exit handlers or flush the parent's buffered output a second time.
            _exit(error.empty() ? pages : 103);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status to compare, so that is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), file.extension() == ".pdf" ? 3 : 1);
    }
}

TEST(InputDocuments, SameInputSameBytes) {
    const fs::path dir = workDir();
    writeText(dir / "again.ps", kThreePages);
    const fs::path pdf = makePdf(dir / "again.ps", dir / "again.pdf");
    writePng(dir / "again.png", 33, 17, PNG_COLOR_TYPE_RGB, 8, [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{x * 7, y * 13, (x * y) % 256};
    });
    Geometry g;
    g.paperWidthPt = g.paperHeightPt = 144;
    g.xdpi = g.ydpi = 100;
    EXPECT_EQ(digest(pdf, g), digest(pdf, g));
    EXPECT_EQ(digest(dir / "again.png", g), digest(dir / "again.png", g));
}

void writeSquaresPdf(const fs::path& path, int pages, int damaged = 0) {
    writeText(path, inkband::test::squaresPdf(pages, damaged));
}

// Ghostscript on PATH behind a script that logs each run's arguments to
// `log`, one line a run.
struct LoggedGhostscript {
    // PATH is copied before it is changed, because setenv may invalidate the pointer that getenv
    // gave. The copy serves the search, the new value and the destructor, which puts it back.
    LoggedGhostscript(const fs::path& dir, const fs::path& log) : path_(std::getenv("PATH")) {
        std::string real;
        // Stops at the first folder of PATH with an executable gs, the one a plain call would have
        // run; `real` keeps that folder after the loop.
        for (std::stringstream dirs(path_); std::getline(dirs, real, ':');)
            if (access((fs::path(real) / "gs").c_str(), X_OK) == 0) break;
        fs::create_directories(dir);
        // The script names the real gs by its full path, as a bare "gs" would find the script
        // itself again. "$*" logs the arguments as one line and "$@" passes them on unchanged.
        // Through exec the real program takes over the script's process, so its exit status and
        // any signal reach it directly.
        writeText(dir / "gs", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec '" +
                                  (fs::path(real) / "gs").string() + "' \"$@\"\n");
        fs::permissions(dir / "gs", fs::perms::owner_all);
        setenv("PATH", (dir.string() + ":" + path_).c_str(), 1);
    }
    ~LoggedGhostscript() { setenv("PATH", path_.c_str(), 1); }
    std::string path_;
};

// Several Ghostscript children side by side, each taking every n-th page
// of a PDF from the third on, give its pages in order and pixel for pixel
// as one child does.
TEST(InputDocuments, SeveralRenderersGiveThePagesOfOne) {
    const fs::path dir = workDir();
    writeSquaresPdf(dir / "seven.pdf", 7);
    const LoggedGhostscript logged(dir / "bin", dir / "gs.log");
    // Gray pages (chosen by the first look) and colour ones.
    for (const Geometry::Render render : {Geometry::Render::Auto, Geometry::Render::Colour}) {
        // A fresh geometry for each render mode, read first with one renderer; the runs with more
        // are held against that result.
        Geometry g = pixelForPixel();
        g.xdpi = g.ydpi = 72;
        g.render = render;
        g.renderers = 1;
        const Read one = readDocument(dir / "seven.pdf", g);
        ASSERT_EQ(one.error, "");
        ASSERT_EQ(one.pages.size(), 7u);
        EXPECT_EQ(one.pages[0].format.channels, render == Geometry::Render::Auto ? 1 : 3);
        for (int renderers : {2, 3}) {
            SCOPED_TRACE("renderers " + std::to_string(renderers));
            g.renderers = renderers;
            // The log is appended to, so it is removed before each run. Otherwise a page list from
            // an earlier run could satisfy the search below.
            fs::remove(dir / "gs.log");
            const Read several = readDocument(dir / "seven.pdf", g);
            ASSERT_EQ(several.error, "");
            ASSERT_EQ(several.pages.size(), one.pages.size());
            for (size_t i = 0; i < one.pages.size(); ++i) {
                EXPECT_EQ(several.pages[i].format.width, one.pages[i].format.width);
                EXPECT_EQ(several.pages[i].format.channels, one.pages[i].format.channels);
                EXPECT_TRUE(several.pages[i].samples == one.pages[i].samples) << "page " << i + 1;
            }
            // The first child side by side took pages 3, 3 + n, ...
            std::string first = "-sPageList=3";
            // With 2 renderers this builds "3,5,7", with 3 it builds "3,6". The " -f" in the
            // search makes sure that the list ends there, so a longer one does not pass.
            for (size_t p = 3 + renderers; p <= 7; p += renderers) first += "," + std::to_string(p);
            const std::string log = readText(dir / "gs.log");
            EXPECT_NE(log.find(first + " -f"), std::string::npos) << log;
        }
    }
    const Read squares = readDocument(dir / "seven.pdf", pixelForPixel());
    ASSERT_EQ(squares.pages.size(), 7u);
    for (uint32_t i = 1; i <= 7; ++i) {
        const Page& page = squares.pages[i - 1];
        // Walks along the middle line to the first black pixel. Its place names the page: page 1
        // starts at (8 - 3) * 5 = 25, page 7 at (56 - 3) * 5 = 265, at 5 pixels a point. Pages in
        // the wrong order would show.
        uint32_t x = 0;
        while (x < page.format.width && page.at(x, page.format.height / 2, 0) != 0) ++x;
        EXPECT_EQ(x, (8 * i - 3) * 5) << "page " << i << " in its place (360 dpi)";
    }
}

// A Letter page, all red but a blue square, fitted to each paper: the page
// is the paper's, the document scaled to its width or height and centred.
TEST(InputDocuments, PagesFitThePaper) {
    const fs::path dir = workDir();
    writeText(dir / "letter.ps",
              "%!PS\n<< /PageSize [612 792] >> setpagedevice\n1 0 0 setrgbcolor 0 0 612 792 rectfill\n"
              "0 0 1 setrgbcolor 256 346 100 100 rectfill showpage\n");
    makePdf(dir / "letter.ps", dir / "letter.pdf");
    struct Paper {
        const char* name;
        double w, h;
        // For A4 the page is 792 * 595 / 612 = 770 high, which leaves (842 - 770) / 2 = 36 above.
        // A5 gives (595 - 543.5) / 2, about 26. On the wide paper the turned page is 792 * 400 /
        // 612 = 517.6 across, leaving about 141 at each side.
        uint32_t redTop, redLeft;  // the first red line from the top, the first red pixel from the left
    };
    // A4 and A5 take the page's width (595/612 and 420/612 of it), bands above
    // and below; on a landscape paper the page is turned a quarter, the way it
    // fits larger (612/400 of it), bands at the sides.
    for (const Paper paper : {Paper{"Letter", 612, 792, 0, 0}, Paper{"A4", 595, 842, 36, 0},
                              Paper{"A5", 420, 595, 26, 0}, Paper{"wide", 800, 400, 0, 141}}) {
        SCOPED_TRACE(paper.name);
        Geometry g;
        g.paperWidthPt = paper.w;
        g.paperHeightPt = paper.h;
        g.xdpi = g.ydpi = 72;
        const Read r = readDocument(dir / "letter.pdf", g);
        ASSERT_EQ(r.error, "");
        const Page& p = r.pages.at(0);
        EXPECT_EQ(p.format.width, static_cast<uint32_t>(paper.w));
        EXPECT_EQ(p.format.height, static_cast<uint32_t>(paper.h));
        // The blue square lies in the middle of the Letter page, so the centre of every paper has
        // to be blue, turned or not.
        const uint32_t cx = p.format.width / 2, cy = p.format.height / 2;
        EXPECT_EQ((std::vector<unsigned>{p.at(cx, cy, 0), p.at(cx, cy, 1), p.at(cx, cy, 2)}),
                  (std::vector<unsigned>{0, 0, 255}))
            << "the blue square in the middle";
        // Green tells paper (255) from red or blue (0). The left edge is looked for an eighth of
        // the way down, which is below the upper band on each of these papers and above the blue
        // square.
        uint32_t top = 0, left = 0;
        while (top < p.format.height && p.at(cx, top, 1) > 128) ++top;
        while (left < p.format.width && p.at(left, cy / 4, 1) > 128) ++left;
        EXPECT_NEAR(top, paper.redTop, 2);
        EXPECT_NEAR(left, paper.redLeft, 2);
    }
}

// Pages with transparency keep their colour: a transparency group, a fill at
// 50 % alpha and a soft mask each match Ghostscript's own colour rendering
// (png16m) within 2/255 once blurred (means of 8 x 8 cells).
TEST(InputDocuments, TransparentPagesKeepTheirColour) {
    const fs::path dir = workDir();
    const std::string red = "1 0 0 rg 20 20 160 160 re f ";
    const std::string blue = "0 0 1 rg 60 60 80 80 re f";
    struct Doc {
        // `page` adds entries to the page's dictionary, `resources` to its resources, and
        // `content` is what it draws. The three documents differ in nothing else.
        const char* name;
        std::string page, resources, content;
    };
    const Doc docs[] = {
        {"group", "/Group << /S /Transparency /CS /DeviceRGB >>", "", red + blue},
        {"alpha", "", "/ExtGState << /A << /ca 0.5 >> >>", red + "/A gs " + blue},
        {"softmask", "", "/ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >>", red + "/M gs " + blue},
    };
    for (const Doc& d : docs) {
        SCOPED_TRACE(d.name);
        // The entry at index i becomes object i + 1, and the references in the strings depend on
        // that: the page is 3, its content 4, the mask 5. The mask is written into all three
        // files, though only the softmask document refers to it.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + d.page + " /Resources << " +
                d.resources + " >> >>",
            "<< /Length " + std::to_string(d.content.size()) + " >>\nstream\n" + d.content + "\nendstream",
            // The mask: light (kept) on the left half, dark (cut) on the right.
            "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >> "
            "/Length 38 >>\nstream\n0.9 g 0 0 100 200 re f 0.1 g 100 0 100 200 re f\nendstream",
        };
        std::string pdf = "%PDF-1.4\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objects.size(); ++i) {
            // The cross-reference table needs the byte position at which each object begins, so it
            // is noted before the object is added.
            offsets.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offsets) {
            char line[32];
            // An entry of the table has to be exactly 20 bytes, since readers find entries by
            // multiplying: ten digits, a space, five digits, a space, the letter, then a space and
            // the newline.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            pdf += line;
        }
        pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        const fs::path file = dir / (std::string(d.name) + ".pdf");
        writeText(file, pdf);
        Geometry g = pixelForPixel();
        g.xdpi = g.ydpi = 72;
        const Read ours = readDocument(file, g);
        ASSERT_EQ(ours.error, "");
        const fs::path png = dir / (std::string(d.name) + ".png");
        const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -sOutputFile='" +
                                    png.string() + "' '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Read reference = readDocument(png, pixelForPixel());
        ASSERT_EQ(reference.error, "");
        const Page &a = ours.pages.at(0), &b = reference.pages.at(0);
        ASSERT_EQ(a.format.width, b.format.width);
        ASSERT_EQ(a.format.height, b.format.height);
        ASSERT_EQ(a.format.channels, 3);
        double worst = 0;
        for (uint32_t cy = 0; cy + 8 <= a.format.height; cy += 8)
            for (uint32_t cx = 0; cx + 8 <= a.format.width; cx += 8)
                for (int c = 0; c < 3; ++c) {
                    // Compares sums over the 64 pixels of a cell, so single pixels may differ
                    // while the colour of the area may not: one pixel off by 128 moves its cell's
                    // mean by 2, just the limit. The largest difference of any cell and channel is
                    // kept.
                    double sa = 0, sb = 0;
                    for (uint32_t y = cy; y < cy + 8; ++y)
                        for (uint32_t x = cx; x < cx + 8; ++x) {
                            sa += a.at(x, y, c);
                            sb += b.at(x, y, c);
                        }
                    worst = std::max(worst, std::abs(sa - sb) / 64);
                }
        EXPECT_LE(worst, 2.0);
        // The red is red (a gray device made it black).
        EXPECT_EQ((std::vector<unsigned>{a.at(30, 100, 0), a.at(30, 100, 1), a.at(30, 100, 2)}),
                  (std::vector<unsigned>{255, 0, 0}));
    }
}

// ---- Memory ----------------------------------------------------------------
// Not under AddressSanitizer: its shadow and quarantine make resident memory
// say nothing about the readers.
#if !defined(__SANITIZE_ADDRESS__)

struct Peak {
    // Crosses a pipe as raw bytes between two copies of the same program, so it has to stay plain
    // data without pointers. The default, with ok false, is what a failed measurement returns.
    long selfKb = 0, ghostscriptKb = 0;
    int pages = 0;
    bool ok = false;
};

// Reads `path` in a child process and reports the child's own peak resident
// memory and that of the programs it ran (Ghostscript).
Peak peakMemory(const fs::path& path, const Geometry& g) {
    // Peak memory is a high-water mark of a process and does not fall again, so each document is
    // read in a child of its own; otherwise the largest read so far would hide the later ones.
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // With keep false the lines are thrown away. Stored, they would make up most of the memory
        // measured here.
        const Read r = readDocument(path, g, false);
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        // Counts only children that have ended and been waited for, so it is asked after
        // readDocument has let its source go. It gives the largest of them, not their sum.
        getrusage(RUSAGE_CHILDREN, &children);
        Peak peak{self.ru_maxrss, children.ru_maxrss, static_cast<int>(r.pages.size()), r.error.empty()};
        if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    // The parent has to close its writing end before it reads: if the child died without writing,
    // the read would otherwise wait for ever instead of coming back short.
    close(fds[1]);
    Peak peak;
    const bool got = read(fds[0], &peak, sizeof peak) == sizeof peak;
    close(fds[0]);
    // Waiting comes after reading and clears away the ended child. Its status is not needed, as a
    // missing or short result already tells of a failure.
    waitpid(child, nullptr, 0);
    if (!got) return {};
    return peak;
}

TEST(InputMemory, TwentyPagesHoldNoMoreThanAFewLines) {
    const fs::path dir = workDir();
    // Twenty coloured A4 pages; at 360 dpi each is 37 MB of RGB.
    std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n";
    // Each page has a colour and a bar width of its own, so no two of them are alike.
    for (int i = 1; i <= 20; ++i)
        ps += "0 " + std::to_string(i / 20.0) + " 1 setrgbcolor 50 50 " + std::to_string(20 * i) +
              " 700 rectfill showpage\n";
    writeText(dir / "twenty.ps", ps);
    const fs::path pdf = makePdf(dir / "twenty.ps", dir / "twenty.pdf");
    Geometry g;  // A4 at 360 dpi
    const Peak peak = peakMemory(pdf, g);
    ASSERT_TRUE(peak.ok);
    EXPECT_EQ(peak.pages, 20);
    RecordProperty("peak_kb", static_cast<int>(peak.selfKb));
    RecordProperty("ghostscript_peak_kb", static_cast<int>(peak.ghostscriptKb));
    // 30 MB is under the 37 MB of a single page, so a reader that held even one page whole would
    // fail here, however many the document has.
    EXPECT_LT(peak.selfKb, 30 * 1024) << "less than one page held";
    EXPECT_LT(peak.ghostscriptKb, 100 * 1024) << "Ghostscript renders in bands";

    // A picture larger than a page, fitted to A4: a few of its rows at a time.
    writePng(dir / "large.png", 3000, 4000, PNG_COLOR_TYPE_RGB, 8, [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{x % 256, y % 256, 128};
    });
    const Peak picture = peakMemory(dir / "large.png", g);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.pages, 1);
    EXPECT_LT(picture.selfKb, 30 * 1024) << "the 36 MB picture is not held";
}

#endif

// ---- Bad input ----------------------------------------------------------

TEST(InputErrors, DamagedFilesGiveOneLineNamingThePage) {
    // Small files of each format are written undamaged first; the cases below are then copies with
    // bytes cut off or changed. The TIFF has two pages, so that the damage can be put into the
    // second alone.
    const fs::path dir = workDir();
    writePng(dir / "good.png", 64, 64, PNG_COLOR_TYPE_RGB, 8, [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{x * 3, y * 3, x ^ y};
    });
    writeJpeg(dir / "good.jpg", 64, 64, JCS_RGB, 3, [](uint32_t x, uint32_t y) {
        return std::vector<unsigned>{x * 3, y * 3, x ^ y};
    });
    writeTiff(dir / "good.tif", {{.w = 64, .h = 64, .paint = [](uint32_t x, uint32_t) { return gray(x); }},
                                 {.w = 64, .h = 64, .paint = [](uint32_t x, uint32_t) { return gray(x); }}});
    writeText(dir / "good.ps", kThreePages);
    makePdf(dir / "good.ps", dir / "good.pdf");

    // Both helpers take the bytes by value and return the changed copy, so one original serves
    // several cases. The minimum keeps cut from lengthening a short file with zeros.
    auto cut = [](Bytes b, size_t keep) {
        b.resize(std::min(keep, b.size()));
        return b;
    };
    auto spoil = [](Bytes b, size_t from, size_t n) {
        // Xor with a value other than zero changes each byte for certain, where writing a fixed
        // value might meet the same one. The range is held to the end of the file.
        for (size_t i = from; i < std::min(from + n, b.size()); ++i) b[i] ^= 0x5A;
        return b;
    };
    const Bytes png = readBytes(dir / "good.png"), jpeg = readBytes(dir / "good.jpg"),
                tiff = readBytes(dir / "good.tif"), pdf = readBytes(dir / "good.pdf");
    // The second TIFF page's directory is the last thing written.
    Bytes tiffSecondPage = tiff;
    // Follows the TIFF structure to the second directory: its offset stands after the first
    // directory's count (2 bytes) and entries (12 bytes each). With 13 entries that is 2 + 156 =
    // 158 bytes past the first. The numbers are copied as they stand, which works because libtiff
    // wrote the file in this machine's byte order.
    const uint32_t secondIfd = [&] {
        uint32_t first;
        std::memcpy(&first, tiff.data() + 4, 4);
        uint16_t n;
        std::memcpy(&n, tiff.data() + first, 2);
        uint32_t next;
        std::memcpy(&next, tiff.data() + first + 2 + 12 * n, 4);
        return next;
    }();
    // Spoils only the two bytes that count the second directory's entries. The first page stays
    // readable, so the message has to name page 2.
    tiffSecondPage = spoil(tiffSecondPage, secondIfd, 2);
    // The damage starts 10 bytes after the place found, past the word itself and its line end, so
    // it falls into the stream's data and leaves the structure around it alone. With IDAT, 20
    // bytes on is inside the compressed data, which then no longer matches its checksum.
    const size_t stream = std::string(pdf.begin(), pdf.end()).find("stream");
    const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
    struct Case {
        const char* file;
        Bytes bytes;
        const char* says;  // the message's start
    };
    const Case cases[] = {
        {"cut.png", cut(png, png.size() / 2), "page 1: a damaged PNG: "},
        {"crc.png", spoil(png, idat + 20, 4), "page 1: a damaged PNG: "},
        {"cut.jpg", cut(jpeg, jpeg.size() / 2), "page 1: a damaged JPEG: "},
        {"header.jpg", spoil(jpeg, 20, 200), "page 1: a damaged JPEG: "},
        {"cut.tif", cut(tiff, 600), "page 1: a damaged TIFF: "},
        {"second.tif", tiffSecondPage, "page 2: a damaged TIFF: "},
        {"junk.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x', '\n'},
         "page 1: Ghostscript cannot render the PDF: "},
        {"cut.pdf", cut(pdf, pdf.size() / 3), "page 1: Ghostscript cannot render the PDF: "},
        {"content.pdf", spoil(pdf, stream + 10, 40), "page 1: Ghostscript cannot render the PDF: "},
        {"undefined.ps",
         [] {
             // The first page is shown before the faulty line, so the failure belongs to the page
             // after it and the message has to say page 2.
             std::string s = "%!PS\nshowpage\n/nothing load\n";
             return Bytes(s.begin(), s.end());
         }(),
         "page 2: Ghostscript cannot render the PostScript: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir / c.file, c.bytes);
        // Read with the default geometry, which fits pages to the paper, so the error has to come
        // through the fitting unchanged.
        const Read r = readDocument(dir / c.file, Geometry{});
        EXPECT_TRUE(r.recognised);
        // rfind with position 0 can match only at the very start, so this tests the beginning of
        // the message. The rest is the library's own wording and is merely required to exist and
        // to stay on one line.
        EXPECT_EQ(r.error.rfind(c.says, 0), 0u) << r.error;
        EXPECT_GT(r.error.size(), std::strlen(c.says)) << "says what is wrong";
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

// A PDF page that Ghostscript cannot render stops the document there, with
// one line naming it, however many children render the pages.
TEST(InputErrors, ADamagedPdfPageIsNamedWhateverChildRendersIt) {
    const fs::path dir = workDir();
    // Page 1 fails before any other is out, page 3 is the first that the children side by side
    // take, and page 5 comes when other children may be ahead already. Each time the pages before
    // it arrive and none after it.
    for (const int damaged : {1, 3, 5}) {
        const fs::path pdf = dir / ("damaged" + std::to_string(damaged) + ".pdf");
        writeSquaresPdf(pdf, 7, damaged);
        for (const int renderers : {1, 3}) {
            SCOPED_TRACE(pdf.filename().string() + ", renderers " + std::to_string(renderers));
            Geometry g;
            g.xdpi = g.ydpi = 72;
            g.renderers = renderers;
            const Read r = readDocument(pdf, g);
            // Pages that another child may have finished beyond the damaged one must not be handed
            // out.
            EXPECT_EQ(r.pages.size(), static_cast<size_t>(damaged - 1));
            const std::string says = "page " + std::to_string(damaged) + ": Ghostscript cannot render the PDF: ";
            EXPECT_EQ(r.error.rfind(says, 0), 0u) << r.error;
            EXPECT_GT(r.error.size(), says.size());
            EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
        }
    }
}

TEST(InputErrors, OtherFilesAreLeftToTheNetpbmReader) {
    const fs::path dir = workDir();
    // A complete picture of one pixel, so it is turned down for its format and not for being
    // broken. No source and no error together tell the caller to try its other reader; the empty
    // file, with a head of no bytes, has to end the same way.
    writeText(dir / "image.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nx");
    writeText(dir / "empty", "");
    for (const char* file : {"image.pam", "empty"}) {
        const Read r = readDocument(dir / file, Geometry{});
        EXPECT_FALSE(r.recognised) << file;
        EXPECT_EQ(r.error, "");
    }
}

TEST(InputErrors, DocumentWithoutGhostscriptSaysWhatToInstall) {
    const fs::path dir = workDir();
    writeText(dir / "lone.ps", kThreePages);
    // Copied into a string before setenv, which may invalidate what getenv returned. A PATH that
    // is not set counts as empty.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder is never made, so the search for programs finds nothing there.
    setenv("PATH", (dir / "no-programs-here").c_str(), 1);
    const Read r = readDocument(dir / "lone.ps", Geometry{});
    // PATH is put back before the check, so a failing one cannot leave the process without it.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(r.error, "a PostScript but Ghostscript is not installed: apt-get install ghostscript");
}

}  // namespace
