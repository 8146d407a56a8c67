/*
 * Builds a Little CMS transform from the image's colour profile to the printer's, or to a built-in
 * one, and applies it a line at a time. IccConverter::create() decides whether a conversion is
 * needed, opens and checks both profiles, and hands the finished transform to the converter it
 * returns, which owns it from then on. In a build without Little CMS, create() yields no
 * converter.
 */
#include "icc.h"

#ifdef INKBAND_HALFTONE_HAVE_LCMS
#include <lcms2.h>
#endif

namespace inkband::halftone {

#ifdef INKBAND_HALFTONE_HAVE_LCMS

namespace {

// Closes the handle on scope exit, so each early return in create() frees what was opened. Copying
// is barred because two owners would close one handle twice.
struct Profile {
    cmsHPROFILE handle = nullptr;
    explicit Profile(cmsHPROFILE h) : handle(h) {}
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    ~Profile() {
        if (handle) cmsCloseProfile(handle);
    }
};

cmsColorSpaceSignature signatureOf(Space s) {
    switch (s) {
        case Space::Gray: return cmsSigGrayData;
        case Space::RGB: return cmsSigRgbData;
        case Space::CMYK: return cmsSigCmykData;
    }
    return cmsSigRgbData;
}

const char* nameOf(Space s) {
    switch (s) {
        case Space::Gray: return "gray";
        case Space::RGB: return "RGB";
        case Space::CMYK: return "CMYK";
    }
    return "?";
}

// The layouts are interleaved, as the separation reads its samples. In the CMYK ones a higher
// value means more ink.
cmsUInt32Number formatterOf(Space s, int bits) {
    const bool wide = bits == 16;
    switch (s) {
        case Space::Gray: return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
        case Space::RGB: return wide ? TYPE_RGB_16 : TYPE_RGB_8;
        case Space::CMYK: return wide ? TYPE_CMYK_16 : TYPE_CMYK_8;
    }
    return TYPE_RGB_8;
}

// A plain 2.2 gamma with D50 white. The profile holds its own copy of the curve, so the curve can
// be freed at once.
cmsHPROFILE srgbGray() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return p;
}

// The profile assumed for input that has none.
cmsHPROFILE defaultInput(Space s) {
    switch (s) {
        case Space::Gray: return srgbGray();
        case Space::RGB: return cmsCreate_sRGBProfile();
        case Space::CMYK: return nullptr;
    }
    return nullptr;
}

}  // namespace

bool iccAvailable() { return true; }

// `error` is written on failure alone, so the caller must pass it in empty to tell a failure from
// a null that means no conversion.
std::unique_ptr<IccConverter> IccConverter::create(const InputFormat& in, const Options& options, std::string& error) {
    const bool printer = !options.iccProfilePath.empty();
    const bool embedded = !options.embeddedProfile.empty();
    // Without a printer profile the target is a built-in one, and there is none for CMYK, so those
    // inks pass through unconverted.
    if (!printer && (!embedded || in.space == Space::CMYK)) return nullptr;
    // CMYK without a profile of its own already holds the printer's inks.
    if (in.space == Space::CMYK && !embedded) return nullptr;

    Profile input(embedded ? cmsOpenProfileFromMem(options.embeddedProfile.data(),
                                                   static_cast<cmsUInt32Number>(options.embeddedProfile.size()))
                           : defaultInput(in.space));
    if (embedded && !input.handle) {
        error = "the image's embedded ICC profile is not readable";
        return nullptr;
    }
    if (embedded && cmsGetColorSpace(input.handle) != signatureOf(in.space)) {
        error = std::string("the image's embedded ICC profile is not for ") + nameOf(in.space) + " images";
        return nullptr;
    }

    Space outputSpace = in.space;
    Profile output(nullptr);
    if (printer) {
        output.handle = cmsOpenProfileFromFile(options.iccProfilePath.c_str(), "r");
        if (!output.handle) {
            error = "cannot read ICC profile " + options.iccProfilePath;
            return nullptr;
        }
        const cmsColorSpaceSignature s = cmsGetColorSpace(output.handle);
        if (s == cmsSigCmykData) {
            outputSpace = Space::CMYK;
        } else if (s == cmsSigGrayData) {
            outputSpace = Space::Gray;
        } else {
            error = "ICC profile " + options.iccProfilePath + " is not a CMYK or gray printer profile";
            return nullptr;
        }
    } else {
        // CMYK input has returned by now, so this is sRGB or its gray counterpart, and outputSpace
        // stays the input's.
        output.handle = defaultInput(in.space);
    }
    // Gray output profiles hold lightness, as the built-in gray path expects.
    const cmsUInt32Number outFormat = formatterOf(outputSpace, 16);
    // The input depth follows the image while the output is 16 bits: an 8-bit RGB pixel of 3 bytes
    // becomes 8 bytes of CMYK.
    cmsHTRANSFORM t = cmsCreateTransform(input.handle, formatterOf(in.space, in.bitsPerSample), output.handle,
                                         outFormat, INTENT_PERCEPTUAL, 0);
    if (!t) {
        error = "no colour transform from the image's profile to " +
                (printer ? options.iccProfilePath : std::string("sRGB"));
        return nullptr;
    }
    // The converter now owns the transform. Both profiles close on return, which Little CMS allows
    // once the transform exists.
    return std::unique_ptr<IccConverter>(new IccConverter(t, outputSpace));
}

IccConverter::~IccConverter() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void IccConverter::convert(const void* line, uint32_t width, uint16_t* out) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), line, out, width);
}

#else

bool iccAvailable() { return false; }

std::unique_ptr<IccConverter> IccConverter::create(const InputFormat&, const Options& options, std::string& error) {
    if (!options.iccProfilePath.empty()) {
        error = "ICC profiles are not supported: this build has no Little CMS (liblcms2-dev)";
    }
    return nullptr;
}

IccConverter::~IccConverter() = default;

// create() above returns null in each case, so no object exists to call this on.
void IccConverter::convert(const void*, uint32_t, uint16_t*) const {}

#endif

}  // namespace inkband::halftone
