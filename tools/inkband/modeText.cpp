/*
 * Writes mode facts as text and finds a mode from text, working on ModeFacts directly with no
 * table of its own. findMode() parses the text to settings and passes on the pointer
 * findModeFacts() returns; its two error messages separate text that cannot be parsed from
 * settings no mode has.
 */
#include "modeText.h"

#include "inkband/reader.h"

namespace inkband::tool {

std::string settingsText(const ModeSettings& s) {
    return std::to_string(s.modeCode) + "," + std::to_string(s.modeOption1) + "," + std::to_string(s.modeOption2) +
           "," + std::to_string(s.modeOption3) + "," + std::to_string(s.modeOption4) + "," +
           std::to_string(s.modeOption5);
}

std::string_view inkName(char ink) {
    // Each result is a one-character view into this static array, so it stays valid after the
    // call.
    static constexpr std::string_view kInks = "CMYKk";
    const std::size_t at = kInks.find(ink);
    return at == std::string_view::npos ? std::string_view{} : kInks.substr(at, 1);
}

std::vector<std::string_view> outputPlanes(const ModeFacts& m) {
    std::vector<std::string_view> planes;
    // Order and number of the names follow planeIdentifiers() for the plane configuration.
    for (std::uint8_t id : planeIdentifiers(m.planeConfig)) planes.push_back(reader::planeName(id));
    return planes;
}

std::string inksText(const ModeFacts& m) {
    std::string text;
    for (int p = 0; p < m.inputPlanes; ++p) {
        if (p) text += ' ';
        text += m.planes[static_cast<std::size_t>(p)].ink;
    }
    return text;
}

std::string planesText(const ModeFacts& m) {
    std::string text;
    for (int p = 0; p < m.inputPlanes; ++p) {
        const InputPlaneFacts& f = m.planes[static_cast<std::size_t>(p)];
        if (p) text += ", ";
        // The ink is a single char, made a string first because adding a char to a literal would
        // move the pointer instead of joining text.
        text += std::string(1, f.ink) + " " + std::to_string(f.bits) + "-bit 0.." + std::to_string(f.levels - 1);
    }
    return text;
}

const ModeFacts* findMode(std::string_view text, std::string& error) {
    const std::string quoted = "'" + std::string(text) + "'";
    ModeSettings settings{};
    if (!parseModeSettings(text, settings)) {
        error = "mode " + quoted +
                ": expected a mode name (K1, CMYK2, Photo8, ...) or six comma-separated integers: "
                "modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5 (see 'inkband modes')";
        return nullptr;
    }
    if (const ModeFacts* facts = findModeFacts(settings)) return facts;
    error = "mode " + quoted + " is not a supported print mode (see 'inkband modes')";
    return nullptr;
}

}  // namespace inkband::tool
