/*
 * Halftones a page line by line: each raster line becomes 8-bit contone samples, then one level
 * per pixel and plane, then packed plane bytes. The buffers are sized once per page and reused for
 * each line. The plan is held by reference, so it must outlive the object.
 */
#include "halftonePage.h"

#include <algorithm>

namespace inkband::filter {

std::unique_ptr<PageHalftoner> PageHalftoner::create(const PagePlan& plan, std::string& error) {
    // Indexed by the plan's contone value, so the order here must match that enum, as must
    // kSamples in the constructor.
    static constexpr halftone::Space kSpaces[] = {halftone::Space::Gray, halftone::Space::RGB, halftone::Space::CMYK};
    const halftone::InputFormat in{kSpaces[static_cast<int>(plan.contone)], 8, plan.format.width};
    std::vector<halftone::PlaneTarget> targets;
    for (int i = 0; i < plan.inputPlanes; ++i) {
        const PlanePlan& p = plan.planes[static_cast<std::size_t>(i)];
        targets.push_back({p.letter, p.levels});
    }
    auto halftoner = halftone::Halftoner::create(in, targets, halftone::Options{}, error);
    if (!halftoner) return nullptr;
    return std::unique_ptr<PageHalftoner>(new PageHalftoner(plan, std::move(halftoner)));
}

PageHalftoner::PageHalftoner(const PagePlan& plan, std::unique_ptr<halftone::Halftoner> halftoner)
    : plan_(plan), halftoner_(std::move(halftoner)) {
    static constexpr int kSamples[] = {1, 3, 4};
    contone_.resize(std::size_t{plan.format.width} * kSamples[static_cast<int>(plan.contone)]);
    const uint32_t perByte = 8 / plan.pixelBits;
    // With 2-bit pixels and a left offset of 5, a byte holds 4 pixels, so lead_ is 1 and
    // firstByte_ is 1.
    lead_ = plan.leftOffset % perByte;
    firstByte_ = (plan.leftOffset - lead_) / perByte;
    for (int i = 0; i < plan.inputPlanes; ++i) {
        levels_.emplace_back(lead_ + plan.format.width, uint8_t{0});
        // Stays valid as levels_ grows, since moving a vector keeps its heap buffer.
        levelStarts_.push_back(levels_.back().data() + lead_);
    }
    halftoner_->startPage();
}

void PageHalftoner::convertLine(const std::array<ChannelView, 4>& views, std::span<std::vector<uint8_t>> out,
                                std::span<bool> inked) {
    contoneLine(plan_, views, contone_.data());
    halftoner_->processLine(contone_.data(), levelStarts_);
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        const std::vector<uint8_t>& levels = levels_[i];
        // The leading zeros are scanned too but can't count as ink.
        inked[i] = std::any_of(levels.begin(), levels.end(), [](uint8_t v) { return v != 0; });
        halftone::packLevels(levels.data(), static_cast<uint32_t>(levels.size()), static_cast<int>(plan_.pixelBits),
                             out[i].data() + firstByte_);
    }
}

}  // namespace inkband::filter
