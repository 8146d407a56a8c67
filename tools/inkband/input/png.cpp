// PNG pictures through libpng, one row at a time. Palettes and low bit
// depths are expanded to 8 bits, transparency is laid on white paper, and
// 16-bit samples come in native byte order. An interlaced PNG has to be
// decoded whole before its first row exists, so only that kind is held in
// memory (up to the picture memory limit). Text chunks and chunks libpng
// does not know are skipped unread; any other chunk's data (an ICC profile)
// is held up to kMaxChunkBytes, and at most kMaxKeptChunks of them.

#include "readers.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace inkband::tool::input {

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;
constexpr png_uint_32 kMaxKeptChunks = 256;
// Chunk names as libpng lists them: four letters and a zero each.
constexpr png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";

// The first nextPage reads the header and fixes the row layout, readLine then hands out rows top
// to bottom, and a second nextPage checks the end of the file. libpng reports errors by a long
// jump, so each method that reads through it sets its own jump point: a jump into a function that
// has already returned is undefined. fail() then turns the stored message into the caller's error.
class PngReader final : public PageSource {
public:
    PngReader(std::FILE* file, const DocumentLimits& limits) : file_(file), limits_(limits) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngReader() override {
        // Either create call in the constructor may have returned null; libpng accepts a null read
        // struct here, and the info pointer is passed on only when it exists.
        png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
        std::fclose(file_);
    }
    bool ready() const { return png_ && info_; }

    bool nextPage(PageFormat& format, std::string& error) override {
        ++page_;
        if (page_ > 1) {
            // The chunks after the image data are still checked.
            if (!finish()) return fail(error);
            // False with error left untouched marks the end of the pages, while damage found by
            // finish() fills error.
            return false;
        }
        if (!readHeader(format)) return fail(error);
        // The size of a line as the caller gets it, without alpha. For 100 pixels of 16-bit RGBA
        // this is 600 bytes, while rowBytes_ is 800.
        lineBytes_ = static_cast<std::size_t>(format.width) * format.channels * format.bytesPerSample;
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        if (page_ != 1 || row_ >= height_ || line.size() < lineBytes_) {
            error = onPage(page_, "no such line");
            return false;
        }
        // A row with alpha is longer than the caller's line, so it is decoded into a buffer of its
        // own and then blended into the line.
        std::uint8_t* decoded = alpha_ ? rowBuffer_.data() : line.data();
        if (interlaced_) {
            // The first line decodes all passes into image_; later lines only pick their row from
            // it.
            if (row_ == 0 && !readImage()) return fail(error);
            decoded = image_.data() + row_ * rowBytes_;
        } else if (!readRow(decoded)) {
            return fail(error);
        }
        if (alpha_)
            layOnWhite(decoded, line.data(), width_, colours_, bytesPerSample_, maxval_);
        else if (decoded != line.data())
            std::memcpy(line.data(), decoded, lineBytes_);
        ++row_;
        return true;
    }

private:
    static void onError(png_structp png, png_const_charp message) {
        // The text is kept before the jump, since libpng does not allow an error handler to
        // return.
        static_cast<PngReader*>(png_get_error_ptr(png))->message_ = message;
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    bool fail(std::string& error) {
        if (refused_) {
            error = onPage(1, message_);
            return false;
        }
        // libpng reports a short read only as a general read error, so the end-of-file flag gives
        // the clearer reason.
        if (std::feof(file_)) message_ = "the file ends early";
        error = onPage(1, "a damaged PNG: " + (message_.empty() ? std::string("unreadable") : message_));
        return false;
    }

    // Only plain data lives in the functions that set a jump point.
    bool readHeader(PageFormat& format) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, file_);
        // The limits and chunk rules must be set before png_read_info, which already applies them
        // to the chunks ahead of the image data.
        png_set_user_limits(png_, kMaxPictureWidth, kMaxPictureHeight);
        png_set_chunk_malloc_max(png_, kMaxChunkBytes);
        png_set_chunk_cache_max(png_, kMaxKeptChunks);
        // A count of 0 sets the rule for chunks unknown to libpng; the next call names the three
        // text chunks, which it would otherwise read and keep.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
        png_read_info(png_, info_);
        std::uint64_t counted = 0;
        // An empty message means the picture is within the limits. The product is taken in 64 bits
        // because two 32-bit sides can overflow.
        message_ = pixelLimitBroken(std::uint64_t{png_get_image_width(png_, info_)} * png_get_image_height(png_, info_),
                                    counted, limits_);
        if (!message_.empty()) {
            refused_ = true;
            return false;
        }
        const int colourType = png_get_color_type(png_, info_);
        const int depth = png_get_bit_depth(png_, info_);
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        // PNG stores 16-bit samples high byte first, so only little-endian machines swap them.
        if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png_);
        // This returns the number of passes: 7 for an interlaced picture, 1 otherwise.
        interlaced_ = png_set_interlace_handling(png_) > 1;
        // From here on the getters describe the transformed rows: a 4-bit palette picture with
        // transparency now reports 4 channels of 8 bits.
        png_read_update_info(png_, info_);

        width_ = png_get_image_width(png_, info_);
        height_ = png_get_image_height(png_, info_);
        const int channels = png_get_channels(png_, info_);
        bytesPerSample_ = png_get_bit_depth(png_, info_) == 16 ? 2 : 1;
        maxval_ = bytesPerSample_ == 2 ? 65535 : 255;
        alpha_ = channels == 2 || channels == 4;
        colours_ = alpha_ ? channels - 1 : channels;
        rowBytes_ = png_get_rowbytes(png_, info_);
        // For example, 10000 x 10000 pixels of 8-bit RGBA need 400,000,000 bytes, reported as 381
        // MB.
        if (interlaced_ && std::uint64_t{rowBytes_} * height_ > limits_.pictureMemory) {
            message_ = "an interlaced picture is decoded whole: " + std::to_string((rowBytes_ * height_) >> 20) +
                       " MB, over the limit of " + std::to_string(limits_.pictureMemory >> 20) +
                       " MB (--max-picture-memory); save it without interlacing";
            refused_ = true;
            return false;
        }
        if (alpha_) rowBuffer_.resize(rowBytes_);

        format = PageFormat{};
        format.width = width_;
        format.height = height_;
        format.channels = colours_;
        format.meaning = Meaning::Light;
        format.maxval = maxval_;
        format.bytesPerSample = bytesPerSample_;
        png_uint_32 xppm = 0, yppm = 0;
        int unit = 0;
        // Pixels per metre become dots per inch: 11811 gives about 300. Without the metre unit the
        // numbers are only an aspect ratio, so the resolution is left unset.
        if (png_get_pHYs(png_, info_, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER && xppm > 0 && yppm > 0) {
            format.xdpi = xppm * 0.0254;
            format.ydpi = yppm * 0.0254;
        }
        png_charp name = nullptr;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        int compression = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &profileSize) && profile && profileSize > 0)
            format.iccProfile.assign(profile, profile + profileSize);
        return true;
    }

    bool readRow(std::uint8_t* row) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, row, nullptr);
        return true;
    }

    bool readImage() {
        // Both buffers are sized before the jump point is set, so no vector is being changed when
        // an error jumps out. readHeader has already held this size to the memory limit.
        image_.resize(rowBytes_ * height_);
        rows_.resize(height_);
        for (std::uint32_t y = 0; y < height_; ++y) rows_[y] = image_.data() + y * rowBytes_;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows_.data());
        return true;
    }

    bool finish() {
        if (setjmp(png_jmpbuf(png_))) return false;
        // The rest of the file can be read only after the last row, so a page left early ends
        // without this check.
        if (row_ == height_) png_read_end(png_, nullptr);
        return true;
    }

    std::FILE* file_;
    DocumentLimits limits_;
    bool refused_ = false;  // a limit, not damage
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::string message_;
    int page_ = 0;
    std::uint32_t width_ = 0, height_ = 0, row_ = 0, maxval_ = 255;
    int colours_ = 0, bytesPerSample_ = 1;
    bool alpha_ = false, interlaced_ = false;
    std::size_t rowBytes_ = 0, lineBytes_ = 0;
    std::vector<std::uint8_t> rowBuffer_, image_;
    std::vector<png_bytep> rows_;
};

}  // namespace

std::unique_ptr<PageSource> openPng(int fd, const DocumentLimits& limits, std::string& error) {
    return readThroughStdio<PngReader>(fd, "PNG", limits, error);
}

}  // namespace inkband::tool::input
