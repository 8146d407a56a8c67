// Pictures scaled onto the paper by a streaming separable resampler: each
// source row is resampled across once, as it comes, into a ring of a few
// rows, and every page line is a weighted sum of the ring's rows. The filter
// is a tent as wide as one source pixel when enlarging (bilinear) and as one
// page pixel when reducing, so that every source pixel counts and nothing
// aliases into moire. Weights are computed once per page; memory is a few
// rows of the source and of the page, whatever their sizes.

#include "readers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace inkband::tool::input {

namespace {

// For each of `outSize` output pixels, the source pixels it takes and their weights.
struct Taps {
    std::vector<std::uint32_t> first, count, offset;
    std::vector<float> weights;
    std::uint32_t widest = 0;

    Taps(std::uint32_t inSize, std::uint32_t outSize) : first(outSize), count(outSize), offset(outSize) {
        const double scale = static_cast<double>(outSize) / inSize;
        const double radius = std::max(1.0, 1.0 / scale);
        std::vector<double> w;
        for (std::uint32_t j = 0; j < outSize; ++j) {
            const double centre = (j + 0.5) / scale - 0.5;
            const auto lo = static_cast<std::int64_t>(std::ceil(centre - radius));
            const auto hi = static_cast<std::int64_t>(std::floor(centre + radius));
            const auto clampIndex = [&](std::int64_t i) {
                return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, inSize - 1));
            };
            const std::uint32_t a = clampIndex(lo), b = clampIndex(hi);
            w.assign(b - a + 1, 0.0);
            double sum = 0;
            for (std::int64_t i = lo; i <= hi; ++i) {
                const double v = std::max(0.0, 1.0 - std::abs(i - centre) / radius);
                w[clampIndex(i) - a] += v;
                sum += v;
            }
            first[j] = a;
            count[j] = b - a + 1;
            offset[j] = static_cast<std::uint32_t>(weights.size());
            for (double v : w) weights.push_back(static_cast<float>(sum > 0 ? v / sum : 1.0 / w.size()));
            widest = std::max(widest, count[j]);
        }
    }
};

class FittedPages final : public PageSource {
public:
    FittedPages(std::unique_ptr<PageSource> pictures, const Geometry& geometry)
        : pictures_(std::move(pictures)), geometry_(geometry) {}

    bool nextPage(PageFormat& format, std::string& error) override {
        if (page_ > 0 && !skipRest(error)) return false;
        if (!pictures_->nextPage(in_, error)) return false;
        ++page_;
        const double pageWidth = std::round(geometry_.paperWidthPt / 72.0 * geometry_.xdpi);
        const double pageHeight = std::round(geometry_.paperHeightPt / 72.0 * geometry_.ydpi);
        if (!(pageWidth >= 1 && pageHeight >= 1 && pageWidth <= kMaxPictureWidth && pageHeight <= kMaxPictureHeight)) {
            error = onPage(page_, "the paper at this resolution is not between 1 x 1 and " +
                                      std::to_string(kMaxPictureWidth) + " x " + std::to_string(kMaxPictureHeight) +
                                      " pixels");
            return false;
        }
        width_ = static_cast<std::uint32_t>(pageWidth);
        height_ = static_cast<std::uint32_t>(pageHeight);
        // Pages printed count too: a thousand pictures of a pixel are a thousand sheets.
        const std::string broken = pixelLimitBroken(std::uint64_t{width_} * height_, printed_, geometry_.limits);
        if (!broken.empty()) {
            error = onPage(page_, broken);
            return false;
        }

        // The picture's own pixel shape counts; without a resolution its pixels are square.
        const bool known = in_.xdpi > 0 && in_.ydpi > 0;
        const double inchesWide = in_.width / (known ? in_.xdpi : 1.0);
        const double inchesHigh = in_.height / (known ? in_.ydpi : 1.0);
        const double k = std::min(width_ / (inchesWide * geometry_.xdpi), height_ / (inchesHigh * geometry_.ydpi));
        pictureWidth_ = std::clamp<std::uint32_t>(
            static_cast<std::uint32_t>(std::lround(inchesWide * geometry_.xdpi * k)), 1, width_);
        pictureHeight_ = std::clamp<std::uint32_t>(
            static_cast<std::uint32_t>(std::lround(inchesHigh * geometry_.ydpi * k)), 1, height_);
        left_ = (width_ - pictureWidth_) / 2;
        top_ = (height_ - pictureHeight_) / 2;

        across_ = Taps(in_.width, pictureWidth_);
        down_ = Taps(in_.height, pictureHeight_);
        channels_ = static_cast<std::size_t>(in_.channels);
        ring_.assign(std::size_t{down_.widest} * pictureWidth_ * channels_, 0.0f);
        source_.assign(std::size_t{in_.width} * channels_ * in_.bytesPerSample, 0);
        sourceRow_ = 0;
        row_ = 0;

        format = in_;
        format.width = width_;
        format.height = height_;
        format.xdpi = geometry_.xdpi;
        format.ydpi = geometry_.ydpi;
        lineBytes_ = std::size_t{width_} * channels_ * in_.bytesPerSample;
        return true;
    }

    bool readLine(std::span<std::uint8_t> line, std::string& error) override {
        if (page_ == 0 || row_ >= height_ || line.size() < lineBytes_) {
            error = onPage(page_, "no such line");
            return false;
        }
        const std::uint32_t white = in_.meaning == Meaning::Light ? in_.maxval : 0;
        const std::uint32_t y = row_++;
        if (y < top_ || y >= top_ + pictureHeight_) {
            fill(line.data(), 0, width_, white);
            return true;
        }
        const std::uint32_t j = y - top_;
        const std::uint32_t last = down_.first[j] + down_.count[j] - 1;
        while (sourceRow_ <= last)
            if (!takeSourceRow(error)) return false;
        fill(line.data(), 0, left_, white);
        fill(line.data(), left_ + pictureWidth_, width_, white);

        const std::size_t n = std::size_t{pictureWidth_} * channels_;
        sum_.assign(n, 0.0f);
        const float* w = down_.weights.data() + down_.offset[j];
        for (std::uint32_t t = 0; t < down_.count[j]; ++t) {
            const float* r = ringRow(down_.first[j] + t);
            for (std::size_t i = 0; i < n; ++i) sum_[i] += w[t] * r[i];
        }
        store(line.data() + std::size_t{left_} * channels_ * in_.bytesPerSample, sum_.data(), n);
        return true;
    }

private:
    float* ringRow(std::uint32_t sourceRow) {
        return ring_.data() + std::size_t{sourceRow % down_.widest} * pictureWidth_ * channels_;
    }

    bool takeSourceRow(std::string& error) {
        if (!pictures_->readLine(source_, error)) return false;
        float* out = ringRow(sourceRow_++);
        const std::size_t c = channels_;
        for (std::uint32_t x = 0; x < pictureWidth_; ++x) {
            const float* w = across_.weights.data() + across_.offset[x];
            for (std::size_t ch = 0; ch < c; ++ch) {
                float s = 0;
                for (std::uint32_t t = 0; t < across_.count[x]; ++t)
                    s += w[t] * sample((across_.first[x] + t) * c + ch);
                out[x * c + ch] = s;
            }
        }
        return true;
    }

    float sample(std::size_t i) const {
        if (in_.bytesPerSample == 1) return source_[i];
        std::uint16_t v;
        std::memcpy(&v, source_.data() + 2 * i, 2);
        return v;
    }

    void fill(std::uint8_t* line, std::uint32_t from, std::uint32_t to, std::uint32_t value) const {
        const std::size_t a = std::size_t{from} * channels_, b = std::size_t{to} * channels_;
        if (in_.bytesPerSample == 1) {
            std::fill(line + a, line + b, static_cast<std::uint8_t>(value));
            return;
        }
        const auto v = static_cast<std::uint16_t>(value);
        for (std::size_t i = a; i < b; ++i) std::memcpy(line + 2 * i, &v, 2);
    }

    void store(std::uint8_t* out, const float* values, std::size_t n) const {
        const float top = static_cast<float>(in_.maxval);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint16_t>(std::clamp(values[i] + 0.5f, 0.0f, top));
            if (in_.bytesPerSample == 1)
                out[i] = static_cast<std::uint8_t>(v);
            else
                std::memcpy(out + 2 * i, &v, 2);
        }
    }

    // The source rows below the last one a page needed, so that the next page starts where it should.
    bool skipRest(std::string& error) {
        while (sourceRow_ < in_.height) {
            if (!pictures_->readLine(source_, error)) return false;
            ++sourceRow_;
        }
        return true;
    }

    std::unique_ptr<PageSource> pictures_;
    Geometry geometry_;
    PageFormat in_;
    std::uint64_t printed_ = 0;
    int page_ = 0;
    std::uint32_t width_ = 0, height_ = 0, pictureWidth_ = 0, pictureHeight_ = 0, left_ = 0, top_ = 0;
    std::uint32_t row_ = 0, sourceRow_ = 0;
    std::size_t channels_ = 0, lineBytes_ = 0;
    Taps across_{1, 1}, down_{1, 1};
    std::vector<float> ring_, sum_;
    std::vector<std::uint8_t> source_;
};

}  // namespace

std::unique_ptr<PageSource> fitToPaper(std::unique_ptr<PageSource> pictures, const Geometry& geometry) {
    return std::make_unique<FittedPages>(std::move(pictures), geometry);
}

}  // namespace inkband::tool::input
