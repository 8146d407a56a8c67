// Contone in, levels out: the rendering stage in front of the output module.
//
// A Halftoner takes a page's contone lines one at a time (8- or 16-bit gray,
// RGB or CMYK), separates each pixel into the inks of the print mode's input
// planes and halftones every plane to its levels by error diffusion. It keeps
// a few lines per plane and nothing of the page; the same input gives
// the same levels on every run and every machine.
//
// What a print looks like (doc/halftone.md has the whole of it):
// - Tone: an input of darkness d (0 = white, 1 = black; for gray and RGB
//   d = 1 - sample / max, for CMYK the ink amount sample / max) prints a
//   mean ink level d * (levels - 1) on a uniform patch. White paper gets no
//   ink at all, full ink is solid.
// - RGB: the grey part of a colour, g = min(1 - r, 1 - g, 1 - b), prints
//   with black only past a grey of 0.3, along a smooth curve (black =
//   ((g - 0.3) / 0.7)^2, full at g = 1); C, M and Y print the rest, each
//   covering what the black leaves of its channel. Light colours, pastels,
//   skin tones and light greys carry no black dot; saturated colours carry
//   no black and no third ink; black is black alone. Gray input goes to the
//   black plane(s) only (to C, M and Y when the mode has no black). CMYK
//   input goes through as it is.
// - The eight-plane configuration's input planes (targets C 8, M 8, Y 8,
//   k 5, in that order) aim at the densities of inkband/eightPlaneInk.h: a
//   patch's mean density is its ink.
// - Two blacks (planes 'K' and 'k'): k, the second black, prints the light
//   and middle greys alone up to Options::secondBlackUpTo; in darker greys K
//   joins and takes over, reaching full K at black, with the coverage of the
//   two, 1 - (1 - K)(1 - k), equal to the grey asked for. A mode whose only
//   black is k prints its black with k.
// - The total ink of a pixel over all planes stays within Options::inkLimit;
//   C, M and Y give way, black never does.
//
// Nothing here prints, opens files (but an ICC profile named in Options) or
// keeps global state that changes.

#ifndef INKBAND_HALFTONE_H
#define INKBAND_HALFTONE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace inkband::halftone {

// Gray and RGB: light, 0 = black; CMYK: ink amount, 0 = no ink.
enum class Space { Gray, RGB, CMYK };

struct InputFormat {
    Space space;
    int bitsPerSample;  // 8 or 16 (16-bit samples are native-endian uint16_t)
    uint32_t width;     // pixels per line, 1 .. kMaxWidth
};

// Widest line a Halftoner takes.
inline constexpr uint32_t kMaxWidth = 1u << 17;

struct PlaneTarget {
    char ink;    // 'C', 'M', 'Y', 'K' or 'k' (k: the second black)
    int levels;  // 2..8: the plane prints levels 0 .. levels-1 (0 = no ink)
};

struct Options {
    // The printer's output profile (CMYK or gray): the separation goes
    // through it instead of the built-in one. Empty: built-in.
    std::string iccProfilePath;
    // The input's own profile, if it has one: pixels are converted from it
    // (to the printer profile, or to sRGB / sRGB gray for the built-in
    // separation; with CMYK input and no printer profile it is not used).
    std::vector<uint8_t> embeddedProfile;
    // Most ink a pixel gets over all planes, 1.0 being one plane at full ink
    // (1.0 .. 5.0). C, M and Y are scaled down to keep within it.
    double inkLimit = 2.6;
    // With planes K and k: the darkness up to which k prints the black
    // alone (0.05 .. 1.0; 1.0 leaves K unused).
    double secondBlackUpTo = 0.5;
    // Strength of the noise on the diffusion's threshold (0 .. 2). 0 leaves
    // no noise (the threshold's lean against the tone and the edge handling
    // stay), for comparison only.
    double modulation = 1.0;
};

class Halftoner {
public:
    // Null, and `error` set to one line, when the format, the targets or a
    // profile are not usable. `planes` holds 1 to 5 distinct inks.
    static std::unique_ptr<Halftoner> create(const InputFormat& in, std::span<const PlaneTarget> planes,
                                             const Options& options, std::string& error);
    ~Halftoner();
    Halftoner(const Halftoner&) = delete;
    Halftoner& operator=(const Halftoner&) = delete;

    // Separates and halftones the next line of the page (in.width pixels of
    // 1, 3 or 4 samples); writes one byte per pixel, the level
    // 0..levels-1, into out[p] (in.width bytes each) for every plane p, in
    // the order of the targets. Planes beyond out.size() are not written.
    void processLine(const void* line, std::span<uint8_t* const> out);

    // As `count` calls of processLine with a white line (every sample at its
    // maximum for gray and RGB, every ink 0 for CMYK), at a small part of
    // their cost: the levels and the error carried to the next line are the
    // ones those calls would give. White paper prints no ink and passes no
    // error on, so this clears the carried error and moves the page's line
    // count on; where white does not separate to no ink (a printer profile
    // may give it some), the lines are run as they are. If count > 0, out
    // gets the levels of the last of them (0 in every plane), as processLine
    // writes them.
    void passWhiteLines(uint32_t count, std::span<uint8_t* const> out);

    // Whether a white line separates to no ink on every plane (true for
    // the built-in separation; a printer profile may give white some ink),
    // so that passWhiteLines takes white lines at a small part of their cost.
    bool whiteIsPaper() const;

    // A line's plane values between separateLine and diffuseLine: 4 bytes
    // a pixel for one plane, 16 for up to four, 32 for more.
    class SeparatedLine {
    private:
        friend class Halftoner;
        std::vector<int32_t> values_;
        std::vector<uint16_t> converted_;  // the line through the ICC path
    };

    // processLine in two steps, for a caller that separates lines ahead on
    // one thread and diffuses them in page order on another: separateLine
    // separates `line` into `into` (sized on first use), diffuseLine
    // halftones it as the page's next line. The levels are the ones
    // processLine gives, and the steps may be mixed with processLine and
    // passWhiteLines in any order. separateLine reads the halftoner's
    // settings and writes `into` only; while it runs, another thread may
    // call diffuseLine, startPage, and, where no profile is used (Options),
    // processLine and passWhiteLines (with a profile these separate too),
    // but not separateLine. diffuseLine takes lines this halftoner
    // separated; one that was never separated prints as white.
    void separateLine(const void* line, SeparatedLine& into) const;
    void diffuseLine(SeparatedLine& line, std::span<uint8_t* const> out);

    // Starts a new page (clears the error carried between lines).
    void startPage();

    struct State;

private:
    explicit Halftoner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Packs one byte per pixel levels into a plane line of `bits` (1, 2 or 4)
// bits per pixel, first pixel in the most significant bits; returns the
// bytes written ((width * bits + 7) / 8), 0 for any other `bits`. Levels are
// masked to `bits`; the unused low bits of the last byte are 0.
std::size_t packLevels(const uint8_t* levels, uint32_t width, int bits, uint8_t* out);

}  // namespace inkband::halftone

#endif
