/*
 * Reads a print stream page by page into pictures and writes a picture out as a PAM image.
 * StreamPictures::open must succeed before page is called: it goes through the whole stream
 * without keeping lines, settles the mode and notes each page's byte range. StreamPictures::page
 * then reads one range again, this time with its lines, makes a view per plane, checks the inked
 * pixels and settles the size. The views point into the page held in current_, so a Picture is
 * usable only until the next call of page. The stream is held as a span, so its bytes must outlive
 * the object too.
 */
#include "inkband/render.h"

#include <algorithm>

namespace inkband::render {

namespace rd = inkband::reader;

namespace {

// "modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5".
std::string settingsText(const ModeSettings& s) {
    std::string text;
    for (const int v : {s.modeCode, s.modeOption1, s.modeOption2, s.modeOption3, s.modeOption4, s.modeOption5})
        text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// The plane identifiers a mode prints, in stream order: its input planes'
// inks, then, for the eight planes, their second dot sizes.
std::vector<std::uint8_t> planesOf(const ModeFacts& mode) {
    std::vector<std::uint8_t> ids;
    // The first round gives the first dot sizes, the second their partners in the same ink order.
    // With n inks, plane p + n is therefore the second dot size of plane p, and the ink drawing
    // relies on that pairing.
    for (const bool second : {false, true}) {
        if (second && !mode.eightPlanes()) break;
        for (int p = 0; p < mode.inputPlanes; ++p)
            ids.push_back(rd::planeIdentifier(mode.planes[static_cast<std::size_t>(p)].ink, second));
    }
    return ids;
}

// Decoded pixel values of one byte of a plane line.
unsigned pixelOf(std::uint8_t byte, unsigned bits, unsigned k) {
    // Pixel k counts from the left, the first one in the most significant bits. At 2 bits, byte
    // 0x1B holds 0, 1, 2, 3: k = 1 shifts by 4 and masks to 1. k must stay below 8 / bits, or the
    // shift count wraps around.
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

// One plane with data at line y is enough. A line past a plane's end counts as not sent, while a
// sent line of zero bytes still counts, so true does not promise ink.
bool Picture::lineSent(std::uint32_t y) const {
    for (const PlaneView& v : planes) {
        if (v.page != nullptr && y < v.page->lines.size() && !v.page->lines[y].empty()) return true;
    }
    return false;
}

// Fills out with exactly width values, whatever the plane holds. The row starts as zeros, so an
// absent plane, a missing or short line and zero bytes all read as no ink without further work.
void Picture::decodeRow(std::size_t p, std::uint32_t y, std::vector<std::uint8_t>& out) const {
    out.assign(width, 0);
    const PlaneView& v = planes[p];
    if (v.page == nullptr || y >= v.page->lines.size()) return;
    const std::vector<std::uint8_t>& line = v.page->lines[y];
    const auto bits = static_cast<unsigned>(v.bits);
    const std::size_t perByte = 8 / bits;
    const std::size_t n = out.size();
    // Stops at the end of the line or of the picture, whichever comes first. Rounding up keeps a
    // partly used last byte: 9 pixels at 2 bits need 3 bytes.
    const std::size_t bytes = std::min(line.size(), (n + perByte - 1) / perByte);
    for (std::size_t b = 0; b < bytes; ++b) {
        if (line[b] == 0) continue;
        const std::size_t first = b * perByte;
        // The last byte may hold more pixels than the row has left. With 9 pixels at 2 bits, byte
        // 2 starts at pixel 8 and gives only one; writing all four would run past out.
        const std::size_t count = std::min(perByte, n - first);
        for (std::size_t k = 0; k < count; ++k)
            out[first + k] = static_cast<std::uint8_t>(pixelOf(line[b], bits, static_cast<unsigned>(k)));
    }
}

// A null mode asks for the mode to be found from the stream; on success it points to the one used.
// On failure no pages are recorded, since the old ones are dropped first.
bool StreamPictures::open(std::span<const std::uint8_t> stream, const ModeFacts*& mode, const PictureOptions& options,
                          std::string& error) {
    stream_ = stream;
    options_ = options;
    pages_.clear();
    rd::ReadOptions countsOnly;
    countsOnly.keepLines = false;
    const rd::StreamReport report = rd::readStream(stream, countsOnly);
    violations_ = report.violations;
    if (!report.ok()) {
        error = std::to_string(report.violations.size()) + " violation" + (report.violations.size() == 1 ? "" : "s") +
                " of the stream format; nothing rendered";
        return false;
    }
    if (report.pages.empty()) {
        error = "no page in the stream";
        return false;
    }
    if (mode == nullptr) {
        // Only a second dot size gives the mode away, and one on any page is enough. Otherwise the
        // bits per pixel stay unknown and the caller has to name the mode.
        bool eight = false;
        for (const rd::Page& p : report.pages)
            for (const rd::PlanePage& pp : p.planes) eight = eight || rd::isSecondDotSize(pp.id);
        if (eight) {
            // The first eight-plane mode in the table is taken. viewPlanes reads every such mode
            // with 4 bits a pixel.
            for (const ModeFacts& m : kSupportedModes) {
                if (m.eightPlanes()) {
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
    mode_ = mode;
    for (std::size_t n = 0; n < report.pages.size(); ++n) {
        // A page runs to the start of the next, the last one to the end of the stream. Offsets 0
        // and 500 in 900 bytes give the ranges 0..500 and 500..900.
        const std::size_t end = n + 1 < report.pages.size() ? report.pages[n + 1].offset : stream.size();
        pages_.push_back({report.pages[n].offset, end});
    }
    return true;
}

// n counts from 0 and must be below the number of pages found by open; messages count from 1. The
// steps run in this order because each uses what the one before left, and the first failure stops
// the rest, leaving pic partly filled.
bool StreamPictures::page(std::size_t n, Picture& pic, std::string& error) {
    const std::string pageName = "page " + std::to_string(n + 1);
    pic = Picture{};
    std::uint32_t rightmost = 0, lastInked = 0;
    return readPage(n, pageName, error) && viewPlanes(pic, pageName, error) &&
           scanInk(pic, pageName, rightmost, lastInked, error) && settleSize(pic, rightmost, lastInked, error);
}

// The page alone, its kept lines within the tallest page of every plane.
bool StreamPictures::readPage(std::size_t n, const std::string& pageName, std::string& error) {
    rd::ReadOptions kept;
    // The limit covers the lines of all planes together. Widening before the multiplication keeps
    // the product out of 32-bit arithmetic.
    kept.maxLineSlots = std::size_t{options_.maxHeight} * rd::kMaxInkSetPlanes;
    const auto [begin, end] = pages_[n];
    current_ = rd::readStream(stream_.subspan(begin, end - begin), kept);
    if (current_.ok() && current_.pages.size() == 1) return true;
    error = pageName + ": " +
            (current_.ok() ? std::string("does not read as one page on its own") : current_.violations.front().message);
    return false;
}

// One view per plane the mode prints; a plane it does not print is refused.
bool StreamPictures::viewPlanes(Picture& pic, const std::string& pageName, std::string& error) const {
    const ModeFacts& mode = *mode_;
    const bool eight = mode.eightPlanes();
    const std::vector<std::uint8_t> ids = planesOf(mode);
    const rd::Page& page = current_.pages.front();
    pic.eightPlanes = eight;
    for (std::size_t p = 0; p < ids.size(); ++p) {
        PlaneView v;
        v.id = ids[p];
        v.bits = eight ? 4 : mode.planes[p].bits;
        v.maxValue = eight ? 15 : mode.planes[p].levels - 1;
        // Null when the page lacks this plane. The view is kept all the same, so plane positions
        // match the mode and the plane reads as blank.
        v.page = page.plane(ids[p]);
        pic.planes.push_back(v);
    }
    // Without this check, ink on such a plane would vanish from the picture unnoticed.
    for (const rd::PlanePage& pp : page.planes) {
        if (std::find(ids.begin(), ids.end(), pp.id) == ids.end()) {
            error = pageName + " has plane " + std::string(rd::planeName(pp.id)) + ", which mode " +
                    settingsText(mode.settings) + " does not print";
            return false;
        }
    }
    return true;
}

// Every inked pixel must lie within the mode's values, the widest line and
// the size asked for; the picture's size follows the ink found.
bool StreamPictures::scanInk(const Picture& pic, const std::string& pageName, std::uint32_t& rightmost,
                             std::uint32_t& lastInked, std::string& error) const {
    const auto widest = static_cast<std::uint32_t>(maxLineWidth(mode_->lineBits));
    // Planes are scanned one after another, so the fault reported is the first in plane order, not
    // necessarily the topmost on the page.
    for (const PlaneView& v : pic.planes) {
        if (v.page == nullptr) continue;
        const auto bits = static_cast<unsigned>(v.bits);
        const unsigned perByte = 8 / bits;
        for (std::size_t y = 0; y < v.page->lines.size(); ++y) {
            const std::vector<std::uint8_t>& line = v.page->lines[y];
            for (std::size_t b = 0; b < line.size(); ++b) {
                if (line[b] == 0) continue;
                // The whole byte is looked at, padding included, because the width is not known
                // yet.
                for (unsigned k = 0; k < perByte; ++k) {
                    const unsigned value = pixelOf(line[b], bits, k);
                    if (value == 0) continue;
                    const std::size_t x = b * perByte + k;
                    // This comes before the casts below: once x is under the widest line and y
                    // under the tallest page, both fit 32 bits.
                    if (!checkInkedPixel(v, pageName, x, y, value, widest, error)) return false;
                    rightmost = std::max(rightmost, static_cast<std::uint32_t>(x + 1));
                    lastInked = std::max(lastInked, static_cast<std::uint32_t>(y + 1));
                }
            }
        }
    }
    // Lines past the kept ones are below the tallest page (checked after the
    // ink that was kept, whose faults come first in the page).
    if (!current_.limits.empty()) {
        error = pageName + ": ink below the tallest page rendered, " + std::to_string(options_.maxHeight) +
                " lines (--max-height)";
        return false;
    }
    return true;
}

bool StreamPictures::checkInkedPixel(const PlaneView& v, const std::string& pageName, std::size_t x, std::size_t y,
                                     unsigned value, std::uint32_t widest, std::string& error) const {
    // Named only when something is wrong: this runs for every inked pixel.
    const auto where = [&] {
        return pageName + ", line " + std::to_string(y + 1) + ", plane " + std::string(rd::planeName(v.id)) +
               ", pixel " + std::to_string(x + 1);
    };
    if (static_cast<int>(value) > v.maxValue) {
        error = where() + ": value " + std::to_string(value) + ", but mode " + settingsText(mode_->settings) +
                " carries 0.." + std::to_string(v.maxValue) + " on that plane";
        return false;
    }
    if (x >= widest) {
        error = where() + ": ink beyond the widest line the module produces (" + std::to_string(widest) +
                " pixels at " + std::to_string(mode_->lineBits) + " bits)";
        return false;
    }
    // Zero means no width was asked for. With atLeast the size is a minimum, so ink beyond it
    // widens the page in settleSize instead of failing here; the height below works alike.
    if (!options_.atLeast && options_.width > 0 && x >= options_.width) {
        error = where() + ": ink right of the page width " + std::to_string(options_.width) + " (--width, --paper)";
        return false;
    }
    if (!options_.atLeast && options_.height > 0 && y >= options_.height) {
        error = where() + ": ink below the page height " + std::to_string(options_.height) + " (--height, --paper)";
        return false;
    }
    if (y >= options_.maxHeight) {
        error = where() + ": ink below the tallest page rendered, " + std::to_string(options_.maxHeight) +
                " lines (--max-height)";
        return false;
    }
    return true;
}

// The size asked for (at least the ink's, with atLeast), else the ink's, within the limits.
bool StreamPictures::settleSize(Picture& pic, std::uint32_t rightmost, std::uint32_t lastInked,
                                std::string& error) const {
    const int lineBits = mode_->lineBits;
    const auto widest = static_cast<std::uint32_t>(maxLineWidth(lineBits));
    // Nothing asked takes the ink's extent, and at least 1, so a blank page becomes 1 by 1. Asked
    // 100 with ink to 120 gives 120 with atLeast; without it such ink has already been refused, so
    // the asked size stands.
    const auto sized = [&](std::uint32_t asked, std::uint32_t ink) {
        if (asked == 0) return std::max<std::uint32_t>(1, ink);
        return options_.atLeast ? std::max(asked, ink) : asked;
    };
    pic.width = sized(options_.width, rightmost);
    pic.height = sized(options_.height, lastInked);
    // The ink itself has passed these limits, so it is a size asked for that can fail here.
    if (pic.width > widest) {
        error = "a page width of " + std::to_string(pic.width) +
                " pixels is wider than the widest line the module produces (" + std::to_string(widest) + " pixels at " +
                std::to_string(lineBits) + " bits)";
        return false;
    }
    if (pic.height > options_.maxHeight) {
        error = "a page height of " + std::to_string(pic.height) + " lines is taller than the tallest page rendered, " +
                std::to_string(options_.maxHeight) + " lines (--max-height)";
        return false;
    }
    return true;
}

// Returns false as soon as the sink refuses a write, leaving the output cut short. The mode must
// be the one the picture was made with, as its planeConfig decides the tuple type and whether
// samples are inverted.
bool writePam(const Picture& pic, const ModeFacts& mode, const Sink& write) {
    int maxval = 0;
    // One MAXVAL serves all planes. A plane with fewer levels keeps its raw values and is not
    // scaled up to it.
    for (const PlaneView& v : pic.planes) maxval = std::max(maxval, v.maxValue);
    const bool lightness = mode.planeConfig == 2;
    const std::size_t d = pic.planes.size();
    const std::string header = "P7\nWIDTH " + std::to_string(pic.width) + "\nHEIGHT " + std::to_string(pic.height) +
                               "\nDEPTH " + std::to_string(d) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                               tupleType(mode.planeConfig) + "\nENDHDR\n";
    if (!write(header.data(), header.size())) return false;
    // A row without ink, built once for all lines not sent. As lightness, no ink is maxval rather
    // than 0.
    const std::vector<std::uint8_t> blank(std::size_t{pic.width} * d,
                                          lightness ? static_cast<std::uint8_t>(maxval) : 0);
    std::vector<std::uint8_t> row(blank.size()), values;
    for (std::uint32_t y = 0; y < pic.height; ++y) {
        if (!pic.lineSent(y)) {
            if (!write(blank.data(), blank.size())) return false;
            continue;
        }
        for (std::size_t p = 0; p < d; ++p) {
            pic.decodeRow(p, y, values);
            // Samples are interleaved by pixel: with 4 planes, plane 2 of pixel 3 lands at 3 * 4 +
            // 2 = 14.
            std::uint8_t* to = row.data() + p;
            for (std::size_t x = 0, n = values.size(); x < n; ++x) {
                to[x * d] = lightness ? static_cast<std::uint8_t>(maxval - values[x]) : values[x];
            }
        }
        if (!write(row.data(), row.size())) return false;
    }
    return true;
}

}  // namespace inkband::render
