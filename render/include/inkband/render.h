// The pages of a printer stream as pictures, and the pictures as images:
// what `inkband render` writes and what the printer application shows of a
// job. Each plane's pixel values come, line by line, from the stream reader's
// reconstruction; nothing here reads the stream any other way.
//
// A picture's size: by default the ink's, its width the rightmost pixel with
// ink on its page and its height the last line with ink; PictureOptions can
// ask for a size (ink outside it is refused) or for a sheet the picture fills
// at least (growing where the ink reaches past it). Lines of zero bytes and
// vertical skips cost nothing. Limits: a width of at most the widest line the
// module produces at the planes' pixel size (30952 pixels at 1 bit, 15476 at
// 2, 7738 at 4) and a height of at most maxHeight lines.
//
// Ink on white paper, subtractive: each ink covers a fraction c of a pixel,
// level / (levels - 1) of its plane. Cyan takes c of the red light, magenta
// of the green, yellow of the blue, K and k of all three; several inks
// multiply: R = 255 (1 - cC)(1 - cK)(1 - ck), and so on. In the eight-plane
// configuration an ink's two planes add: c is the density of the sum of the
// two planes' 4-bit codes (inkband/eightPlaneInk.h, the table the halftoner
// aims at), at most 1.

#ifndef INKBAND_RENDER_H
#define INKBAND_RENDER_H

#include "inkband/facts/modeFacts.h"
#include "inkband/reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace inkband::render {

// The tallest picture rendered unless told otherwise: 45 inches at 720 dpi.
inline constexpr std::uint32_t kDefaultMaxHeight = 32768;
// The most maxHeight takes.
inline constexpr std::uint32_t kLargestMaxHeight = 1u << 20;

struct PlaneView {
    std::uint8_t id = 0;
    int bits = 0;
    int maxValue = 0;                                  // highest value a pixel may hold
    const inkband::reader::PlanePage* page = nullptr;  // null: not sent on the page
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool eightPlanes = false;  // the planes are C M Y k and their second dot sizes
    std::vector<PlaneView> planes;

    // Whether any plane has bytes on line y.
    bool lineSent(std::uint32_t y) const;
    // Values of line y of plane p, `width` of them, into out (resized).
    void decodeRow(std::size_t p, std::uint32_t y, std::vector<std::uint8_t>& out) const;
};

struct PictureOptions {
    std::uint32_t width = 0;   // 0: the rightmost ink
    std::uint32_t height = 0;  // 0: the last line with ink
    // The size is a sheet the picture fills at least: ink past it makes the
    // picture larger instead of being refused.
    bool atLeast = false;
    std::uint32_t maxHeight = kDefaultMaxHeight;
};

// A stream's pages as pictures, one page held at a time. open() reads the
// whole stream once without keeping lines, to check it and to learn its
// pages; page(n) then reads page n alone, keeping at most its lines within
// the limits. The stream's bytes must outlive the object.
class StreamPictures {
public:
    // False with `error` set when the stream has violations or no page, or the
    // mode is not known: `mode` null asks the stream (only the eight planes
    // name theirs), and is set.
    bool open(std::span<const std::uint8_t> stream, const ModeFacts*& mode, const PictureOptions& options,
              std::string& error);
    std::size_t pageCount() const { return pages_.size(); }
    // Violations found by open(), for listing.
    const std::vector<inkband::reader::Violation>& violations() const { return violations_; }
    // Page n (from 0) as a picture, valid until the next call. False with
    // `error` set (one sentence naming the page) when it holds what the mode
    // does not print, ink outside the size asked for, or is past a limit.
    bool page(std::size_t n, Picture& picture, std::string& error);

private:
    // The steps of page().
    bool readPage(std::size_t n, const std::string& pageName, std::string& error);
    bool viewPlanes(Picture& picture, const std::string& pageName, std::string& error) const;
    bool scanInk(const Picture& picture, const std::string& pageName, std::uint32_t& rightmost,
                 std::uint32_t& lastInked, std::string& error) const;
    bool checkInkedPixel(const PlaneView& view, const std::string& pageName, std::size_t x, std::size_t y,
                         unsigned value, std::uint32_t widest, std::string& error) const;
    bool settleSize(Picture& picture, std::uint32_t rightmost, std::uint32_t lastInked, std::string& error) const;

    std::span<const std::uint8_t> stream_;
    const ModeFacts* mode_ = nullptr;
    PictureOptions options_;
    std::vector<std::pair<std::size_t, std::size_t>> pages_;  // byte range of each page
    std::vector<inkband::reader::Violation> violations_;
    inkband::reader::StreamReport current_;
};

// Where an image's bytes go; false when they cannot be written.
using Sink = std::function<bool(const void* data, std::size_t size)>;

// Writes a picture as one PAM image in the meanings `inkband print` reads:
// CMYK or CMYKk ink levels, GRAYSCALE lightness (MAXVAL - level) for a
// black-only mode, the eight planes' codes for configuration 5. A line no
// plane sent is one blank row, written without decoding anything. False
// when the sink fails.
bool writePam(const Picture& picture, const ModeFacts& mode, const Sink& write);

// The inks on white paper as an RGB PNG, one pixel per pixel. False with
// `error` set when the sink fails.
bool writeInkPng(const Picture& picture, const Sink& write, std::string& error);

// Plane p as a grayscale PNG: black the plane's highest level (code 10 for
// the eight planes), white no ink.
bool writePlanePng(const Picture& picture, std::size_t p, const Sink& write, std::string& error);

// The inks on white paper as an RGB PNG scaled down to fit within
// maxWidth x maxHeight (never up), each pixel the mean of the block of the
// picture it covers. Holds one picture line and one line of sums; `size`
// gets the image's width and height.
bool writeInkPreview(const Picture& picture, std::uint32_t maxWidth, std::uint32_t maxHeight, const Sink& write,
                     std::pair<std::uint32_t, std::uint32_t>& size, std::string& error);

// The file-name-safe name of a plane: C M Y K k, and C2 M2 Y2 k2 for the
// second planes of the eight-plane configuration.
std::string planeFileName(std::uint8_t id);

}  // namespace inkband::render

#endif
