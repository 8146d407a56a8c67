// A raster page as the job layer takes it: its layout on the sheet, and each
// raster line as the levels of the mode's planes or, for a page that is
// halftoned, as contone samples.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "inkband/job.h"
#include "rasterPlanes.h"

namespace inkband::filter {

// Levels, or contone for the halftoner; the raster's pixels after the blank
// ones that place it on the sheet.
job::PageLayout layoutOf(const PagePlan& plan);

class PageLines {
public:
    explicit PageLines(const PagePlan& plan);

    // Hands a raster line, sheet line `line`, to the writer: false with
    // `fault` set when a value breaks the strict policy (the writer has not
    // failed then), else the writer's answer.
    bool write(job::JobWriter& writer, int32_t line, const std::array<ChannelView, 4>& views, LevelFault& fault);

private:
    const PagePlan& plan_;
    std::vector<std::vector<uint8_t>> levels_;
    std::vector<const uint8_t*> rows_;
    bool inked_[5] = {false, false, false, false, false};
    std::vector<uint8_t> contone_;
};

}  // namespace inkband::filter
