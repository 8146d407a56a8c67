// JPEG pictures through libjpeg, one scanline at a time: gray, RGB (the
// decoder converts YCbCr) or CMYK. Adobe's CMYK JPEGs store the inks
// inverted; they are turned back into ink amounts. A warning of damaged data
// (a truncated file, a broken entropy segment) refuses the picture rather
// than print the decoder's gray fill.

#include "readers.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace inkband::tool::input {

namespace {

class JpegReader final : public PageSource {
public:
    explicit JpegReader(std::FILE* file) : file_(file) {
        jpeg_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = onError;
        errors_.pub.emit_message = onMessage;
        errors_.reader = this;
        if (setjmp(errors_.jump)) return;
        jpeg_create_decompress(&jpeg_);
        created_ = true;
    }
    ~JpegReader() override {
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
        if (page_ != 1 || row_ >= jpeg_.output_height || line.size() < lineBytes_) {
            error = onPage(page_, "no such line");
            return false;
        }
        if (!readRow(line.data())) return fail(error);
        if (invertedInk_)
            for (std::size_t i = 0; i < lineBytes_; ++i) line[i] = static_cast<std::uint8_t>(255 - line[i]);
        ++row_;
        return true;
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
        error = onPage(1, "a damaged JPEG: " + (message_.empty() ? std::string("unreadable") : message_));
        return false;
    }

    bool readHeader(PageFormat& format) {
        if (setjmp(errors_.jump)) return false;
        jpeg_stdio_src(&jpeg_, file_);
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&jpeg_, TRUE);
        if (jpeg_.image_width > kMaxPictureWidth || jpeg_.image_height > kMaxPictureHeight) {
            message_ = "the picture is larger than " + std::to_string(kMaxPictureWidth) + " x " +
                       std::to_string(kMaxPictureHeight) + " pixels";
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
        jpeg_start_decompress(&jpeg_);
        format.width = jpeg_.output_width;
        format.height = jpeg_.output_height;
        format.channels = jpeg_.output_components;
        format.meaning = jpeg_.out_color_space == JCS_CMYK ? Meaning::Ink : Meaning::Light;
        format.maxval = 255;
        format.bytesPerSample = 1;
        if (jpeg_.X_density > 0 && jpeg_.Y_density > 0 && (jpeg_.density_unit == 1 || jpeg_.density_unit == 2)) {
            const double perInch = jpeg_.density_unit == 1 ? 1.0 : 2.54;
            format.xdpi = jpeg_.X_density * perInch;
            format.ydpi = jpeg_.Y_density * perInch;
        }
        lineBytes_ = static_cast<std::size_t>(format.width) * format.channels;
        return true;
    }

    bool readRow(std::uint8_t* row) {
        if (setjmp(errors_.jump)) return false;
        JSAMPROW rows[1] = {row};
        return jpeg_read_scanlines(&jpeg_, rows, 1) == 1;
    }

    bool finish() {
        if (setjmp(errors_.jump)) return false;
        if (row_ == jpeg_.output_height && row_ > 0) jpeg_finish_decompress(&jpeg_);
        return true;
    }

    std::FILE* file_;
    jpeg_decompress_struct jpeg_{};
    Errors errors_{};
    bool created_ = false;
    bool invertedInk_ = false;
    std::string message_;
    int page_ = 0;
    std::uint32_t row_ = 0;
    std::size_t lineBytes_ = 0;
};

}  // namespace

std::unique_ptr<PageSource> openJpeg(int fd, std::string& error) {
    return readThroughStdio<JpegReader>(fd, "JPEG", error);
}

}  // namespace inkband::tool::input
