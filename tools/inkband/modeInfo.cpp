/*
 * Turns the mode facts of the set-up code into a table ready for display, and looks modes up in it
 * or writes them as text. The table is built once from kSupportedModes, and findMode() returns
 * pointers into it, so callers may keep them. Text given by the user is first parsed to settings,
 * then matched to facts, then to the table entry with the same row number.
 */
#include "modeInfo.h"

#include "inkband/reader.h"

#include <cstdint>

namespace inkband::tool {

namespace {

// A one-letter ink name that lives as long as the program.
std::string_view inkName(char ink) {
    // The search is case-sensitive, as K and k are different inks. An unknown letter gives an
    // empty view.
    static constexpr std::string_view kInks = "CMYKk";
    const std::size_t at = kInks.find(ink);
    return at == std::string_view::npos ? std::string_view{} : kInks.substr(at, 1);
}

std::vector<ModeInfo> buildModes() {
    std::vector<ModeInfo> modes;
    for (const ModeFacts& f : kSupportedModes) {
        ModeInfo m;
        m.row = f.row;
        m.content = f.content;
        m.settings = f.settings;
        m.planeConfig = f.planeConfig;
        m.inputPlanes = f.inputPlanes;
        for (int p = 0; p < m.inputPlanes; ++p) {
            const InputPlaneFacts& plane = f.planes[static_cast<std::size_t>(p)];
            m.planes[static_cast<std::size_t>(p)] = {inkName(plane.ink), plane.bits, plane.levels};
        }
        // The printed planes start with the input planes in their order; configuration 5 then adds
        // four second planes, written with a prime.
        for (int p = 0; p < m.inputPlanes; ++p) m.outputPlanes.push_back(m.planes[static_cast<std::size_t>(p)].ink);
        if (m.planeConfig == 5) {
            for (std::string_view second : {"C'", "M'", "Y'", "k'"}) m.outputPlanes.push_back(second);
        }
        m.maxBits = f.maxBits;
        m.maxWidth = f.maxWidth;
        modes.push_back(m);
    }
    return modes;
}

}  // namespace

const std::vector<ModeInfo>& supportedModes() {
    // Built on the first call and never changed, which keeps the pointers from findMode() valid.
    static const std::vector<ModeInfo> modes = buildModes();
    return modes;
}

std::string settingsText(const ModeSettings& s) {
    return std::to_string(s.modeCode) + "," + std::to_string(s.modeOption1) + "," + std::to_string(s.modeOption2) +
           "," + std::to_string(s.modeOption3) + "," + std::to_string(s.modeOption4) + "," +
           std::to_string(s.modeOption5);
}

std::string inksText(const ModeInfo& m) {
    std::string text;
    for (int p = 0; p < m.inputPlanes; ++p) {
        if (p) text += ' ';
        text += m.planes[static_cast<std::size_t>(p)].ink;
    }
    return text;
}

std::string planesText(const ModeInfo& m) {
    std::string text;
    for (int p = 0; p < m.inputPlanes; ++p) {
        const PlaneFormat& f = m.planes[static_cast<std::size_t>(p)];
        if (p) text += ", ";
        // Levels are counted from 0, so 6 levels print as 0..5.
        text += std::string(f.ink) + " " + std::to_string(f.bits) + "-bit 0.." + std::to_string(f.levels - 1);
    }
    return text;
}

const ModeInfo* findMode(std::string_view text, std::string& error) {
    const std::string quoted = "'" + std::string(text) + "'";
    ModeSettings settings{};
    if (!parseModeSettings(text, settings)) {
        error = "mode " + quoted +
                ": expected a mode name (K1, CMYK2, Photo8, ...) or six comma-separated integers: "
                "modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5 (see 'inkband modes')";
        return nullptr;
    }
    if (const ModeFacts* facts = findModeFacts(settings)) {
        // The row number links the facts to their entry here; if no entry has it, the search ends
        // in the same error as an unsupported mode.
        for (const ModeInfo& m : supportedModes()) {
            if (m.row == facts->row) return &m;
        }
    }
    error = "mode " + quoted + " is not a supported print mode (see 'inkband modes')";
    return nullptr;
}

JobSettings jobSettings(const ModeInfo& m, std::uint16_t lineWidth) {
    // Starts from all zeros, and sets variantMode and lineWidth after writeModeSettings() so that
    // these values stand.
    JobSettings s{};
    writeModeSettings(m.settings, s);
    s.variantMode = 0;
    s.lineWidth = lineWidth;
    return s;
}

std::string planeFileName(std::uint8_t id) {
    if (!inkband::reader::isPlaneIdentifier(id)) {
        static const char* hex = "0123456789ABCDEF";
        // Unknown identifiers still get a distinct name, from their two hex digits: 0x2A gives
        // x2A.
        return std::string("x") + hex[id >> 4] + hex[id & 15];
    }
    // The second planes are C' M' Y' k' in listings, C2 M2 Y2 k2 in file names.
    std::string name(inkband::reader::planeName(id));
    if (name.back() == '\'') name.back() = '2';
    return name;
}

}  // namespace inkband::tool
