// The pages of a printer stream as pictures: each plane's pixel values, line
// by line, as the stream reader rebuilt them. Used by `inkband render` and by
// its fuzz target.
//
// A picture's size comes from the ink: its width is the rightmost pixel with
// ink on any page (or --width), its height the last line with ink on its page
// (or --height). Lines of zero bytes and vertical skips cost nothing. Limits:
// a width of at most the widest line the module produces at the planes'
// pixel size (30952 pixels at 1 bit, 15476 at 2, 7738 at 4) and a height of
// at most maxHeight lines.

#ifndef INKBAND_TOOL_PICTURE_H
#define INKBAND_TOOL_PICTURE_H

#include "modeInfo.h"

#include "inkband/reader.h"

#include <cstdint>
#include <functional>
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
  int maxValue = 0;                                // highest value a pixel may hold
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

// The pictures of every page of a stream the reader found sound, in the
// given mode (null: the eight planes name theirs; `mode` is then set).
// False with `error` set (one sentence naming the page) when a page holds
// what the mode does not print, ink outside the size asked for, or is past
// a limit.
bool buildPictures(const inkband::reader::StreamReport& report, const ModeInfo*& mode, const PictureOptions& options,
                   std::vector<Picture>& pictures, std::string& error);

// Where writePam puts its bytes; false when they cannot be written.
using PamSink = std::function<bool(const void* data, std::size_t size)>;

// Writes one PAM image per picture in the meanings `inkband print` reads:
// CMYK or CMYKk ink levels, GRAYSCALE lightness (MAXVAL - level) for a
// black-only mode, the eight planes' codes for configuration 5. A line no
// plane sent is one blank row, written without decoding anything. False
// when the sink fails.
bool writePam(const std::vector<Picture>& pictures, const ModeInfo& mode, const PamSink& write);

}  // namespace inkband::tool

#endif
