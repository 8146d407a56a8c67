// Turning the lines of a print-system raster page into the plane lines that
// the output module takes.
//
// A raster page has one, three or four colour channels, each of 1, 2 or 4 bits
// per pixel, stored chunked (the channels of a pixel side by side), banded (each
// line holds every channel's line, one after the other) or planar (all lines of
// channel 0, then all lines of channel 1, ...). The module's planes each carry
// one ink at the mode's pixel width, pixel 0 of a byte in its most significant
// bits, 0 meaning no ink.
//
// Nothing here reads or writes files or uses the print-system library; the
// filter's main program feeds it what it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "inkband/facts/modeFacts.h"
#include "inkband/output.h"

namespace inkband::filter {

// Colour spaces of the raster format that the filter takes (the values of the
// print system's colour space field).
enum RasterColorSpace : uint32_t {
    kSpaceW = 0,      // luminance: 0 is black, the top value white
    kSpaceRgb = 1,    // red, green, blue light
    kSpaceK = 3,      // black ink
    kSpaceCmyk = 6,   // cyan, magenta, yellow, black
    kSpaceKcmy = 8,   // black, cyan, magenta, yellow
    kSpaceSw = 18,    // luminance, like W
    kSpaceSrgb = 19,  // RGB
};

// The contone a halftoned page is handed over in, 8 bits a sample: gray
// light, RGB light, or CMYK ink.
enum class ContoneSpace { Gray, RGB, CMYK };

enum class ColorOrder : uint32_t { Chunked = 0, Banded = 1, Planar = 2 };

// What to do with a raster value above the top level of the plane it goes to.
enum class LevelPolicy {
    Clamp,   // print it at the plane's top level (the default)
    Scale,   // map the raster's whole range 0 .. 2^bits - 1 onto the plane's levels, keeping the tone
             // (diffused onto the levels where a plane has fewer levels than the raster values)
    Strict,  // refuse the page
};

// The parts of a page header that decide the conversion.
struct RasterFormat {
    uint32_t colorSpace = 0;
    uint32_t bitsPerColor = 0;
    uint32_t bitsPerPixel = 0;
    ColorOrder order = ColorOrder::Chunked;
    uint32_t width = 0;         // pixels per line
    uint32_t height = 0;        // lines per page
    uint32_t bytesPerLine = 0;  // per line, or per channel line when planar
};

enum class Ink : uint8_t { Cyan, Magenta, Yellow, Black };

// How one raster channel is laid out in the bytes handed to convertLine.
struct ChannelView {
    const uint8_t* data = nullptr;  // the line bytes holding the channel
    uint32_t firstBit = 0;          // bit of pixel 0, from the MSB of data[0]
    uint32_t strideBits = 0;        // bits from one pixel to the next
};

// One input plane of the mode: where its pixels come from and how a raster
// value becomes a level.
struct PlanePlan {
    char letter = 0;  // 'C', 'M', 'Y', 'K' or 'k'
    Ink ink = Ink::Black;
    int channel = -1;  // raster channel, -1 when the raster has no such ink
    uint16_t levels = 0;
    // Level for every raster value 0 .. 15; -1 marks a value the page may not
    // hold (strict policy).
    std::array<int16_t, 16> levelOf{};
};

// Where the print system put the raster on the page, from the page header
// (all lengths in points but the raster's own size and resolution).
struct PageGeometry {
    uint32_t width = 0, height = 0;          // the raster, pixels and lines
    uint32_t resolution[2] = {0, 0};         // dots per inch, across and down
    uint32_t pageSize[2] = {0, 0};           // the sheet
    uint32_t boundingBox[4] = {0, 0, 0, 0};  // left, bottom, right, top of the imaged area
    uint32_t margins[2] = {0, 0};            // left and bottom of the raster
};

// The raster's offset on the sheet: blank pixels before its first, and the
// sheet line of its first line.
struct Placement {
    uint32_t left = 0;
    uint32_t top = 0;
};

// A raster the size of the bounding box sits at the box; one placed by its
// margins sits there; a raster the size of the sheet, or one whose header
// says nothing, at the top left corner.
Placement placeOnPage(const PageGeometry& page);

// Everything needed to print one page in one mode.
struct PagePlan {
    RasterFormat format;
    ModeSettings mode{};
    int modeRow = -1;
    uint16_t planeConfig = 0;
    int inputPlanes = 0;
    std::array<PlanePlan, 5> planes{};
    int channels = 0;
    uint32_t pixelBits = 0;         // bits per pixel of every plane
    uint32_t leftOffset = 0;        // blank pixels before the raster's first
    uint32_t planeLineBytes = 0;    // bytes of one plane line, the blank pixels included
    uint32_t channelLineBytes = 0;  // bytes of one channel's line (banded, planar)
    LevelPolicy policy = LevelPolicy::Clamp;
    // The raster is contone (or at another depth than the mode's) and is
    // halftoned for the planes; the channel mapping and level tables are then
    // not used.
    bool halftone = false;
    ContoneSpace contone = ContoneSpace::Gray;
};

// "0,0,0,1,0,15", and " (CMYK2)" after it when the mode has a name.
std::string describeMode(const ModeSettings& mode);

// Ink letter of input plane i in a plane configuration ('C', 'M', 'Y', 'K' or
// 'k'); 0 outside the configuration.
char planeLetter(uint16_t planeConfig, int plane);

// Number of colour channels of a colour space the filter takes; 0 otherwise.
int channelCount(uint32_t colorSpace);

// A short name of a colour space, for messages ("K", "CMYK", "RGB", ...).
std::string colorSpaceName(uint32_t colorSpace);

// Bytes a line (chunked, banded) or a channel line (planar) must have at least.
uint32_t minimumBytesPerLine(const RasterFormat& format);

// Widest page (pixels) that the module takes at a pixel width of `bits`.
uint32_t widestLine(uint32_t bits);

// Plans a page: checks that the raster can be printed in the mode and works
// out the mapping, with `leftOffset` blank pixels before the raster's first
// (fewer when the line would be wider than the mode takes). On failure
// returns false and puts a sentence into *why.
bool planPage(const RasterFormat& format, const ModeSettings& mode, LevelPolicy policy, PagePlan& plan,
              std::string* why, uint32_t leftOffset = 0);

// The channel views of one line: `line` is the whole line (chunked, banded);
// for planar pages pass one line per channel in `planarLines`.
std::array<ChannelView, 4> channelViews(const PagePlan& plan, const uint8_t* line,
                                        std::span<const uint8_t* const> planarLines = {});

// Where a value broke the strict policy.
struct LevelFault {
    int plane = -1;
    uint32_t pixel = 0;
    uint32_t value = 0;
};

// Converts one line into the level of every raster pixel on each plane.
// `out` holds plan.inputPlanes buffers of at least plan.format.width bytes;
// they are overwritten. inked[i] tells whether plane i has any ink. Returns
// false (and *fault) when a value breaks the strict policy; the buffers are
// then undefined.
bool convertLine(const PagePlan& plan, const std::array<ChannelView, 4>& views, std::span<std::vector<uint8_t>> out,
                 std::span<bool> inked, LevelFault* fault);

// One line of a halftoned page as contone: plan.format.width pixels of 1, 3
// or 4 samples of 8 bits (plan.contone), from a raster of any depth. A black-only
// mode takes any raster as gray.
void contoneLine(const PagePlan& plan, const std::array<ChannelView, 4>& views, uint8_t* out);

}  // namespace inkband::filter
