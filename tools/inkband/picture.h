// The pages of a printer stream as pictures: each plane's pixel values, line
// by line, as the stream reader rebuilt them. Used by `inkband render` and by
// its fuzz target.
//
// A picture's size comes from the ink: its width is the rightmost pixel with
// ink on its page (or --width), its height the last line with ink on its page
// (or --height). Lines of zero bytes and vertical skips cost nothing. Limits:
// a width of at most the widest line the module produces at the planes'
// pixel size (30952 pixels at 1 bit, 15476 at 2, 7738 at 4) and a height of
// at most maxHeight lines.

#ifndef INKBAND_TOOL_PICTURE_H
#define INKBAND_TOOL_PICTURE_H

#include "modeText.h"

#include "inkband/reader.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace inkband::tool {

// The tallest picture rendered unless told otherwise: 45 inches at 720 dpi.
inline constexpr std::uint32_t kDefaultMaxHeight = 32768;
// The most --max-height takes.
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
    std::vector<PlaneView> planes;

    // Whether any plane has bytes on line y.
    bool lineSent(std::uint32_t y) const;
    // Values of line y of plane p, `width` of them, into out (resized).
    void decodeRow(std::size_t p, std::uint32_t y, std::vector<std::uint8_t>& out) const;
};

struct PictureOptions {
    std::uint32_t width = 0;   // 0: the rightmost ink
    std::uint32_t height = 0;  // 0: the last line with ink
    std::uint32_t maxHeight = kDefaultMaxHeight;
};

// A stream's pages as pictures, one page held at a time. open() reads the
// whole stream once without keeping lines, to check it and to learn its
// pages; page(n) then reads page n alone, keeping at most its lines within
// the limits.
class StreamPictures {
public:
    // False with `error` set when the stream has violations or no page, or the
    // mode is not known: `mode` null asks the stream (only the eight planes
    // name theirs), and is set.
    bool open(std::span<const std::uint8_t> stream, const ModeFacts*& mode, const PictureOptions& options,
              std::string& error);
    std::size_t pageCount() const { return pages_.size(); }
    // Violations found by open(), for listing (at most `most`).
    const std::vector<inkband::reader::Violation>& violations() const { return violations_; }
    // Page n (from 0) as a picture, valid until the next call. False with
    // `error` set (one sentence naming the page) when it holds what the mode
    // does not print, ink outside the size asked for, or is past a limit.
    bool page(std::size_t n, Picture& picture, std::string& error);

private:
    std::span<const std::uint8_t> stream_;
    const ModeFacts* mode_ = nullptr;
    PictureOptions options_;
    std::vector<std::pair<std::size_t, std::size_t>> pages_;  // byte range of each page
    std::vector<inkband::reader::Violation> violations_;
    inkband::reader::StreamReport current_;
};

// Where writePam puts its bytes; false when they cannot be written.
using PamSink = std::function<bool(const void* data, std::size_t size)>;

// Writes a picture as one PAM image in the meanings `inkband print` reads:
// CMYK or CMYKk ink levels, GRAYSCALE lightness (MAXVAL - level) for a
// black-only mode, the eight planes' codes for configuration 5. A line no
// plane sent is one blank row, written without decoding anything. False
// when the sink fails.
bool writePam(const Picture& picture, const ModeFacts& mode, const PamSink& write);

}  // namespace inkband::tool

#endif
