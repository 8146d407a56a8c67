/*
 * Describes a planned page to the job writer and feeds it line by line, as contone samples when
 * plan.halftone is set and as plane levels otherwise. The layout and the lines must come from the
 * same plan, since both branch on that flag. PageLines refers to the plan, which must outlive it,
 * and reuses its buffers for every line.
 */
#include "pageLines.h"

namespace inkband::filter {

job::PageLayout layoutOf(const PagePlan& plan) {
    static constexpr halftone::Space kSpaces[] = {halftone::Space::Gray, halftone::Space::RGB, halftone::Space::CMYK};
    job::PageLayout layout;
    layout.mode = findModeFacts(plan.mode);
    // With 100 blank pixels and a 2400-pixel raster the line is 2500 wide.
    layout.lineWidth = plan.leftOffset + plan.format.width;
    layout.firstPixel = plan.leftOffset;
    layout.pixels = plan.format.width;
    if (plan.halftone) {
        layout.form = job::LineForm::Contone;
        layout.contone.space = kSpaces[static_cast<int>(plan.contone)];
    }
    return layout;
}

PageLines::PageLines(const PagePlan& plan)
    : plan_(plan),
      levels_(static_cast<std::size_t>(plan.inputPlanes), std::vector<uint8_t>(plan.format.width)),
      rows_(levels_.size(), nullptr) {
    // Samples per pixel, indexed by plan.contone in the same order as kSpaces.
    static constexpr int kSamples[] = {1, 3, 4};
    if (plan.halftone) contone_.resize(std::size_t{plan.format.width} * kSamples[static_cast<int>(plan.contone)]);
}

bool PageLines::write(job::JobWriter& writer, int32_t line, const std::array<ChannelView, 4>& views,
                      LevelFault& fault) {
    if (plan_.halftone) {
        contoneLine(plan_, views, contone_.data());
        return writer.writeContone(line, contone_.data());
    }
    if (!convertLine(plan_, views, levels_, inked_, &fault)) return false;
    for (std::size_t i = 0; i < levels_.size(); ++i) rows_[i] = inked_[i] ? levels_[i].data() : nullptr;
    return writer.writeLevels(line, rows_);
}

}  // namespace inkband::filter
