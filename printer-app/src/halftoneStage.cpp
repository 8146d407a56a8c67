// Until the halftoning component is linked in, a plain separation (grey
// component replacement into the first black plane) and an 8x8 ordered
// dither stand in for it.
#include "halftoneStage.h"

#include <algorithm>
#include <array>
#include <vector>

namespace inkband::printerapp {
namespace {

// Holds each threshold from 0 to 63 once, row by row, so an even tone raises a share of the pixels
// in every 8x8 cell that matches its fractional part.
constexpr std::array<uint8_t, 64> kBayer = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4,  36, 14, 46,
    6,  38, 60, 28, 52, 20, 62, 30, 54, 22, 3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27,
    49, 17, 57, 25, 15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// Turns each pixel into ink amounts of 0 to 255, then each amount into a level of its plane, one
// byte per pixel. The only state carried between lines is the row counter, so startPage must
// precede each page for the pattern to start at its top row.
class OrderedHalftoner final : public LineHalftoner {
public:
    OrderedHalftoner(PixelSpace space, uint32_t width, std::span<const PlaneInk> planes)
        : space_(space), width_(width), planes_(planes.begin(), planes.end()) {
        for (std::size_t p = 0; p < planes_.size(); ++p) {
            const char ink = planes_[p].ink;
            // Only the first black plane receives ink; a second one stays at level 0.
            if ((ink == 'K' || ink == 'k') && black_ < 0) black_ = static_cast<int>(p);
            if (ink == 'C' || ink == 'M' || ink == 'Y') colour_ = true;
        }
    }
    void startPage() override { y_ = 0; }
    void processLine(const uint8_t* line, std::span<uint8_t* const> out) override {
        for (std::size_t p = 0; p < planes_.size(); ++p) std::fill_n(out[p], width_, uint8_t{0});
        for (uint32_t x = 0; x < width_; ++x) {
            int c = 0, m = 0, yl = 0, k = 0;
            if (space_ == PixelSpace::Gray) {
                k = 255 - line[x];
            } else {
                const uint8_t* px = line + 3 * x;
                if (colour_) {
                    c = 255 - px[0];
                    m = 255 - px[1];
                    yl = 255 - px[2];
                    // The grey part common to all three inks moves to black. Light samples 55,
                    // 105, 205 give inks 200, 150, 50, so k = 50 and 150, 100, 0 remain. Without a
                    // black plane the colours keep everything.
                    k = black_ >= 0 ? std::min({c, m, yl}) : 0;
                    c -= k;
                    m -= k;
                    yl -= k;
                } else {
                    // The weights add up to 256, so white gives exactly 0 and black 255.
                    k = 255 - (px[0] * 77 + px[1] * 150 + px[2] * 29) / 256;
                }
            }
            const int threshold = kBayer[(y_ % 8) * 8 + x % 8];
            for (std::size_t p = 0; p < planes_.size(); ++p) {
                int amount = 0;
                switch (planes_[p].ink) {
                    case 'C': amount = c; break;
                    case 'M': amount = m; break;
                    case 'Y': amount = yl; break;
                    default: amount = static_cast<int>(p) == black_ ? k : 0; break;
                }
                const int steps = planes_[p].levels - 1;
                // For amount 128 on 4 levels, steps is 3 and scaled is 96. Thresholds below 32
                // then give level 1 and the others level 2, an average of 1.5. Amount 0 stays at
                // level 0 under every threshold, and 255 reaches the top level.
                const int scaled = amount * steps * 64 / 255;  // 0 .. steps * 64
                const int level = std::min(steps, (scaled + threshold) / 64);
                out[p][x] = static_cast<uint8_t>(level);
            }
        }
        ++y_;
    }

private:
    PixelSpace space_;
    uint32_t width_;
    std::vector<PlaneInk> planes_;
    int black_ = -1;
    bool colour_ = false;
    uint32_t y_ = 0;
};

}  // namespace

std::unique_ptr<LineHalftoner> LineHalftoner::create(PixelSpace space, uint32_t width,
                                                     std::span<const PlaneInk> planes, std::string& error) {
    if (width == 0 || planes.empty()) {
        error = "no pixels or no planes to halftone";
        return nullptr;
    }
    for (const PlaneInk& p : planes) {
        // Fewer than 2 levels would leave no step to dither between. `error` is written only when
        // null is returned.
        if (p.levels < 2 || p.levels > 8) {
            error = "a plane with " + std::to_string(p.levels) + " levels cannot be halftoned";
            return nullptr;
        }
    }
    return std::make_unique<OrderedHalftoner>(space, width, planes);
}

}  // namespace inkband::printerapp

namespace inkband::printerapp {

// Packs the first pixel into the highest bits and pads the last byte with zeros. At 2 bits, levels
// 1, 2, 3, 0, 3 become 6C C0. `bits` must divide 8, and each level must fit in `bits`, or it would
// spill into the pixel before it. The result is false for a line without ink.
bool packLevels(const uint8_t* levels, uint32_t width, int bits, uint8_t* out) {
    const uint32_t perByte = 8u / static_cast<uint32_t>(bits);
    const uint32_t bytes = (width + perByte - 1) / perByte;
    uint8_t any = 0;
    for (uint32_t b = 0, x = 0; b < bytes; ++b) {
        uint8_t v = 0;
        for (uint32_t i = 0; i < perByte; ++i, ++x) {
            v = static_cast<uint8_t>(v << bits);
            if (x < width) v = static_cast<uint8_t>(v | levels[x]);
        }
        out[b] = v;
        any = static_cast<uint8_t>(any | v);
    }
    return any != 0;
}

}  // namespace inkband::printerapp
