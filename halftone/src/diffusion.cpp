#include "diffusion.h"

#include <algorithm>
#include <cmath>

namespace inkband::halftone {

ModulationTable modulationTable(double strength) {
    ModulationTable table{};
    for (int i = 0; i < 64; ++i) {
        // Distance of the tone from the nearest level, 0 .. 0.5.
        const double f = (i + 0.5) / 64.0;
        const double nearLevel = std::min(f, 1.0 - f);
        const double amplitude = 0.30 - 0.25 * nearLevel;
        table[static_cast<std::size_t>(i)] = static_cast<int32_t>(std::lround(strength * amplitude * kLevelOne));
    }
    return table;
}

PlaneDiffuser::PlaneDiffuser(int levels, uint32_t width, int plane)
    : top_(levels - 1),
      width_(width),
      // Each plane reads the tile at its own offset, so that the planes'
      // dots do not fall on the same places.
      tileX_((plane * 23) % kTileSize),
      tileY_((plane * 41) % kTileSize),
      tile_(blueNoiseTile()),
      rowA_(width + 2, 0),
      rowB_(width + 2, 0),
      current_(rowA_.data()),
      next_(rowB_.data()) {}

void PlaneDiffuser::reset() {
    std::fill(rowA_.begin(), rowA_.end(), 0);
    std::fill(rowB_.begin(), rowB_.end(), 0);
}

void PlaneDiffuser::run(const int32_t* values, uint8_t* out, uint32_t line, const ModulationTable& modulation) {
    const int16_t* tileRow = tile_.data() + static_cast<std::size_t>((line + static_cast<uint32_t>(tileY_)) % kTileSize) * kTileSize;
    if (line % 2 == 0) {
        runDirected<1>(values, out, tileRow, modulation);
    } else {
        runDirected<-1>(values, out, tileRow, modulation);
    }
    std::swap(current_, next_);
}

template <int Step>
void PlaneDiffuser::runDirected(const int32_t* values, uint8_t* out, const int16_t* tileRow,
                                const ModulationTable& modulation) {
    const int32_t full = top_ << kLevelShift;
    const int n = static_cast<int>(width_);
    // Error cells are at index pixel + 1; cells 0 and n + 1 are guards.
    const int first = Step > 0 ? 1 : n;
    const int last = Step > 0 ? n : 1;
    const int32_t* cur = current_;
    int32_t* nxt = next_;
    int32_t carry = 0;
    // The next line's error for the cell behind this pixel and for the cell
    // below it, kept in registers until complete.
    int32_t pending = 0, started = 0;
    int tx = (first - 1 + tileX_) % kTileSize;
    for (int c = first;; c += Step) {
        const int32_t v = values[c - 1];
        // Everything but the error carried along the row is summed first, to
        // keep the loop's chain from pixel to pixel short.
        const int32_t offset = (tileRow[tx] * modulation[static_cast<std::size_t>((v >> 6) & 63)]) >> 11;
        const int32_t below = v + cur[c];
        const bool fixed = v == 0 || v == full;
        const int32_t want = below + carry;
        const int32_t level = std::clamp<int32_t>((want + (kLevelOne / 2 + offset)) >> kLevelShift, 0, top_);
        const int32_t err = fixed ? 0 : want - (level << kLevelShift);
        carry = (err * 7) >> 4;
        out[c - 1] = static_cast<uint8_t>(fixed ? v >> kLevelShift : level);
        const int32_t e1 = err >> 4;
        const int32_t e5 = (err * 5) >> 4;
        const int32_t e3 = err - carry - e1 - e5;
        if (c == first) {
            // Nothing lies behind the row's start: that share goes below.
            pending = started + e5 + e3;
        } else {
            nxt[c - Step] = pending + e3;
            pending = started + e5;
        }
        started = e1;
        if (c == last) break;
        tx = (tx + Step) & (kTileSize - 1);
    }
    // What the row's end would push past the page goes to the pixel below it,
    // so that no ink is lost at the edges.
    nxt[last] = pending + started + carry;
}

}  // namespace inkband::halftone
