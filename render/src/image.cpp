// Pictures as PNG images: the inks on white paper, one plane in gray, and
// the inks scaled down for a preview. Rows are made one at a time.

#include "inkband/render.h"

#include "inkband/eightPlaneInk.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>

namespace inkband::render {

namespace rd = inkband::reader;

namespace {

constexpr int kMaxSecondPlaneCode = 10;  // highest code a level table gives

// libpng reports errors by longjmp; this keeps the message and the sink.
struct PngContext {
    std::jmp_buf jump;
    std::string message;
    const Sink* sink = nullptr;
};

extern "C" void pngFail(png_structp png, png_const_charp message) {
    auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
    c->message = message;
    std::longjmp(c->jump, 1);
}

extern "C" void pngWarn(png_structp, png_const_charp) {}

extern "C" void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!(*c->sink)(data, size)) png_error(png, "write error");
}

extern "C" void pngFlush(png_structp) {}

// Writes `height` rows that `rowAt(y, row)` fills; `channels` 1 (gray) or 3.
// The row callback must not throw or leave by longjmp itself.
template <typename RowFn>
bool writePng(const Sink& write, std::uint32_t width, std::uint32_t height, int channels, RowFn rowAt,
              std::string& error) {
    PngContext c;
    c.sink = &write;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, pngFail, pngWarn);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        error = "cannot start the PNG writer";
        return false;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    if (setjmp(c.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        error = c.message;
        return false;
    }
    png_set_write_fn(png, &c, pngWrite, pngFlush);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, height, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        rowAt(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Which light an ink takes: bit 0 red, 1 green, 2 blue; K and k take all.
int lightTaken(std::uint8_t id) {
    switch (id & 0x7F) {
        case 'C': return 1;
        case 'M': return 2;
        case 'Y': return 4;
        default: return 7;
    }
}

// Of the eight planes' two codes of ink p (C M Y k), the fraction of a pixel
// covered (0..255): the density of their sum, the table the halftoner aims at.
int eightPlaneCover(std::size_t p, int code, int secondCode) {
    return static_cast<int>(halftone::eightPlaneCodeDensity(static_cast<int>(p), code + secondCode) * 255 + 0.5);
}

// Makes the RGB rows of a picture's inks on white paper. Pixels without
// ink, eight at a time, are white without working out their inks.
class InkRows {
public:
    explicit InkRows(const Picture& pic) : pic_(pic), values_(pic.planes.size()), covers_(pic.planes.size()) {
        for (std::size_t p = 0; p < pic.planes.size(); ++p) {
            const int full = std::max(1, pic.planes[p].maxValue);
            for (int v = 0; v < 256; ++v) covers_[p][static_cast<std::size_t>(v)] = std::min(255, v * 255 / full);
        }
    }

    // True when the row is all white.
    bool row(std::uint32_t y, std::uint8_t* rgbRow) {
        const std::size_t bytes = static_cast<std::size_t>(pic_.width) * 3;
        if (!pic_.lineSent(y)) {
            std::memset(rgbRow, 255, bytes);
            return true;
        }
        for (std::size_t p = 0; p < pic_.planes.size(); ++p) pic_.decodeRow(p, y, values_[p]);
        bool white = true;
        for (std::uint32_t x = 0; x < pic_.width; x += 8) {
            const std::uint32_t n = std::min<std::uint32_t>(8, pic_.width - x);
            std::uint8_t any = 0;
            for (const std::vector<std::uint8_t>& v : values_)
                for (std::uint32_t i = 0; i < n; ++i) any |= v[x + i];
            if (any == 0) {
                std::memset(rgbRow + std::size_t{x} * 3, 255, std::size_t{n} * 3);
                continue;
            }
            white = false;
            for (std::uint32_t i = x; i < x + n; ++i) pixel(i, rgbRow + std::size_t{i} * 3);
        }
        return white;
    }

private:
    void pixel(std::uint32_t x, std::uint8_t* rgbOut) const {
        const std::size_t inks = pic_.eightPlanes ? pic_.planes.size() / 2 : pic_.planes.size();
        int rgb[3] = {255, 255, 255};
        for (std::size_t p = 0; p < inks; ++p) {
            const int cover = pic_.eightPlanes ? eightPlaneCover(p, values_[p][x], values_[p + inks][x])
                                               : covers_[p][values_[p][x]];  // 0..255
            if (cover == 0) continue;
            const int takes = lightTaken(pic_.planes[p].id);
            for (int c = 0; c < 3; ++c)
                if (takes & (1 << c)) rgb[c] = rgb[c] * (255 - cover) / 255;
        }
        for (int c = 0; c < 3; ++c) rgbOut[c] = static_cast<std::uint8_t>(rgb[c]);
    }

    const Picture& pic_;
    std::vector<std::vector<std::uint8_t>> values_;
    std::vector<std::array<int, 256>> covers_;  // each plane's cover of each value
};

}  // namespace

bool writeInkPng(const Picture& pic, const Sink& write, std::string& error) {
    InkRows rows(pic);
    return writePng(
        write, pic.width, pic.height, 3, [&](std::uint32_t y, png_byte* row) { rows.row(y, row); }, error);
}

bool writePlanePng(const Picture& pic, std::size_t p, const Sink& write, std::string& error) {
    const PlaneView& v = pic.planes[p];
    const int full = pic.eightPlanes ? kMaxSecondPlaneCode : std::max(1, v.maxValue);
    std::vector<std::uint8_t> values;
    return writePng(
        write, pic.width, pic.height, 1,
        [&](std::uint32_t y, png_byte* row) {
            pic.decodeRow(p, y, values);
            for (std::uint32_t x = 0; x < pic.width; ++x) {
                const int value = std::min<int>(values[x], full);
                row[x] = static_cast<png_byte>(255 - value * 255 / full);
            }
        },
        error);
}

bool writeInkPreview(const Picture& pic, std::uint32_t maxWidth, std::uint32_t maxHeight, const Sink& write,
                     std::pair<std::uint32_t, std::uint32_t>& size, std::string& error) {
    // One scale for both directions, so the picture keeps its proportions.
    const double scale = std::min({1.0, static_cast<double>(std::max<std::uint32_t>(1, maxWidth)) / pic.width,
                                   static_cast<double>(std::max<std::uint32_t>(1, maxHeight)) / pic.height});
    const auto outW = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(pic.width * scale));
    const auto outH = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(pic.height * scale));
    size = {outW, outH};
    // Output pixel (X, Y) is the mean of the picture's pixels x, y with
    // x * outW / width == X and y * outH / height == Y.
    std::vector<std::uint32_t> firstColumn(outW + 1);
    for (std::uint32_t X = 0; X <= outW; ++X)
        firstColumn[X] = static_cast<std::uint32_t>((std::uint64_t{X} * pic.width + outW - 1) / outW);
    InkRows rows(pic);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(pic.width) * 3);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(outW) * 3);
    std::uint32_t nextLine = 0;
    return writePng(
        write, outW, outH, 3,
        [&](std::uint32_t Y, png_byte* row) {
            const auto end = static_cast<std::uint32_t>((std::uint64_t{Y + 1} * pic.height + outH - 1) / outH);
            std::fill(sums.begin(), sums.end(), 0);
            const std::uint32_t first = nextLine;
            for (; nextLine < end; ++nextLine) {
                if (rows.row(nextLine, line.data())) {
                    for (std::uint32_t X = 0; X < outW; ++X)
                        for (int c = 0; c < 3; ++c) sums[X * 3 + c] += 255u * (firstColumn[X + 1] - firstColumn[X]);
                    continue;
                }
                for (std::uint32_t X = 0; X < outW; ++X) {
                    std::uint32_t r = 0, g = 0, b = 0;
                    const std::uint8_t* end = line.data() + std::size_t{firstColumn[X + 1]} * 3;
                    for (const std::uint8_t* at = line.data() + std::size_t{firstColumn[X]} * 3; at < end; at += 3) {
                        r += at[0];
                        g += at[1];
                        b += at[2];
                    }
                    sums[X * 3] += r;
                    sums[X * 3 + 1] += g;
                    sums[X * 3 + 2] += b;
                }
            }
            const std::uint64_t lines = std::max<std::uint32_t>(1, nextLine - first);
            for (std::uint32_t X = 0; X < outW; ++X) {
                const std::uint64_t n = lines * (firstColumn[X + 1] - firstColumn[X]);
                for (int c = 0; c < 3; ++c)
                    row[X * 3 + c] = static_cast<png_byte>(n == 0 ? 255 : (sums[X * 3 + c] + n / 2) / n);
            }
        },
        error);
}

std::string planeFileName(std::uint8_t id) {
    if (!rd::isPlaneIdentifier(id)) {
        static const char* hex = "0123456789ABCDEF";
        return std::string("x") + hex[id >> 4] + hex[id & 15];
    }
    // The second planes are C' M' Y' k' in listings, C2 M2 Y2 k2 in file names.
    std::string name(rd::planeName(id));
    if (name.back() == '\'') name.back() = '2';
    return name;
}

}  // namespace inkband::render
