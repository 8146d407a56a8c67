// The paper and resolution of a job as `print` and `render` take them:
// --paper A4, A3, A5, Letter, Legal or WIDTHxHEIGHT with a unit, and
// --resolution DPI or XDPIxYDPI.

#ifndef INKBAND_TOOL_PAPER_H
#define INKBAND_TOOL_PAPER_H

#include "pageSource.h"

#include <cstdint>
#include <string_view>

namespace inkband::tool {

// --paper: A4, A3, A5, Letter, Legal (ignoring case), or WIDTHxHEIGHT with a
// unit (mm, cm, in, pt; "210x297mm"), half an inch to 200 inches a side.
bool parsePaper(std::string_view text, Geometry& g);

// --resolution: DPI or XDPIxYDPI, 72 to 2880.
bool parseResolution(std::string_view text, Geometry& g);

// The sheet in pixels at the geometry's resolution, as a page of it is laid out.
std::uint32_t sheetWidth(const Geometry& g);
std::uint32_t sheetHeight(const Geometry& g);

}  // namespace inkband::tool

#endif
