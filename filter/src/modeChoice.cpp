#include "modeChoice.h"

#include <array>
#include <charconv>

namespace inkband::filter {

namespace {

// modeCode, option1, option2, option3, option4, option5
constexpr std::array<NamedMode, 12> kNamedModes{{
    {"K1", "Black, 1 bit", {0, 0, 0, 2, 2, 15}, kSpaceK, 1},
    {"K2", "Black, 2 bits (3 levels)", {0, 0, 0, 2, 2, 10}, kSpaceK, 2},
    {"K4", "Black, 4 bits (4 levels)", {0, 0, 0, 2, 2, 5}, kSpaceK, 4},
    {"CMYK1", "Colour CMYK, 1 bit", {0, 0, 0, 4, 0, 15}, kSpaceCmyk, 1},
    {"CMYK2", "Colour CMYK, 2 bits", {0, 0, 0, 4, 0, 10}, kSpaceCmyk, 2},
    {"CMYK4", "Colour CMYK, 4 bits", {0, 0, 0, 4, 0, 5}, kSpaceCmyk, 4},
    {"CMYk1", "Colour CMYk (k black), 1 bit", {0, 0, 0, 1, 0, 15}, kSpaceCmyk, 1},
    {"CMYk2", "Colour CMYk (k black), 2 bits", {0, 0, 0, 1, 0, 10}, kSpaceCmyk, 2},
    {"CMYk4", "Colour CMYk (k black), 4 bits", {0, 0, 0, 1, 0, 5}, kSpaceCmyk, 4},
    {"CMYKk2", "Colour CMYKk (K and k), 2 bits", {0, 1, 0, 4, 0, 10}, kSpaceCmyk, 2},
    {"CMYKk4", "Colour CMYKk (K and k), 4 bits", {0, 1, 0, 4, 0, 5}, kSpaceCmyk, 4},
    {"Photo8", "Photo, two dot sizes, 4 bits", {51, 0, 0, 1, 0, 0}, kSpaceCmyk, 4},
}};

// Every named mode is a supported row whose planes take the raster it names.
constexpr bool namedModesAreSound() {
    for (const NamedMode& n : kNamedModes) {
        const ModeRecord& r = modeRecord(modeRowIndex(n.mode));
        if (r.planeConfig == 0) return false;
        const unsigned code = r.planeModes[0].pixelCode & 0x1Fu;
        const unsigned bits = code == 0 ? 4 : code;
        if (bits != n.bitsPerColor) return false;
        if ((r.planeConfig == 2) != (n.colorSpace == kSpaceK)) return false;
    }
    return true;
}
static_assert(namedModesAreSound(), "a named mode is not a supported row of its raster");

constexpr std::array<std::string_view, 3> kLevelNames{"clamp", "scale", "strict"};

}  // namespace

std::span<const NamedMode> namedModes() { return kNamedModes; }

const NamedMode* findNamedMode(std::string_view name) {
    for (const NamedMode& n : kNamedModes) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

std::optional<ModeSettings> parseModeOption(std::string_view value) {
    if (const NamedMode* named = findNamedMode(value)) return named->mode;
    std::array<int16_t, 6> fields{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            if (pos >= value.size() || value[pos] != ',') return std::nullopt;
            ++pos;
        }
        const char* begin = value.data() + pos;
        const char* end = value.data() + value.size();
        auto [next, ec] = std::from_chars(begin, end, fields[i]);
        if (ec != std::errc{} || next == begin) return std::nullopt;
        pos = static_cast<std::size_t>(next - value.data());
    }
    if (pos != value.size()) return std::nullopt;
    return ModeSettings{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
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
    auto field = [&](std::size_t i) {
        // Values beyond 16 bits stay out of the table.
        return integers[i] > 0x7FFF ? int16_t{-1} : static_cast<int16_t>(integers[i]);
    };
    return ModeSettings{field(0), field(1), field(2), field(3), field(4), field(5)};
}

std::optional<LevelPolicy> headerLevelPolicy(std::span<const uint32_t> integers) {
    if (integers.size() < 7 || integers[6] < 1 || integers[6] > 3) return std::nullopt;
    return static_cast<LevelPolicy>(integers[6] - 1);
}

std::optional<ModeSettings> automaticMode(const RasterFormat& format) {
    const int channels = channelCount(format.colorSpace);
    const std::string_view prefix = channels == 1 ? "K" : channels == 4 ? "CMYK" : "";
    if (prefix.empty()) return std::nullopt;
    const std::string name = std::string(prefix) + std::to_string(format.bitsPerColor);
    const NamedMode* named = findNamedMode(name);
    if (named == nullptr) return std::nullopt;
    return named->mode;
}

std::string describeMode(const ModeSettings& m) {
    std::string text = std::to_string(m.modeCode) + "," + std::to_string(m.modeOption1) + "," +
                       std::to_string(m.modeOption2) + "," + std::to_string(m.modeOption3) + "," +
                       std::to_string(m.modeOption4) + "," + std::to_string(m.modeOption5);
    for (const NamedMode& n : kNamedModes) {
        const ModeSettings& o = n.mode;
        if (o.modeCode == m.modeCode && o.modeOption1 == m.modeOption1 && o.modeOption2 == m.modeOption2 &&
            o.modeOption3 == m.modeOption3 && o.modeOption4 == m.modeOption4 &&
            o.modeOption5 == m.modeOption5) {
            text += " (" + std::string(n.name) + ")";
        }
    }
    return text;
}

}  // namespace inkband::filter
