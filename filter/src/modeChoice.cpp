/*
 * Turns an option string, the page header's integers or the raster's format into mode settings or
 * a level policy. Each lookup returns nullopt when its source gives no usable answer, which lets
 * the caller fall back to the next source.
 */
#include "modeChoice.h"

#include <array>

namespace inkband::filter {

namespace {

// A name's position here is cast to LevelPolicy, so the order must match the enum's values.
constexpr std::array<std::string_view, 3> kLevelNames{"clamp", "scale", "strict"};

}  // namespace

std::span<const NamedMode> namedModes() { return kNamedModes; }

std::optional<ModeSettings> parseModeOption(std::string_view value) {
    ModeSettings mode{};
    if (!parseModeSettings(value, mode)) return std::nullopt;
    return mode;
}

std::optional<LevelPolicy> parseLevelOption(std::string_view value) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (value == kLevelNames[i]) return static_cast<LevelPolicy>(i);
    }
    return std::nullopt;
}

std::optional<ModeSettings> headerMode(std::span<const uint32_t> integers) {
    if (integers.size() < 6) return std::nullopt;
    bool any = false;
    for (std::size_t i = 0; i < 6; ++i) any = any || integers[i] != 0;
    if (!any) return std::nullopt;
    // Without the range check the cast would cut 65537 down to 1, which could pass for a real
    // setting.
    auto field = [&](std::size_t i) {
        // Values beyond 16 bits stay out of the table.
        return integers[i] > 0x7FFF ? int16_t{-1} : static_cast<int16_t>(integers[i]);
    };
    return ModeSettings{field(0), field(1), field(2), field(3), field(4), field(5)};
}

std::optional<LevelPolicy> headerLevelPolicy(std::span<const uint32_t> integers) {
    if (integers.size() < 7 || integers[6] < 1 || integers[6] > 3) return std::nullopt;
    // The header counts from 1 because 0 means unset: 3 becomes 2, the index of "strict" above.
    return static_cast<LevelPolicy>(integers[6] - 1);
}

std::optional<ModeSettings> automaticMode(const RasterFormat& format) {
    const int channels = channelCount(format.colorSpace);
    if (channels == 0) return std::nullopt;
    // Contone prints in the mode of the most levels.
    const uint32_t bits = format.bitsPerColor >= 8 ? 4 : format.bitsPerColor;
    // A 16-bit CMYK raster looks up "CMYK4", a 1-bit K raster "K1"; a depth without a named mode
    // ends in nullopt.
    const std::string name = (channels == 1 ? "K" : "CMYK") + std::to_string(bits);
    const NamedMode* named = findNamedMode(name);
    if (named == nullptr) return std::nullopt;
    return named->settings;
}

}  // namespace inkband::filter
