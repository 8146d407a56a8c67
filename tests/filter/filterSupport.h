// Helpers of the filter tests: rasters written and read with the print
// system's library, the filter run as a process, and an independent decoding
// of raster pages into the planes the printer should get.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

namespace filtertest {

struct RasterPage {
    cups_page_header2_t header{};
    std::vector<uint8_t> pixels;  // every line (every channel line when planar)
};

// A header for a page of the given layout, as a rasteriser would write it.
cups_page_header2_t makeHeader(unsigned colorSpace, unsigned bitsPerColor, unsigned order, unsigned width,
                               unsigned height);
// Bytes of all the pixel data of a page with this header.
std::size_t pageBytes(const cups_page_header2_t& header);

bool writeRaster(const std::string& path, const std::vector<RasterPage>& pages, std::size_t cutAfter = SIZE_MAX);
std::vector<RasterPage> readRaster(const std::string& path);

struct RunResult {
    int exitCode = -1;  // -1: did not exit normally
    std::vector<uint8_t> out;
    std::string err;
};

// Runs the filter with job arguments and the options string; the raster
// comes from stdin (the file `input`).
RunResult runFilter(const std::string& options, const std::string& input);

// A fresh path in the test's scratch directory.
std::string scratchPath(const std::string& name);

// Value of channel c of pixel x on line y, as the raster stores it.
unsigned rasterValue(const RasterPage& page, unsigned c, unsigned x, unsigned y);

// How the printer should see a page: one expected line per plane.
struct ExpectedPlane {
    uint8_t id = 0;  // plane identifier in the stream
    std::vector<std::vector<uint8_t>> lines;
};

enum class Levels { Clamp, Scale };

// Decodes a raster page into the planes of a mode given by its plane letters
// ("CMYk", "K", "CMYK", "CMYKk", or "CMYk8" for the eight-plane mode), the
// level count of each input plane and the level handling.
std::vector<ExpectedPlane> expectedPlanes(const RasterPage& page, const std::string& letters,
                                          const std::vector<int>& levels, Levels policy);

// Compares a stream against the expected pages. Empty when they agree, else a
// sentence naming the page, plane, line and first differing byte.
std::string compareStream(const std::vector<uint8_t>& stream, const std::vector<std::vector<ExpectedPlane>>& pages);

}  // namespace filtertest
