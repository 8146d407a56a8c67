// TIFF pictures through libtiff, every directory a page. Stripped images of
// 1, 8 or 16 bits in gray, RGB or CMYK are read a scanline at a time, in
// their own samples; every other kind libtiff knows (palettes, tiles,
// separate planes, YCbCr, premultiplied alpha) comes through libtiff's RGBA
// reader as 8-bit RGB, a strip or a row of tiles at a time. Rows come in
// their stored order, with the Orientation tag beside them for upright().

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

// 256 MiB, the ceiling on one allocation inside libtiff; open() lowers it to limits_.pictureMemory
// when that is smaller.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{256} << 20;
// 32 MiB of decoded RGBA at a time. At 4 bytes a pixel the widest picture, 262144 pixels, takes 1
// MiB a row, so a chunk of it holds at most 32 rows.
constexpr std::size_t kMaxRgbaChunkBytes = std::size_t{32} << 20;

// Keeps the first message only, since later ones tend to be consequences of it; text past 511
// characters is cut. The return value 1 tells libtiff the error is handled, so its global handler
// does not print it as well.
int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) *message = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Runs as open(), then nextPage() before each page, then readLine() for its rows from the top.
// startPage() picks one of two paths for the page, and rgbaOpen_ tells readLine() which one is in
// use.
class TiffReader final : public PageSource {
public:
    explicit TiffReader(const DocumentLimits& limits) : limits_(limits) {}
    // The RGBA state was set up on tiff_, so it is released before the handle is closed. TIFFClose
    // also closes the descriptor.
    ~TiffReader() override {
        if (rgbaOpen_) TIFFRGBAImageEnd(&rgba_);
        if (tiff_) TIFFClose(tiff_);
    }

    // Owns `fd` from the first line: a failed open leaves the descriptor with the caller of
    // libtiff, so both failure paths close it here, and after success TIFFClose does.
    bool open(int fd, std::string& error) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) {
            close(fd);
            error = "out of memory for the TIFF reader";
            return false;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &message_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, nullptr);
        // Bounds each single allocation, not their sum, so that a directory claiming a huge strip
        // fails instead of exhausting memory.
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options, static_cast<tmsize_t>(std::min<std::uint64_t>(limits_.pictureMemory, kMaxTiffAllocation)));
        tiff_ = TIFFFdOpenExt(fd, "TIFF", "r", options);
        TIFFOpenOptionsFree(options);
        if (!tiff_) {
            close(fd);
            fail(error);
            return false;
        }
        return true;
    }

    // Returns false both after the last page and on failure; only a failure sets `error`.
    bool nextPage(PageFormat& format, std::string& error) override {
        ++page_;
        // The RGBA state belongs to the directory being left, so it must end before
        // TIFFReadDirectory replaces that directory.
        if (rgbaOpen_) {
            TIFFRGBAImageEnd(&rgba_);
            rgbaOpen_ = false;
        }
        // Opening the file has already read the first directory, so only later pages advance. When
        // no further one can be read, an empty message_ means the document has ended.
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
        // row_ moves on only after a successful read, and both readers take the row number from
        // it.
        const bool ok = rgbaOpen_ ? readRgbaRow(line.data()) : readScanline(line.data());
        if (!ok) return fail(error);
        ++row_;
        return true;
    }

private:
    // Always returns false, so callers can return its result directly. A broken pixel limit is
    // reported in its own words, anything else as damage. Before the first nextPage() page_ is 0,
    // hence the max, which names page 1.
    bool fail(std::string& error) {
        if (refused_) {
            error = onPage(std::max(page_, 1), message_);
            return false;
        }
        error =
            onPage(std::max(page_, 1), "a damaged TIFF: " + (message_.empty() ? std::string("unreadable") : message_));
        return false;
    }

    // What a directory says of its picture.
    struct Facts {
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                      sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, inkSet = INKSET_CMYK,
                      compression = COMPRESSION_NONE, extraCount = 0;
        // Points into memory libtiff owns for the current directory; it is not freed here and must
        // not be kept past the page.
        std::uint16_t* extraKinds = nullptr;
        int colours = 0;  // 1, 3 or 4 for the kinds read directly; 0 for the rest
    };

    // The order matters: the limits are checked before any buffer is sized from the picture, and
    // lineBytes_ comes last because the start functions set channels and bytesPerSample. A 1000
    // pixel line of 16-bit CMYK takes 1000 * 4 * 2 = 8000 bytes.
    bool startPage(PageFormat& format) {
        Facts f;
        if (!readFacts(f) || !withinLimits(f)) return false;
        format = PageFormat{};
        format.width = width_ = f.width;
        format.height = height_ = f.height;
        format.orientation = f.orientation >= 1 && f.orientation <= 8 ? f.orientation : 1;
        row_ = 0;
        describeResolutionAndProfile(format);
        if (!(readsDirectly(f) ? startDirect(f, format) : startRgba(f, format))) return false;
        lineBytes_ = std::size_t{f.width} * format.channels * format.bytesPerSample;
        return true;
    }

    bool readFacts(Facts& f) {
        // These three tags have no default to fall back on, so a directory lacking one is refused.
        // The tags after them take the TIFF default when absent.
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &f.width) ||
            !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &f.height) ||
            !TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &f.photometric)) {
            if (message_.empty()) message_ = "no image size or photometric interpretation";
            return false;
        }
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &f.bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &f.planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &f.orientation);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_INKSET, &f.inkSet);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &f.compression);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &f.extraCount, &f.extraKinds);
        // Checked before any decoding, so the message can name the compression method by its
        // number.
        if (!TIFFIsCODECConfigured(f.compression)) {
            message_ = "compressed by a method (" + std::to_string(f.compression) + ") this libtiff cannot decode";
            return false;
        }
        // Photometric kinds not matched here leave colours at 0, which sends the page to the RGBA
        // reader.
        if (f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE) f.colours = 1;
        if (f.photometric == PHOTOMETRIC_RGB) f.colours = 3;
        if (f.photometric == PHOTOMETRIC_SEPARATED && f.inkSet == INKSET_CMYK) f.colours = 4;
        return true;
    }

    bool withinLimits(const Facts& f) {
        if (f.width == 0 || f.height == 0 || f.width > kMaxPictureWidth || f.height > kMaxPictureHeight) {
            message_ = "a picture of " + std::to_string(f.width) + " x " + std::to_string(f.height) +
                       " pixels; it must be at least 1 x 1 and at most " + std::to_string(kMaxPictureWidth) + " x " +
                       std::to_string(kMaxPictureHeight);
            return false;
        }
        // Widened before multiplying: the largest sides give 2^18 * 2^20 = 2^38 pixels, too many
        // for 32 bits. decoded_ carries the count from page to page. Within the limits the result
        // is empty, which also clears any message left from before.
        message_ = pixelLimitBroken(std::uint64_t{f.width} * f.height, decoded_, limits_);
        refused_ = !message_.empty();
        return !refused_;
    }

    // Stripped gray, RGB or CMYK in whole bytes (or 1-bit gray), samples together, unassociated alpha.
    bool readsDirectly(const Facts& f) const {
        const bool premultiplied = f.extraCount > 0 && f.extraKinds && f.extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        // The extra samples must be exactly those the directory declares: RGB with 4 samples and
        // one declared extra passes (4 - 3 == 1), but with none declared it goes to the RGBA
        // reader. One-bit data needs a single sample, since readScanline() takes each bit as a
        // pixel.
        return f.colours > 0 && !TIFFIsTiled(tiff_) && f.planar == PLANARCONFIG_CONTIG &&
               f.sampleFormat == SAMPLEFORMAT_UINT && !premultiplied && f.samples >= f.colours &&
               f.samples <= f.colours + 4 && f.samples - f.colours == f.extraCount &&
               (f.bits == 8 || f.bits == 16 || (f.bits == 1 && f.samples == 1));
    }

    void describeResolutionAndProfile(PageFormat& format) {
        float xres = 0, yres = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Without both resolutions, or with a unit that is not absolute, xdpi and ydpi keep their
        // PageFormat defaults. 100 pixels per centimetre become 254 dpi.
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yres) &&
            xres > 0 && yres > 0 && (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
            const double perInch = unit == RESUNIT_INCH ? 1.0 : 2.54;
            format.xdpi = xres * perInch;
            format.ydpi = yres * perInch;
        }
        std::uint32_t profileSize = 0;
        void* profile = nullptr;
        // The profile is copied because libtiff's pointer lasts only as long as its directory.
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile && profileSize > 0)
            format.iccProfile.assign(static_cast<std::uint8_t*>(profile),
                                     static_cast<std::uint8_t*>(profile) + profileSize);
    }

    bool startDirect(const Facts& f, PageFormat& format) {
        colours_ = f.colours;
        samples_ = f.samples;
        bits_ = f.bits;
        whiteIsZero_ = f.photometric == PHOTOMETRIC_MINISWHITE;
        // Alpha is blended only where larger samples are lighter. In CMYK and min-is-white gray 0
        // is the lightest value, so there the alpha sample is dropped like other extras.
        alpha_ = f.extraCount > 0 && f.extraKinds && f.extraKinds[0] == EXTRASAMPLE_UNASSALPHA && f.colours != 4 &&
                 !whiteIsZero_;
        format.channels = f.colours;
        format.meaning = f.colours == 4 ? Meaning::Ink : Meaning::Light;
        // One-bit pixels are widened to whole bytes of 0 or 255, so they are described as 8-bit
        // samples.
        format.bytesPerSample = f.bits == 16 ? 2 : 1;
        format.maxval = f.bits == 16 ? 65535 : 255;
        // The size of a row as stored, extra samples included, which can differ from lineBytes_.
        const tmsize_t size = TIFFScanlineSize(tiff_);
        if (size <= 0) return false;
        raw_.resize(static_cast<std::size_t>(size));
        return true;
    }

    // Every other kind through libtiff's RGBA reader, a strip or a row of
    // tiles at a time, in the stored order (the orientation is turned after).
    bool startRgba(const Facts& f, PageFormat& format) {
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(tiff_, reason) || !TIFFRGBAImageBegin(&rgba_, tiff_, 0, reason)) {
            if (message_.empty()) message_ = reason;
            return false;
        }
        rgbaOpen_ = true;
        // Asking for the orientation the picture already has keeps libtiff from flipping rows,
        // which would otherwise be turned a second time by upright().
        rgba_.req_orientation = rgba_.orientation;
        std::uint32_t chunk = 0;
        if (TIFFIsTiled(tiff_))
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &chunk);
        else
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &chunk);
        const std::uint32_t maxRows =
            static_cast<std::uint32_t>(std::max<std::size_t>(1, kMaxRgbaChunkBytes / (std::size_t{4} * f.width)));
        // A missing RowsPerStrip defaults to 4294967295 and is cut to the picture height or to
        // maxRows. Both upper bounds are at least 1, as clamp requires, because withinLimits()
        // refused empty pictures.
        chunkRows_ = std::clamp<std::uint32_t>(chunk, 1, std::min(maxRows, f.height));
        chunk_.assign(std::size_t{chunkRows_} * f.width, 0);
        chunkStart_ = 0;
        // No rows are held yet, so the first readRgbaRow() decodes.
        chunkFilled_ = 0;
        format.channels = 3;
        format.meaning = Meaning::Light;
        format.bytesPerSample = 1;
        format.maxval = 255;
        return true;
    }

    // Reads one stored row into raw_, then reduces it to the colour samples in `line`. Rows are
    // requested in rising order, as compressed strips need.
    bool readScanline(std::uint8_t* line) {
        if (TIFFReadScanline(tiff_, raw_.data(), row_, 0) < 0) return false;
        const std::size_t pixels = width_;
        if (bits_ == 1) {
            for (std::size_t x = 0; x < pixels; ++x) {
                // The leftmost pixel is the highest bit: x = 10 reads raw_[1] shifted right by 5.
                // Min-is-white is settled in the next line, so this branch returns before the
                // inversion below.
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
            // For 8-bit RGB with two extras keep is 3 and step is 5, so pixel 2 goes from raw
            // bytes 10..12 to line bytes 6..8.
            for (std::size_t x = 0; x < pixels; ++x) std::memcpy(line + x * keep, raw_.data() + x * step, keep);
        }
        // Only gray sets whiteIsZero_, so x counts samples as well as pixels here.
        if (whiteIsZero_) {
            if (bytes == 1) {
                for (std::size_t x = 0; x < pixels; ++x) line[x] = static_cast<std::uint8_t>(255 - line[x]);
            } else {
                for (std::size_t x = 0; x < pixels; ++x) {
                    std::uint16_t v;
                    // Copied through a variable because `line` is a byte buffer with no promise of
                    // 16-bit alignment.
                    std::memcpy(&v, line + 2 * x, 2);
                    v = static_cast<std::uint16_t>(65535 - v);
                    std::memcpy(line + 2 * x, &v, 2);
                }
            }
        }
        return true;
    }

    bool readRgbaRow(std::uint8_t* line) {
        // Decodes the next chunk once row_ passes the held rows. The last one may be shorter: with
        // 100 rows and chunks of 32, the chunk at row 96 holds 4.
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
            // With A = 128 and R = 100, through is 127 and the result 227. The min() stops a
            // colour larger than its alpha from wrapping round to dark.
            const unsigned through = 255 - TIFFGetA(p);
            line[3 * x] = static_cast<std::uint8_t>(std::min(255u, TIFFGetR(p) + through));
            line[3 * x + 1] = static_cast<std::uint8_t>(std::min(255u, TIFFGetG(p) + through));
            line[3 * x + 2] = static_cast<std::uint8_t>(std::min(255u, TIFFGetB(p) + through));
        }
        return true;
    }

    TIFF* tiff_ = nullptr;
    DocumentLimits limits_;
    std::uint64_t decoded_ = 0;  // pixels of the pages so far
    bool refused_ = false;       // a limit, not damage
    // open() gives libtiff the address of this string, so the reader must stay where it is while
    // tiff_ is open.
    std::string message_;
    int page_ = 0;
    // row_ is the next row to deliver, counted from 0.
    std::uint32_t width_ = 0, height_ = 0, row_ = 0;
    std::size_t lineBytes_ = 0;
    int colours_ = 0, samples_ = 0, bits_ = 8;
    bool whiteIsZero_ = false, alpha_ = false;
    std::vector<std::uint8_t> raw_;
    TIFFRGBAImage rgba_{};
    bool rgbaOpen_ = false;
    // Packed RGBA pixels of rows chunkStart_ up to, but not including, chunkStart_ + chunkFilled_.
    std::vector<std::uint32_t> chunk_;
    std::uint32_t chunkRows_ = 0, chunkStart_ = 0, chunkFilled_ = 0;
};

}  // namespace

// When open() fails it has already closed `fd`, and the reader is destroyed with tiff_ still null.
std::unique_ptr<PageSource> openTiff(int fd, const DocumentLimits& limits, std::string& error) {
    auto reader = std::make_unique<TiffReader>(limits);
    if (!reader->open(fd, error)) return nullptr;
    return reader;
}

}  // namespace inkband::tool::input
