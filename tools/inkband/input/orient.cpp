// Pictures turned upright. The TIFF Orientation tag and the EXIF one say
// where the stored rows' first row and first column belong on the picture
// as it is meant to be seen: 1 top and left (as stored), 2 top and right
// (mirrored), 3 bottom and right (half a turn), 4 bottom and left (flipped),
// 5 left and top (transposed), 6 right and top (stored a quarter turn
// anticlockwise: turned clockwise to show), 7 right and bottom, 8 left and
// bottom. A mirror is made line by line; everything else reads the page
// whole first, within the memory limit.

#include "readers.h"

#include <cstring>
#include <vector>

namespace inkband::tool::input {

namespace {

class UprightPages final : public PageSource {
public:
    UprightPages(std::unique_ptr<PageSource> pages, std::uint64_t memory) : pages_(std::move(pages)), memory_(memory) {}

    bool nextPage(PageFormat& format, std::string& error) override {
        ++page_;
        if (!pages_->nextPage(stored_, error)) return false;
        orientation_ = stored_.orientation >= 1 && stored_.orientation <= 8 ? stored_.orientation : 1;
        pixelBytes_ = static_cast<std::size_t>(stored_.channels) * stored_.bytesPerSample;
        shown(format);
        row_ = 0;
        whole_.clear();
        if (orientation_ > 2) {
            const std::uint64_t bytes = std::uint64_t{stored_.width} * stored_.height * pixelBytes_;
            if (bytes > memory_) {
                error =
                    onPage(page_, "turning the picture upright (orientation " + std::to_string(orientation_) +
                                      ") holds it whole: " + std::to_string(bytes >> 20) + " MB, over the limit of " +
                                      std::to_string(memory_ >> 20) + " MB (--max-picture-memory)");
                return false;
            }
        }
        storedLine_.resize(std::size_t{stored_.width} * pixelBytes_);
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        if (orientation_ == 1) return pages_->readLine(line, error);
        const std::size_t width = orientation_ >= 5 ? stored_.height : stored_.width;
        if (line.size() < width * pixelBytes_) {
            error = onPage(page_, "no such line");
            return false;
        }
        if (orientation_ == 2) {
            if (!pages_->readLine(storedLine_, error)) return false;
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(line.data() + x * pixelBytes_, storedLine_.data() + (width - 1 - x) * pixelBytes_,
                            pixelBytes_);
            return true;
        }
        if (whole_.empty() && !readWhole(error)) return false;
        const std::size_t w = stored_.width, h = stored_.height, y = row_++;
        for (std::size_t x = 0; x < width; ++x) {
            std::size_t r = 0, c = 0;  // the stored pixel shown at (x, y)
            switch (orientation_) {
                case 3: r = h - 1 - y, c = w - 1 - x; break;
                case 4: r = h - 1 - y, c = x; break;
                case 5: r = x, c = y; break;
                case 6: r = h - 1 - x, c = y; break;
                case 7: r = h - 1 - x, c = w - 1 - y; break;
                default: r = x, c = w - 1 - y; break;  // 8
            }
            std::memcpy(line.data() + x * pixelBytes_, whole_.data() + (r * w + c) * pixelBytes_, pixelBytes_);
        }
        return true;
    }

    // The stored page is reduced: a turned one with its sides swapped.
    void reduceTo(std::uint32_t width, std::uint32_t height, PageFormat& format) override {
        const bool turned = orientation_ >= 5;
        pages_->reduceTo(turned ? height : width, turned ? width : height, stored_);
        shown(format);
        storedLine_.resize(std::size_t{stored_.width} * pixelBytes_);
    }

private:
    // The page as it is shown, from the stored one.
    void shown(PageFormat& format) const {
        format = stored_;
        format.orientation = 1;
        if (orientation_ >= 5) {
            format.width = stored_.height;
            format.height = stored_.width;
            format.xdpi = stored_.ydpi;
            format.ydpi = stored_.xdpi;
        }
    }

    bool readWhole(std::string& error) {
        const std::size_t lineBytes = storedLine_.size();
        whole_.resize(lineBytes * stored_.height);
        for (std::uint32_t y = 0; y < stored_.height; ++y)
            if (!pages_->readLine(std::span(whole_.data() + y * lineBytes, lineBytes), error)) return false;
        return true;
    }

    std::unique_ptr<PageSource> pages_;
    std::uint64_t memory_;
    PageFormat stored_;
    int page_ = 0, orientation_ = 1;
    std::size_t pixelBytes_ = 0;
    std::uint32_t row_ = 0;
    std::vector<std::uint8_t> storedLine_, whole_;
};

}  // namespace

std::unique_ptr<PageSource> upright(std::unique_ptr<PageSource> pages, std::uint64_t memory) {
    return std::make_unique<UprightPages>(std::move(pages), memory);
}

}  // namespace inkband::tool::input
