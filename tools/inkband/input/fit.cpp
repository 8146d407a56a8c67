// Pictures scaled onto the paper by a streaming separable resampler: each
// source row is resampled across once, as it comes, into a ring of a few
// rows, and every page line is a weighted sum of the ring's rows. The filter
// is a tent as wide as one source pixel when enlarging (bilinear) and as one
// page pixel when reducing, so that every source pixel counts and nothing
// aliases into moire. Weights are computed once per page. The page's lines
// are made kBatch at a time: the source rows they take are read in order,
// then resampled across, and the lines made from them, each step shared
// out row by row among a few threads (every row and line is computed as
// one thread would, so the pixels are the same for any number of them);
// the next batch is made on a thread of its own while one is handed out.
// Memory is two batches of lines and the source rows one takes, whatever
// the sizes.

#include "readers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>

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

// Runs work(0) .. work(n - 1) on up to `threads` threads, this one among them.
template <class Work>
void shareOut(std::uint32_t n, int threads, const Work& work) {
    std::atomic<std::uint32_t> next{0};
    const auto take = [&] {
        for (std::uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) work(i);
    };
    std::vector<std::jthread> helpers;
    for (int k = 1; k < threads && static_cast<std::uint32_t>(k) < n; ++k) helpers.emplace_back(take);
    take();
}

// The processors this process may run on, at most kMostThreads.
int threadsToUse(int asked) {
    constexpr int kMostThreads = 4;
    if (asked > 0) return std::min(asked, kMostThreads);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int allowed = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(allowed, 1, kMostThreads);
}

class FittedPages final : public PageSource {
public:
    // Lines made at a time.
    static constexpr std::uint32_t kBatch = 32;

    FittedPages(std::unique_ptr<PageSource> pictures, const Geometry& geometry)
        : pictures_(std::move(pictures)), geometry_(geometry), threads_(threadsToUse(geometry.threads)) {}

    bool nextPage(PageFormat& format, std::string& error) override {
        ahead_ = {};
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
        // A picture reduced more cheaply by its reader than here comes so.
        pictures_->reduceTo(pictureWidth_, pictureHeight_, in_);

        across_ = Taps(in_.width, pictureWidth_);
        down_ = Taps(in_.height, pictureHeight_);
        channels_ = static_cast<std::size_t>(in_.channels);
        // The ring holds every source row a batch of lines takes.
        ringRows_ = 1;
        for (std::uint32_t j = 0; j < pictureHeight_; j += kBatch) {
            const std::uint32_t end = std::min(j + kBatch, pictureHeight_) - 1;
            ringRows_ = std::max(ringRows_, down_.first[end] + down_.count[end] - down_.first[j]);
        }
        ring_.assign(std::size_t{ringRows_} * pictureWidth_ * channels_, 0.0f);
        sourceBytes_ = std::size_t{in_.width} * channels_ * static_cast<std::size_t>(in_.bytesPerSample);
        source_.assign(sourceBytes_ * ringRows_, 0);
        pictureLineBytes_ = std::size_t{pictureWidth_} * channels_ * static_cast<std::size_t>(in_.bytesPerSample);
        for (Batch& b : batches_) b.lines.assign(pictureLineBytes_ * kBatch, 0);
        sourceRow_ = 0;
        row_ = 0;
        batchFirst_ = batchEnd_ = 0;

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
        if (j >= batchEnd_ && !nextBatch(j, error)) return false;
        fill(line.data(), 0, left_, white);
        fill(line.data(), left_ + pictureWidth_, width_, white);
        std::memcpy(line.data() + std::size_t{left_} * channels_ * in_.bytesPerSample,
                    batches_[current_].lines.data() + pictureLineBytes_ * (j - batchFirst_), pictureLineBytes_);
        return true;
    }

private:
    struct Batch {
        std::vector<std::uint8_t> lines;
        std::uint32_t count = 0;
        std::string error;  // the source failed
    };

    float* ringRow(std::uint32_t sourceRow) {
        return ring_.data() + std::size_t{sourceRow % ringRows_} * pictureWidth_ * channels_;
    }
    const float* ringRow(std::uint32_t sourceRow) const {
        return ring_.data() + std::size_t{sourceRow % ringRows_} * pictureWidth_ * channels_;
    }

    // The batch of lines from `first` on: the one made ahead, or made now;
    // then the batch after it is made on a thread of its own while this
    // one's lines are handed out.
    bool nextBatch(std::uint32_t first, std::string& error) {
        const bool madeAhead = ahead_.joinable();
        ahead_ = {};
        current_ ^= madeAhead ? 1 : 0;
        Batch& now = batches_[current_];
        if (!madeAhead) makeBatch(first, now);
        if (!now.error.empty()) {
            error = now.error;
            return false;
        }
        batchFirst_ = first;
        batchEnd_ = first + now.count;
        if (batchEnd_ < pictureHeight_) ahead_ = std::jthread([this] { makeBatch(batchEnd_, batches_[current_ ^ 1]); });
        return true;
    }

    // Lines `first` on (up to kBatch of them) into `batch`: their source rows
    // read, resampled across into the ring, and summed down.
    void makeBatch(std::uint32_t first, Batch& batch) {
        const std::uint32_t n = std::min(kBatch, pictureHeight_ - first);
        const std::uint32_t end = first + n - 1;
        const std::uint32_t from = sourceRow_, last = down_.first[end] + down_.count[end] - 1;
        batch.count = n;
        batch.error.clear();
        for (; sourceRow_ <= last; ++sourceRow_)
            if (!pictures_->readLine(sourceSlot(sourceRow_), batch.error)) return;
        if (last + 1 > from) shareOut(last + 1 - from, threads_, [&](std::uint32_t k) { resampleAcross(from + k); });
        shareOut(n, threads_, [&](std::uint32_t k) { sumDown(first + k, batch.lines.data() + pictureLineBytes_ * k); });
    }

    std::span<std::uint8_t> sourceSlot(std::uint32_t sourceRow) {
        return {source_.data() + sourceBytes_ * (sourceRow % ringRows_), sourceBytes_};
    }

    void resampleAcross(std::uint32_t sourceRow) {
        const std::uint8_t* in = sourceSlot(sourceRow).data();
        float* out = ringRow(sourceRow);
        if (in_.bytesPerSample == 1) {
            switch (channels_) {
                case 1: return across<std::uint8_t, 1>(in, out);
                case 3: return across<std::uint8_t, 3>(in, out);
                case 4: return across<std::uint8_t, 4>(in, out);
                default: break;
            }
        }
        for (std::uint32_t x = 0; x < pictureWidth_; ++x) {
            const float* w = across_.weights.data() + across_.offset[x];
            for (std::size_t ch = 0; ch < channels_; ++ch) {
                float s = 0;
                for (std::uint32_t t = 0; t < across_.count[x]; ++t)
                    s += w[t] * sample(in, (across_.first[x] + t) * channels_ + ch);
                out[x * channels_ + ch] = s;
            }
        }
    }

    // resampleAcross for samples of one byte and C channels: each pixel's
    // sums in the same order, so the same floats.
    template <class Sample, std::size_t C>
    void across(const std::uint8_t* row, float* out) const {
        const auto* in = reinterpret_cast<const Sample*>(row);
        for (std::uint32_t x = 0; x < pictureWidth_; ++x) {
            const float* w = across_.weights.data() + across_.offset[x];
            const Sample* s = in + std::size_t{across_.first[x]} * C;
            std::array<float, C> sum{};
            for (std::uint32_t t = 0; t < across_.count[x]; ++t)
                for (std::size_t ch = 0; ch < C; ++ch) sum[ch] += w[t] * static_cast<float>(s[t * C + ch]);
            std::memcpy(out + std::size_t{x} * C, sum.data(), sizeof sum);
        }
    }

    // Picture line j from the ring's rows, a stretch of samples at a time.
    void sumDown(std::uint32_t j, std::uint8_t* out) const {
        constexpr std::size_t kStretch = 512;
        const std::size_t n = std::size_t{pictureWidth_} * channels_;
        const float* w = down_.weights.data() + down_.offset[j];
        std::array<float, kStretch> sum;
        for (std::size_t at = 0; at < n; at += kStretch) {
            const std::size_t m = std::min(kStretch, n - at);
            std::fill_n(sum.begin(), m, 0.0f);
            for (std::uint32_t t = 0; t < down_.count[j]; ++t) {
                const float* r = ringRow(down_.first[j] + t) + at;
                for (std::size_t i = 0; i < m; ++i) sum[i] += w[t] * r[i];
            }
            store(out + at * static_cast<std::size_t>(in_.bytesPerSample), sum.data(), m);
        }
    }

    float sample(const std::uint8_t* row, std::size_t i) const {
        if (in_.bytesPerSample == 1) return row[i];
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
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
        const auto rounded = [top](float v) { return static_cast<std::uint16_t>(std::clamp(v + 0.5f, 0.0f, top)); };
        if (in_.bytesPerSample == 1) {
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(rounded(values[i]));
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t v = rounded(values[i]);
            std::memcpy(out + 2 * i, &v, 2);
        }
    }

    // The source rows below the last one a page needed, so that the next page starts where it should.
    bool skipRest(std::string& error) {
        while (sourceRow_ < in_.height) {
            if (!pictures_->readLine(sourceSlot(sourceRow_), error)) return false;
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
    int threads_ = 1;
    std::uint32_t ringRows_ = 1, batchFirst_ = 0, batchEnd_ = 0;
    std::size_t sourceBytes_ = 0, pictureLineBytes_ = 0;
    // Source rows in a ring as read, resampled across (ring_), and a batch of picture lines.
    std::vector<float> ring_;
    std::vector<std::uint8_t> source_;
    // Two batches of picture lines: the one handed out and the one made ahead.
    Batch batches_[2];
    int current_ = 0;
    std::jthread ahead_;  // last: joined before the rest goes
};

}  // namespace

std::unique_ptr<PageSource> fitToPaper(std::unique_ptr<PageSource> pictures, const Geometry& geometry) {
    return std::make_unique<FittedPages>(std::move(pictures), geometry);
}

}  // namespace inkband::tool::input
