/*
 * Turns the bit-packed plane lines of a parsed stream into pictures and writes them as PAM images.
 * buildPictures checks the ink against the mode and the size limits and fixes each picture's
 * planes and size; writePam then unpacks one row at a time through decodeRow and interleaves the
 * planes. The pictures refer to the report's lines and hold no pixels of their own, so the report
 * must outlive them.
 */
#include "picture.h"

#include <algorithm>

namespace inkband::tool {

namespace rd = inkband::reader;

namespace {

// Decoded pixel values of one byte of a plane line.
unsigned pixelOf(std::uint8_t byte, unsigned bits, unsigned k) {
  // The leftmost pixel sits in the highest bits: at 2 bits, 0xB4 reads 2, 3, 1, 0 for k = 0 to 3.
  return (byte >> (8 - bits * (k + 1))) & ((1u << bits) - 1u);
}

const char* tupleType(int config) {
  switch (config) {
    case 1: return "CMYK";       // the fourth element is the k plane
    case 2: return "GRAYSCALE";  // lightness: MAXVAL - level
    case 3: return "CMYK";
    case 4: return "CMYKk";
    default: return "CMYk_C'M'Y'k'";
  }
}

}  // namespace

// A sent line may still be all zeros; a plane that is missing from the page or ends above y counts
// as not sent.
bool Picture::lineSent(std::uint32_t y) const {
  for (const PlaneView& v : planes) {
    if (v.page != nullptr && y < v.page->lines.size() && !v.page->lines[y].empty()) return true;
  }
  return false;
}

// Fills `out` with `width` levels of plane p, so the width must be set first. A missing plane, a
// missing line or the part beyond a short line reads as 0, no ink.
void Picture::decodeRow(std::size_t p, std::uint32_t y, std::vector<std::uint8_t>& out) const {
  out.assign(width, 0);
  const PlaneView& v = planes[p];
  if (v.page == nullptr || y >= v.page->lines.size()) return;
  const std::vector<std::uint8_t>& line = v.page->lines[y];
  const auto bits = static_cast<unsigned>(v.bits);
  const std::size_t perByte = 8 / bits;
  const std::size_t n = out.size();
  // Bytes beyond the width are ignored and the last one may count in part: 10 pixels at 2 bits
  // take (10 + 3) / 4 = 3 bytes, the third giving 2 pixels.
  const std::size_t bytes = std::min(line.size(), (n + perByte - 1) / perByte);
  for (std::size_t b = 0; b < bytes; ++b) {
    if (line[b] == 0) continue;
    const std::size_t first = b * perByte;
    const std::size_t count = std::min(perByte, n - first);
    for (std::size_t k = 0; k < count; ++k) out[first + k] = static_cast<std::uint8_t>(pixelOf(line[b], bits, static_cast<unsigned>(k)));
  }
}

// Given a null mode, fills it in where the plane identifiers allow that. On failure `pictures` may
// hold the pages done so far, their width not yet set, so use them only after true.
bool buildPictures(const rd::StreamReport& report, const ModeInfo*& mode, const PictureOptions& options,
                   std::vector<Picture>& pictures, std::string& error) {
  pictures.clear();
  if (mode == nullptr) {
    bool eight = false;
    for (const rd::Page& p : report.pages)
      for (const rd::PlanePage& pp : p.planes) eight = eight || (pp.id & 0x80) != 0;
    // An id with bit 0x80 set selects the first supported mode of plane configuration 5; other ids
    // leave the pixel's bit count open.
    if (eight) {
      for (const ModeInfo& m : supportedModes()) {
        if (m.planeConfig == 5) {
          mode = &m;
          break;
        }
      }
    }
    if (mode == nullptr) {
      error = "the stream does not say how many bits a pixel has; give the mode it was printed with (-m MODE)";
      return false;
    }
  }
  const bool eight = mode->planeConfig == 5;
  const auto ids = planeIdentifiers(mode->planeConfig);
  const int lineBits = eight ? 4 : mode->maxBits;
  const auto widest = static_cast<std::uint32_t>(maxLineWidth(lineBits));

  // Every inked pixel must lie within the mode's values, the widest line and
  // the size asked for; the pictures' size follows the ink found.
  std::uint32_t rightmost = 0;
  for (std::size_t n = 0; n < report.pages.size(); ++n) {
    const rd::Page& page = report.pages[n];
    Picture pic;
    // A plane the page lacks keeps its place with a null page, so the channel order and depth are
    // the same on each page.
    for (std::size_t p = 0; p < ids.size(); ++p) {
      PlaneView v;
      v.id = ids[p];
      v.bits = eight ? 4 : mode->planes[p].bits;
      v.maxValue = eight ? 15 : mode->planes[p].levels - 1;
      v.page = page.plane(ids[p]);
      pic.planes.push_back(v);
    }
    for (const rd::PlanePage& pp : page.planes) {
      if (std::find(ids.begin(), ids.end(), pp.id) == ids.end()) {
        error = "page " + std::to_string(n + 1) + " has plane " + std::string(rd::planeName(pp.id)) + ", which mode " +
                settingsText(mode->settings) + " does not print";
        return false;
      }
    }
    std::uint32_t lastInked = 0;  // lines up to the last with ink
    for (const PlaneView& v : pic.planes) {
      if (v.page == nullptr) continue;
      const auto bits = static_cast<unsigned>(v.bits);
      const unsigned perByte = 8 / bits;
      for (std::size_t y = 0; y < v.page->lines.size(); ++y) {
        const std::vector<std::uint8_t>& line = v.page->lines[y];
        for (std::size_t b = 0; b < line.size(); ++b) {
          // Zero bytes hold no ink and are skipped, so blank padding past the page edge is
          // accepted.
          if (line[b] == 0) continue;
          for (unsigned k = 0; k < perByte; ++k) {
            const unsigned value = pixelOf(line[b], bits, k);
            if (value == 0) continue;
            // Byte 3 at 4 pixels a byte with k = 2 is x = 14, which the messages count from 1 as
            // pixel 15.
            const std::size_t x = b * perByte + k;
            const std::string where = "page " + std::to_string(n + 1) + ", line " + std::to_string(y + 1) +
                                      ", plane " + std::string(rd::planeName(v.id)) + ", pixel " + std::to_string(x + 1);
            if (static_cast<int>(value) > v.maxValue) {
              error = where + ": value " + std::to_string(value) + ", but mode " + settingsText(mode->settings) +
                      " carries 0.." + std::to_string(v.maxValue) + " on that plane";
              return false;
            }
            if (x >= widest) {
              error = where + ": ink beyond the widest line the module produces (" + std::to_string(widest) +
                      " pixels at " + std::to_string(lineBits) + " bits)";
              return false;
            }
            // A width or height of 0 means none was asked for, and the ink found decides.
            if (options.width > 0 && x >= options.width) {
              error = where + ": ink right of the page width " + std::to_string(options.width) + " (--width)";
              return false;
            }
            if (options.height > 0 && y >= options.height) {
              error = where + ": ink below the page height " + std::to_string(options.height) + " (--height)";
              return false;
            }
            if (y >= options.maxHeight) {
              error = where + ": ink below the tallest page rendered, " + std::to_string(options.maxHeight) +
                      " lines (--max-height)";
              return false;
            }
            rightmost = std::max(rightmost, static_cast<std::uint32_t>(x + 1));
            lastInked = std::max(lastInked, static_cast<std::uint32_t>(y + 1));
          }
        }
      }
    }
    // A page without ink still gets one line, since a PAM image cannot have height 0.
    pic.height = options.height > 0 ? options.height : std::max<std::uint32_t>(1, lastInked);
    if (pic.height > options.maxHeight) {
      error = "page " + std::to_string(n + 1) + ": --height " + std::to_string(pic.height) +
              " is taller than the tallest page rendered, " + std::to_string(options.maxHeight) + " lines (--max-height)";
      return false;
    }
    pictures.push_back(std::move(pic));
  }
  // rightmost was gathered over all pages, so they share one width, which is why it is set only
  // after the loop.
  const std::uint32_t width = options.width > 0 ? options.width : std::max<std::uint32_t>(1, rightmost);
  if (width > widest) {
    error = "--width " + std::to_string(width) + " is wider than the widest line the module produces (" +
            std::to_string(widest) + " pixels at " + std::to_string(lineBits) + " bits)";
    return false;
  }
  for (Picture& pic : pictures) pic.width = width;
  return true;
}

// Needs at least one picture, since maxval comes from the first. It is the largest of the planes'
// maxima, and levels are not scaled to it: maxima of 3 and 1 give MAXVAL 3.
bool writePam(const std::vector<Picture>& pictures, const ModeInfo& mode, const PamSink& write) {
  int maxval = 0;
  for (const PlaneView& v : pictures.front().planes) maxval = std::max(maxval, v.maxValue);
  const bool lightness = mode.planeConfig == 2;
  std::vector<std::uint8_t> row, blank, values;
  for (const Picture& pic : pictures) {
    const std::size_t d = pic.planes.size();
    const std::string header = "P7\nWIDTH " + std::to_string(pic.width) + "\nHEIGHT " + std::to_string(pic.height) +
                               "\nDEPTH " + std::to_string(d) + "\nMAXVAL " + std::to_string(maxval) +
                               "\nTUPLTYPE " + tupleType(mode.planeConfig) + "\nENDHDR\n";
    if (!write(header.data(), header.size())) return false;
    // No ink is 0 as an ink amount but maxval as lightness.
    blank.assign(static_cast<std::size_t>(pic.width) * d, lightness ? static_cast<std::uint8_t>(maxval) : 0);
    row.resize(blank.size());
    for (std::uint32_t y = 0; y < pic.height; ++y) {
      if (!pic.lineSent(y)) {
        if (!write(blank.data(), blank.size())) return false;
        continue;
      }
      for (std::size_t p = 0; p < d; ++p) {
        pic.decodeRow(p, y, values);
        // Plane p fills each d-th byte from offset p: with d = 4, p = 1 and x = 2 the level lands
        // in row[9].
        std::uint8_t* to = row.data() + p;
        for (std::size_t x = 0, n = values.size(); x < n; ++x) {
          to[x * d] = lightness ? static_cast<std::uint8_t>(maxval - values[x]) : values[x];
        }
      }
      if (!write(row.data(), row.size())) return false;
    }
  }
  return true;
}


}  // namespace inkband::tool
