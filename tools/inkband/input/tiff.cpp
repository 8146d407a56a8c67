// TIFF pictures through libtiff, every directory a page. Stripped images of
// 1, 8 or 16 bits in gray, RGB or CMYK are read a scanline at a time, in
// their own samples; every other kind libtiff knows (palettes, tiles,
// separate planes, YCbCr, other orientations, premultiplied alpha) comes
// through libtiff's RGBA reader as 8-bit RGB, a strip or a row of tiles at a
// time.

#include "readers.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace inkband::tool::input {

namespace {

constexpr tmsize_t kMaxTiffAllocation = tmsize_t{256} << 20;
constexpr std::size_t kMaxRgbaChunkBytes = std::size_t{32} << 20;

int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) *message = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffReader final : public PageSource {
public:
    TiffReader() = default;
    ~TiffReader() override {
        if (rgbaOpen_) TIFFRGBAImageEnd(&rgba_);
        if (tiff_) TIFFClose(tiff_);
    }

    bool open(int fd, std::string& error) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) {
            close(fd);
            error = "out of memory for the TIFF reader";
            return false;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &message_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
        tiff_ = TIFFFdOpenExt(fd, "TIFF", "r", options);
        TIFFOpenOptionsFree(options);
        if (!tiff_) {
            close(fd);
            fail(error);
            return false;
        }
        return true;
    }

    bool nextPage(PageFormat& format, std::string& error) override {
        ++page_;
        if (rgbaOpen_) {
            TIFFRGBAImageEnd(&rgba_);
            rgbaOpen_ = false;
        }
        if (page_ > 1 && !TIFFReadDirectory(tiff_)) {
            if (!message_.empty()) return fail(error);
            return false;
        }
        if (!startPage(format)) return fail(error);
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        if (row_ >= height_ || line.size() < lineBytes_) {
            error = onPage(page_, "no such line");
            return false;
        }
        const bool ok = rgbaOpen_ ? readRgbaRow(line.data()) : readScanline(line.data());
        if (!ok) return fail(error);
        ++row_;
        return true;
    }

private:
    bool fail(std::string& error) {
        error =
            onPage(std::max(page_, 1), "a damaged TIFF: " + (message_.empty() ? std::string("unreadable") : message_));
        return false;
    }

    bool startPage(PageFormat& format) {
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                      sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, inkSet = INKSET_CMYK,
                      compression = COMPRESSION_NONE;
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) ||
            !TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric)) {
            if (message_.empty()) message_ = "no image size or photometric interpretation";
            return false;
        }
        if (width == 0 || height == 0 || width > kMaxPictureWidth || height > kMaxPictureHeight) {
            message_ = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; it must be at least 1 x 1 and at most " + std::to_string(kMaxPictureWidth) + " x " +
                       std::to_string(kMaxPictureHeight);
            return false;
        }
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_INKSET, &inkSet);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFIsCODECConfigured(compression)) {
            message_ = "compressed by a method (" + std::to_string(compression) + ") this libtiff cannot decode";
            return false;
        }
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

        int colours = 0;
        if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) colours = 1;
        if (photometric == PHOTOMETRIC_RGB) colours = 3;
        if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK) colours = 4;
        const bool premultiplied = extraCount > 0 && extraKinds && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        const bool direct = colours > 0 && !TIFFIsTiled(tiff_) && planar == PLANARCONFIG_CONTIG &&
                            sampleFormat == SAMPLEFORMAT_UINT && orientation == ORIENTATION_TOPLEFT && !premultiplied &&
                            samples >= colours && samples <= colours + 4 && samples - colours == extraCount &&
                            (bits == 8 || bits == 16 || (bits == 1 && samples == 1));

        format = PageFormat{};
        format.width = width_ = width;
        format.height = height_ = height;
        row_ = 0;
        float xres = 0, yres = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yres) &&
            xres > 0 && yres > 0 && (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
            const double perInch = unit == RESUNIT_INCH ? 1.0 : 2.54;
            format.xdpi = xres * perInch;
            format.ydpi = yres * perInch;
        }
        std::uint32_t profileSize = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile && profileSize > 0)
            format.iccProfile.assign(static_cast<std::uint8_t*>(profile),
                                     static_cast<std::uint8_t*>(profile) + profileSize);

        if (direct) {
            colours_ = colours;
            samples_ = samples;
            bits_ = bits;
            whiteIsZero_ = photometric == PHOTOMETRIC_MINISWHITE;
            alpha_ = extraCount > 0 && extraKinds && extraKinds[0] == EXTRASAMPLE_UNASSALPHA && colours != 4 &&
                     !whiteIsZero_;
            format.channels = colours;
            format.meaning = colours == 4 ? Meaning::Ink : Meaning::Light;
            format.bytesPerSample = bits == 16 ? 2 : 1;
            format.maxval = bits == 16 ? 65535 : 255;
            const tmsize_t size = TIFFScanlineSize(tiff_);
            if (size <= 0) return false;
            raw_.resize(static_cast<std::size_t>(size));
        } else {
            char reason[1024] = "";
            if (!TIFFRGBAImageOK(tiff_, reason) || !TIFFRGBAImageBegin(&rgba_, tiff_, 0, reason)) {
                if (message_.empty()) message_ = reason;
                return false;
            }
            rgbaOpen_ = true;
            rgba_.req_orientation = ORIENTATION_TOPLEFT;
            std::uint32_t chunk = 0;
            if (TIFFIsTiled(tiff_))
                TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &chunk);
            else
                TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &chunk);
            const std::uint32_t maxRows =
                static_cast<std::uint32_t>(std::max<std::size_t>(1, kMaxRgbaChunkBytes / (std::size_t{4} * width)));
            chunkRows_ = std::clamp<std::uint32_t>(chunk, 1, std::min(maxRows, height));
            chunk_.assign(std::size_t{chunkRows_} * width, 0);
            chunkStart_ = 0;
            chunkFilled_ = 0;
            format.channels = 3;
            format.meaning = Meaning::Light;
            format.bytesPerSample = 1;
            format.maxval = 255;
        }
        lineBytes_ = std::size_t{width} * format.channels * format.bytesPerSample;
        return true;
    }

    bool readScanline(std::uint8_t* line) {
        if (TIFFReadScanline(tiff_, raw_.data(), row_, 0) < 0) return false;
        const std::size_t pixels = width_;
        if (bits_ == 1) {
            for (std::size_t x = 0; x < pixels; ++x) {
                const bool set = (raw_[x >> 3] >> (7 - (x & 7))) & 1;
                line[x] = (set != whiteIsZero_) ? 255 : 0;
            }
            return true;
        }
        const int bytes = bits_ / 8;
        const std::uint32_t max = bits_ == 16 ? 65535 : 255;
        if (alpha_ && samples_ == colours_ + 1) {
            layOnWhite(raw_.data(), line, pixels, colours_, bytes, max);
        } else {
            // Extra samples other than a single alpha are dropped.
            const std::size_t keep = static_cast<std::size_t>(colours_) * bytes,
                              step = static_cast<std::size_t>(samples_) * bytes;
            for (std::size_t x = 0; x < pixels; ++x) std::memcpy(line + x * keep, raw_.data() + x * step, keep);
        }
        if (whiteIsZero_) {
            if (bytes == 1) {
                for (std::size_t x = 0; x < pixels; ++x) line[x] = static_cast<std::uint8_t>(255 - line[x]);
            } else {
                for (std::size_t x = 0; x < pixels; ++x) {
                    std::uint16_t v;
                    std::memcpy(&v, line + 2 * x, 2);
                    v = static_cast<std::uint16_t>(65535 - v);
                    std::memcpy(line + 2 * x, &v, 2);
                }
            }
        }
        return true;
    }

    bool readRgbaRow(std::uint8_t* line) {
        if (row_ >= chunkStart_ + chunkFilled_) {
            chunkStart_ = row_;
            chunkFilled_ = std::min(chunkRows_, height_ - row_);
            rgba_.row_offset = static_cast<int>(row_);
            rgba_.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba_, chunk_.data(), width_, chunkFilled_)) {
                if (message_.empty()) message_ = "cannot decode rows from " + std::to_string(row_ + 1);
                return false;
            }
        }
        // The RGBA reader's alpha is premultiplied: white shows through as 255 - A.
        const std::uint32_t* pixel = chunk_.data() + std::size_t{row_ - chunkStart_} * width_;
        for (std::size_t x = 0; x < width_; ++x) {
            const std::uint32_t p = pixel[x];
            const unsigned through = 255 - TIFFGetA(p);
            line[3 * x] = static_cast<std::uint8_t>(std::min(255u, TIFFGetR(p) + through));
            line[3 * x + 1] = static_cast<std::uint8_t>(std::min(255u, TIFFGetG(p) + through));
            line[3 * x + 2] = static_cast<std::uint8_t>(std::min(255u, TIFFGetB(p) + through));
        }
        return true;
    }

    TIFF* tiff_ = nullptr;
    std::string message_;
    int page_ = 0;
    std::uint32_t width_ = 0, height_ = 0, row_ = 0;
    std::size_t lineBytes_ = 0;
    int colours_ = 0, samples_ = 0, bits_ = 8;
    bool whiteIsZero_ = false, alpha_ = false;
    std::vector<std::uint8_t> raw_;
    TIFFRGBAImage rgba_{};
    bool rgbaOpen_ = false;
    std::vector<std::uint32_t> chunk_;
    std::uint32_t chunkRows_ = 0, chunkStart_ = 0, chunkFilled_ = 0;
};

}  // namespace

std::unique_ptr<PageSource> openTiff(int fd, std::string& error) {
    auto reader = std::make_unique<TiffReader>();
    if (!reader->open(fd, error)) return nullptr;
    return reader;
}

}  // namespace inkband::tool::input
