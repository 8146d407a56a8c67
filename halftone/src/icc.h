// The ICC path: converts input lines through Little CMS, either to the
// printer's profile (CMYK or gray ink amounts) or, with only an embedded
// profile, to sRGB or sRGB gray for the built-in separation. Without Little
// CMS in the build, a printer profile is refused and an embedded profile is
// not used.

#ifndef INKBAND_HALFTONE_ICC_H
#define INKBAND_HALFTONE_ICC_H

#include <memory>
#include <string>
#include <vector>

#include "inkband/halftone.h"

namespace inkband::halftone {

class IccConverter {
public:
    // Null without error when no conversion is needed; null with `error`
    // set when a profile cannot be used.
    static std::unique_ptr<IccConverter> create(const InputFormat& in, const Options& options, std::string& error);
    ~IccConverter();

    // What a converted line holds: 16-bit samples of this space.
    Space outputSpace() const { return outputSpace_; }
    int outputChannels() const { return outputSpace_ == Space::Gray ? 1 : outputSpace_ == Space::RGB ? 3 : 4; }

    // Converts `width` pixels of `line` into `out` (outputChannels() samples
    // a pixel).
    void convert(const void* line, uint32_t width, uint16_t* out) const;

private:
    IccConverter(void* transform, Space outputSpace) : transform_(transform), outputSpace_(outputSpace) {}
    void* transform_;
    Space outputSpace_;
};

// Whether the build has the ICC path.
bool iccAvailable();

}  // namespace inkband::halftone

#endif
