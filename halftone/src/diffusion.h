// Multi-level error diffusion of a line of every plane.
//
// The method: Floyd-Steinberg (weights 7, 3, 5, 1 / 16), every line left to
// right, with three changes, all outside the chain of error from pixel to
// pixel:
// - a lean of the threshold against the tone (lean() in diffusion.cpp),
//   which takes back the sharpening that error diffusion does of its own,
//   so that the print seen through the eye's blur is closer to the picture
//   than plain Floyd-Steinberg's;
// - half of the pixels, chosen by a tile, trade the shares they pass below
//   left and below right (3 and 1 sixteenths): plain diffusion's dots
//   settle into rows, whose spacing the eye finds down the page, and the
//   trade breaks them up without noise on the threshold, which would cost
//   the print's closeness to the picture;
// - an offset of the threshold from a noise field, against worms and the
//   textures left. The field is a 64 x 64 tile, 0.7 blue noise
//   (void-and-cluster) and 0.3 white noise from a hash; it and the trade's
//   tile are read by every block of 64 x 64 pixels at a place of its own
//   (a hash of the block), with the blocks of each row of blocks
//   staggered: nothing in them repeats, down or across the page. The
//   offset spans +-kModulation of a level at strength 1 (more in a plane
//   with white paper in or beside the run of pixels), 1.6 times that at a
//   level, 3.4 times 0.057 of a level from one, where a highlight's dots
//   fall into a lattice, and 5/8 of it halfway between two levels.
// The diffusion carries every bit of the error, so the tone stays exact. A
// pixel prints one of the two levels around its value, so that no offset
// scatters far levels into a tone. Each line is diffused kLeftPad pixels
// before its start and kRightPad past its end, with the end pixels
// repeated there and printed nowhere: error reaches the edge columns as it
// reaches any other, and they print the coverage of the rest.
//
// Values are ink in fixed point: level l is l << kLevelShift. A value of 0
// (paper white) always prints 0 and a value at the top level always prints
// the top level; neither passes error on, so white paper stays clean beside
// any tone and solid ink stays solid.

#ifndef INKBAND_HALFTONE_DIFFUSION_H
#define INKBAND_HALFTONE_DIFFUSION_H

#include <array>
#include <cstdint>
#include <vector>

#include "blueNoise.h"

namespace inkband::halftone {

inline constexpr int kLevelShift = 12;
inline constexpr int32_t kLevelOne = 1 << kLevelShift;
// Threshold offset at modulation strength 1, in levels, where the tone is
// at a level; halfway between two levels the offset keeps 5/8 of that.
inline constexpr double kModulation = 0.065;
// The same where white paper or solid ink is in or beside the run of
// pixels: the rules there drop error, and with the lighter offset the
// diffusion locks onto a dithered input's pattern and loses its tone.
inline constexpr double kModulationBesideWhite = 0.14;
// The share of blue noise in the noise field, the rest white.
inline constexpr double kBlueShare = 0.7;

// The error diffusion of all planes of a mode. Four planes share one SIMD
// register, so that one chain of error from pixel to pixel serves them all.
class Diffuser {
public:
    // levels[p] is plane p's level count (at most 8 planes); `modulation`
    // the strength of the threshold offset.
    Diffuser(const std::vector<int>& levels, uint32_t width, double modulation);

    // Clears the carried error.
    void reset();

    // The carried error as after a line whose values are all 0: none.
    void afterWhiteLine();

    // Where the next line's values go: plane p of pixel x at
    // values()[x * stride() + p], 0 .. (levels - 1) << kLevelShift.
    int32_t* values() { return values_.data() + valuesOffset(); }
    std::size_t stride() const { return stride_; }

    // Halftones the values of the line into the levels of the first
    // `planes` planes. `line` counts the page's lines and sets where the
    // line reads the noise.
    void run(uint8_t* const* out, std::size_t planes, uint32_t line);

    // A line of values kept outside the diffuser, laid out as its own: a
    // vector of valueLineSize() elements, zero outside the line, filled
    // from data() + valuesOffset() as values() is, so that lines can be
    // separated ahead while others are diffused; run(values, ...) diffuses
    // one as run(...) does the diffuser's own. A vector of another size is
    // diffused as white.
    std::size_t valueLineSize() const { return values_.size(); }
    std::size_t valuesOffset() const { return lead_ + kLeftPad * stride_; }
    void run(std::vector<int32_t>& values, uint8_t* const* out, std::size_t planes, uint32_t line) {
        if (values.size() != valueLineSize()) values.assign(valueLineSize(), 0);
        values_.swap(values);
        run(out, planes, line);
        values_.swap(values);
    }

private:
    // Pixels diffused beyond each end of the line, printed nowhere: the
    // line's ends then see error come and go as inside it, and the edge
    // columns print the patch's coverage, not a pile of the error that
    // could not go on. Error comes into a row from the left only, so the
    // row's start takes a few of a light tone's dot spacings (at 1 %, ten
    // pixels) to settle: with less before it, a 1 % patch's first columns
    // printed a tenth to a third light.
    static constexpr std::size_t kLeftPad = 64, kRightPad = 16;
    template <std::size_t Stride, bool Binary>
    void diffuse(uint32_t line);

    uint32_t width_;
    uint32_t padded_;
    std::size_t planes_;
    std::size_t groups_;
    std::size_t stride_;
    // Elements before the padded line's first pixel (white guards).
    std::size_t lead_ = 0;
    // Whether the work ahead of the row's chain takes eight elements a
    // step (AVX2, where the processor has it); the levels are the same.
    bool wide_ = false;
    std::vector<int32_t> top_;  // per lane, 0 for lanes without a plane
    // Per pixel and lane: the value of this line.
    std::vector<int32_t> values_;
    // The levels of this line, margins included, interleaved as the values
    // (with four planes all at two levels: a byte a pixel, plane p in bit p).
    std::vector<uint8_t> levels_;
    // The offsets at full weight, by tile row, tile column and lane, each
    // plane at its own place in the tile.
    std::vector<int32_t> bias_;
    // Likewise at kModulationBesideWhite.
    std::vector<int32_t> biasBesideWhite_;
    // White noise a level wide, by tile likewise: the error a pixel starts
    // with where none came from above.
    std::vector<int32_t> seedTile_;
    // By tile likewise, all ones where a pixel trades the shares of error
    // it passes below left and below right, else 0.
    std::vector<int32_t> swapTile_;
    // Per element of a segment, counted from the level below the value:
    // the value with the error from above; the rise, what the error carried
    // along the row must pass for the next level (the threshold less the
    // value, that error and the offset); and that level below.
    std::vector<int32_t> below_, rise_, lows_;
    // Error for this line and for the next, per cell and lane, with a guard
    // cell at each end.
    std::vector<int32_t> rowA_, rowB_;
    int32_t* current_;
    int32_t* next_;
};

}  // namespace inkband::halftone

#endif
