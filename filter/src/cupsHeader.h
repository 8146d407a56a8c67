// What the filter takes from a print-system page header.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "rasterPlanes.h"

namespace inkband::filter {

// The header's enum fields are read as the integers they hold: a stream may
// put any value there.
template <class Field>
uint32_t plainValue(const Field& field) {
    static_assert(sizeof(Field) == sizeof(uint32_t));
    uint32_t value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

inline RasterFormat formatOf(const cups_page_header2_t& h) {
    RasterFormat f;
    f.colorSpace = plainValue(h.cupsColorSpace);
    f.bitsPerColor = h.cupsBitsPerColor;
    f.bitsPerPixel = h.cupsBitsPerPixel;
    f.order = static_cast<ColorOrder>(plainValue(h.cupsColorOrder));
    f.width = h.cupsWidth;
    f.height = h.cupsHeight;
    f.bytesPerLine = h.cupsBytesPerLine;
    return f;
}

inline PageGeometry geometryOf(const cups_page_header2_t& h) {
    PageGeometry g;
    g.width = h.cupsWidth;
    g.height = h.cupsHeight;
    std::copy(std::begin(h.HWResolution), std::end(h.HWResolution), g.resolution);
    std::copy(std::begin(h.PageSize), std::end(h.PageSize), g.pageSize);
    std::copy(std::begin(h.ImagingBoundingBox), std::end(h.ImagingBoundingBox), g.boundingBox);
    std::copy(std::begin(h.Margins), std::end(h.Margins), g.margins);
    return g;
}

}  // namespace inkband::filter
