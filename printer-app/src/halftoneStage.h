// The one place where the printer application turns 8-bit gray or sRGB lines
// into per-plane ink levels. Everything else sees only this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace inkband::printerapp {

enum class PixelSpace { Gray, Rgb };  // 8 bits per sample, 0 = black

struct PlaneInk {
    char ink;    // 'C', 'M', 'Y', 'K' or 'k'
    int levels;  // the plane prints levels 0 .. levels - 1
};

class LineHalftoner {
public:
    // Null and `error` set when the format or the planes cannot be used.
    static std::unique_ptr<LineHalftoner> create(PixelSpace space, uint32_t width,
                                                 std::span<const PlaneInk> planes, std::string& error);
    virtual ~LineHalftoner() = default;
    // Starts a new page.
    virtual void startPage() = 0;
    // Separates and halftones the next line (width pixels of 1 or 3 samples)
    // into one level byte per pixel for each plane, out[p] holding width bytes.
    virtual void processLine(const uint8_t* line, std::span<uint8_t* const> out) = 0;
};

}  // namespace inkband::printerapp

namespace inkband::printerapp {

// Packs one level byte per pixel into a plane line of `bits` (1, 2 or 4)
// bits per pixel, the first pixel in the most significant bits; returns
// whether any level is nonzero. `out` holds (width * bits + 7) / 8 bytes.
bool packLevels(const uint8_t* levels, uint32_t width, int bits, uint8_t* out);

}  // namespace inkband::printerapp
