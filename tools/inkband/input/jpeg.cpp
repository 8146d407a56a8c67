// JPEG pictures through libjpeg, one scanline at a time: gray, RGB (the
// decoder converts YCbCr) or CMYK. Adobe's CMYK JPEGs store the inks
// inverted; they are turned back into ink amounts. A warning of damaged data
// (a truncated file, a broken entropy segment) refuses the picture rather
// than print the decoder's gray fill. The EXIF orientation goes along with
// the page. A picture of more pixels than the page limit is refused before
// decoding, and so is one whose coefficients libjpeg would hold whole (a
// progressive or multi-scan JPEG) past the picture memory limit.

#include "readers.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace inkband::tool::input {

namespace {

class JpegReader final : public PageSource {
public:
    JpegReader(std::FILE* file, const DocumentLimits& limits) : file_(file), limits_(limits) {
        jpeg_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = onError;
        errors_.pub.emit_message = onMessage;
        errors_.reader = this;
        if (setjmp(errors_.jump)) return;
        jpeg_create_decompress(&jpeg_);
        created_ = true;
        // A second guard behind the check before decoding.
        jpeg_.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(limits.pictureMemory, LONG_MAX));
    }
    ~JpegReader() override {
        stopDecoding();
        if (created_) jpeg_destroy_decompress(&jpeg_);
        std::fclose(file_);
    }
    bool ready() const { return created_; }

    bool nextPage(PageFormat& format, std::string& error) override {
        ++page_;
        if (page_ > 1) {
            if (!finish()) return fail(error);
            return false;
        }
        if (!readHeader(format)) return fail(error);
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        if (page_ != 1 || row_ >= format_.height || line.size() < lineBytes_) {
            error = onPage(page_, "no such line");
            return false;
        }
        if (!started_ && !start()) return fail(error);
        if (decoder_.joinable()) {
            if (!takeDecodedRow(line.data())) return fail(error);
        } else if (!decodeRow(line.data())) {
            return fail(error);
        }
        ++row_;
        return true;
    }

    // The smallest of the scales 1/8, 1/4, 1/2 and 1 that gives at least
    // width x height: libjpeg does a part of its work in the DCT there (the
    // scales between these go through slower transforms: 7/8 takes twice
    // the time of the whole picture).
    void reduceTo(std::uint32_t width, std::uint32_t height, PageFormat& format) override {
        if (page_ != 1 || started_ || format_.width == 0) return;
        if (setjmp(errors_.jump)) return;  // the next line reports it
        for (const unsigned eighths : {1u, 2u, 4u, 8u}) {
            jpeg_.scale_num = eighths;
            jpeg_.scale_denom = 8;
            jpeg_calc_output_dimensions(&jpeg_);
            if (jpeg_.output_width >= width && jpeg_.output_height >= height) break;
        }
        describe();
        format = format_;
    }

private:
    struct Errors {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
        JpegReader* reader;
    };

    static void onError(j_common_ptr jpeg) {
        auto* errors = reinterpret_cast<Errors*>(jpeg->err);
        char text[JMSG_LENGTH_MAX];
        (*jpeg->err->format_message)(jpeg, text);
        errors->reader->message_ = text;
        std::longjmp(errors->jump, 1);
    }
    // Warnings (level -1) of damaged data end the decoding; trace messages
    // are dropped. Stray bytes between markers leave the image intact.
    static void onMessage(j_common_ptr jpeg, int level) {
        if (level == -1 && jpeg->err->msg_code != JWRN_EXTRANEOUS_DATA) onError(jpeg);
    }

    bool fail(std::string& error) {
        if (refused_) {
            error = onPage(1, message_);
            return false;
        }
        error = onPage(1, "a damaged JPEG: " + (message_.empty() ? std::string("unreadable") : message_));
        return false;
    }

    // What libjpeg holds of a picture before its first row when every scan
    // must be read first: a coefficient block of 128 bytes per 8 x 8 pixels
    // of each component, in rows of blocks as the sampling groups them.
    std::uint64_t wholeCoefficientBytes() const {
        if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&jpeg_))) return 0;
        std::uint64_t bytes = 0;
        for (int c = 0; c < jpeg_.num_components; ++c) {
            const jpeg_component_info& info = jpeg_.comp_info[c];
            const std::uint64_t h = std::max(1, info.h_samp_factor), v = std::max(1, info.v_samp_factor);
            const std::uint64_t wide = (info.width_in_blocks + h - 1) / h * h;
            const std::uint64_t high = (info.height_in_blocks + v - 1) / v * v;
            bytes += wide * high * DCTSIZE2 * sizeof(JCOEF);
        }
        return bytes;
    }

    // The orientation (1..8) in an EXIF block's first directory; 1 when there is none.
    static int exifOrientation(const jpeg_saved_marker_ptr markers) {
        for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
            if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
            const JOCTET* tiff = m->data + 6;
            const std::size_t size = m->data_length - 6;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) continue;
            auto u16 = [&](std::size_t at) -> unsigned {
                return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
            };
            auto u32 = [&](std::size_t at) -> std::uint64_t {
                return little ? u16(at) | std::uint64_t{u16(at + 2)} << 16 : std::uint64_t{u16(at)} << 16 | u16(at + 2);
            };
            if (u16(2) != 42) continue;
            const std::uint64_t ifd = u32(4);
            if (ifd + 2 > size) continue;
            const unsigned entries = u16(ifd);
            for (unsigned i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= size; ++i) {
                const std::size_t e = ifd + 2 + 12 * i;
                if (u16(e) == 0x0112 && u16(e + 2) == 3) {
                    const unsigned v = u16(e + 8);
                    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
                }
            }
        }
        return 1;
    }

    bool readHeader(PageFormat& format) {
        if (setjmp(errors_.jump)) return false;
        jpeg_stdio_src(&jpeg_, file_);
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&jpeg_, TRUE);
        if (jpeg_.image_width > kMaxPictureWidth || jpeg_.image_height > kMaxPictureHeight) {
            message_ = "the picture is larger than " + std::to_string(kMaxPictureWidth) + " x " +
                       std::to_string(kMaxPictureHeight) + " pixels";
            return false;
        }
        std::uint64_t counted = 0;
        message_ = pixelLimitBroken(std::uint64_t{jpeg_.image_width} * jpeg_.image_height, counted, limits_);
        // Turning the picture upright holds its rows too.
        const int orientation = exifOrientation(jpeg_.marker_list);
        const std::uint64_t held =
            wholeCoefficientBytes() + (orientation > 2 ? std::uint64_t{jpeg_.image_width} * jpeg_.image_height *
                                                             static_cast<unsigned>(jpeg_.num_components)
                                                       : 0);
        if (message_.empty() && held > limits_.pictureMemory)
            message_ = "the picture is held whole while decoding: " + std::to_string(held >> 20) +
                       " MB, over the limit of " + std::to_string(limits_.pictureMemory >> 20) +
                       " MB (--max-picture-memory)";
        if (!message_.empty()) {
            refused_ = true;
            return false;
        }
        switch (jpeg_.jpeg_color_space) {
            case JCS_GRAYSCALE: jpeg_.out_color_space = JCS_GRAYSCALE; break;
            case JCS_CMYK:
            case JCS_YCCK:
                jpeg_.out_color_space = JCS_CMYK;
                invertedInk_ = jpeg_.saw_Adobe_marker;
                break;
            default: jpeg_.out_color_space = JCS_RGB; break;
        }
        JOCTET* profile = nullptr;
        unsigned int profileSize = 0;
        format = PageFormat{};
        if (jpeg_read_icc_profile(&jpeg_, &profile, &profileSize) && profile) {
            format.iccProfile.assign(profile, profile + profileSize);
            std::free(profile);
        }
        format.orientation = orientation;
        format_ = std::move(format);
        jpeg_calc_output_dimensions(&jpeg_);
        describe();
        format = format_;
        return true;
    }

    // The page as the decoder gives it at its scale.
    void describe() {
        format_.width = jpeg_.output_width;
        format_.height = jpeg_.output_height;
        format_.channels = jpeg_.output_components;
        format_.meaning = jpeg_.out_color_space == JCS_CMYK ? Meaning::Ink : Meaning::Light;
        format_.maxval = 255;
        format_.bytesPerSample = 1;
        if (jpeg_.X_density > 0 && jpeg_.Y_density > 0 && (jpeg_.density_unit == 1 || jpeg_.density_unit == 2)) {
            const double perInch = jpeg_.density_unit == 1 ? 1.0 : 2.54;
            format_.xdpi = jpeg_.X_density * perInch * jpeg_.output_width / jpeg_.image_width;
            format_.ydpi = jpeg_.Y_density * perInch * jpeg_.output_height / jpeg_.image_height;
        }
        lineBytes_ = static_cast<std::size_t>(format_.width) * static_cast<std::size_t>(format_.channels);
    }

    // Starts decoding, on a thread of its own that runs up to a ring of
    // rows ahead of the reader (or here, row by row, without a thread).
    bool start() {
        if (!startDecompress()) return false;
        ahead_.assign(std::clamp<std::size_t>(kAheadBytes / lineBytes_, 2, kAheadRows) * lineBytes_, 0);
        try {
            decoder_ = std::thread([this] { decodeAhead(); });
        } catch (const std::system_error&) {
            ahead_.clear();
        }
        return true;
    }

    bool startDecompress() {
        if (setjmp(errors_.jump)) return false;
        jpeg_start_decompress(&jpeg_);
        started_ = true;
        return jpeg_.output_width == format_.width && jpeg_.output_height == format_.height &&
               static_cast<int>(jpeg_.output_components) == format_.channels;
    }

    std::uint8_t* aheadRow(std::uint32_t row) {
        return ahead_.data() + std::size_t{row} % (ahead_.size() / lineBytes_) * lineBytes_;
    }

    // The decoding thread: every row of the picture in turn, into the ring
    // as it has room; libjpeg is called from here alone while it runs.
    void decodeAhead() {
        const std::uint32_t rows = format_.height;
        const std::size_t slots = ahead_.size() / lineBytes_;
        for (std::uint32_t row = 0; row < rows; ++row) {
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stop_ || row - taken_ < slots; });
                if (stop_) return;
            }
            const bool ok = decodeRow(aheadRow(row));
            {
                const std::lock_guard lock(mutex_);
                if (ok) decoded_ = row + 1;
                decodeFailed_ = !ok;
            }
            decodedCv_.notify_one();
            if (!ok) return;
        }
    }

    // The next row from the decoding thread; false once it failed before it.
    bool takeDecodedRow(std::uint8_t* line) {
        {
            std::unique_lock lock(mutex_);
            decodedCv_.wait(lock, [&] { return decoded_ > row_ || decodeFailed_; });
            if (decoded_ <= row_) return false;
        }
        std::memcpy(line, aheadRow(row_), lineBytes_);
        {
            const std::lock_guard lock(mutex_);
            taken_ = row_ + 1;
        }
        room_.notify_one();
        return true;
    }

    // Ends the decoding thread, at once if rows remain.
    void stopDecoding() {
        if (!decoder_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_one();
        decoder_.join();
    }

    bool decodeRow(std::uint8_t* row) {
        if (!readRow(row)) return false;
        if (invertedInk_)
            for (std::size_t i = 0; i < lineBytes_; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
        return true;
    }

    bool readRow(std::uint8_t* row) {
        if (setjmp(errors_.jump)) return false;
        JSAMPROW rows[1] = {row};
        return jpeg_read_scanlines(&jpeg_, rows, 1) == 1;
    }

    bool finish() {
        // Every row was taken, so the decoding thread is done with them.
        stopDecoding();
        if (setjmp(errors_.jump)) return false;
        if (started_ && row_ == jpeg_.output_height && row_ > 0) jpeg_finish_decompress(&jpeg_);
        return true;
    }

    std::FILE* file_;
    DocumentLimits limits_;
    bool refused_ = false;  // a limit, not damage
    jpeg_decompress_struct jpeg_{};
    Errors errors_{};
    bool created_ = false;
    bool invertedInk_ = false;
    bool started_ = false;
    PageFormat format_;  // the page at the decoder's scale

    // Rows decoded ahead: at most kAheadRows of them, and kAheadBytes.
    static constexpr std::size_t kAheadRows = 64;
    static constexpr std::size_t kAheadBytes = std::size_t{4} << 20;
    std::vector<std::uint8_t> ahead_;
    std::mutex mutex_;
    std::condition_variable decodedCv_, room_;
    std::uint32_t decoded_ = 0, taken_ = 0;  // rows decoded into the ring, rows taken from it
    bool decodeFailed_ = false;              // message_ says why
    bool stop_ = false;
    std::thread decoder_;
    std::string message_;
    int page_ = 0;
    std::uint32_t row_ = 0;
    std::size_t lineBytes_ = 0;
};

}  // namespace

std::unique_ptr<PageSource> openJpeg(int fd, const DocumentLimits& limits, std::string& error) {
    return readThroughStdio<JpegReader>(fd, "JPEG", limits, error);
}

}  // namespace inkband::tool::input
