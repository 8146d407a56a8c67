// Halftoning a contone page for the mode's planes, with the project's
// halftoning component.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inkband/halftone.h"
#include "rasterPlanes.h"

namespace inkband::filter {

class PageHalftoner {
public:
    // Null, and `error` set, when the component refuses the page's planes.
    static std::unique_ptr<PageHalftoner> create(const PagePlan& plan, std::string& error);

    // Turns one raster line into plan.inputPlanes plane lines (of at least
    // plan.planeLineBytes bytes, the blank pixels before the raster left as
    // they are); inked[i] tells whether plane i has any ink.
    void convertLine(const std::array<ChannelView, 4>& views, std::span<std::vector<uint8_t>> out,
                     std::span<bool> inked);

private:
    PageHalftoner(const PagePlan& plan, std::unique_ptr<halftone::Halftoner> halftoner);

    const PagePlan& plan_;
    std::unique_ptr<halftone::Halftoner> halftoner_;
    std::vector<uint8_t> contone_;
    // Per plane: the levels of the raster's pixels, after `lead_` zeros that
    // fill the byte the raster's first pixel shares with the blank ones.
    std::vector<std::vector<uint8_t>> levels_;
    std::vector<uint8_t*> levelStarts_;
    uint32_t lead_ = 0;
    std::size_t firstByte_ = 0;
};

}  // namespace inkband::filter
