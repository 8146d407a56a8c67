// The print modes as every program of the project sees them: the widest line
// page set-up accepts, and per supported mode its settings values, plane
// configuration and the ink, bits per pixel and levels of each input plane.
// Everything here is derived from the print-mode table, the plane
// configurations, the block capacity and the coder's worst-case bound; the
// module, the tool, the filter, the fuzz harness and the printer application
// read the facts from this header and write none of them again.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "inkband/facts/commands.h"
#include "inkband/facts/lineRecord.h"
#include "inkband/facts/modeTable.h"
#include "inkband/output.h"

namespace inkband {

// ---- The widest line -------------------------------------------------------------

namespace facts {

constexpr int32_t kBandLines = 16;
constexpr int32_t kBlockRoom = kBlockCapacity - kBlockHeaderSize;

// Whether a band of 16 worst-case records of `bytes`-byte lines fits a block.
constexpr bool bandFits(int32_t bytes) { return kBandLines * maxLineRecordSize(bytes) <= kBlockRoom; }

constexpr int32_t largestFittingLine() {
    int32_t bytes = 0;
    while (bandFits(bytes + 1)) ++bytes;
    return bytes;
}

}  // namespace facts

// Widest plane line in bytes that page set-up accepts: the longest line whose
// 16 worst-case records, after the block header, still fit one raster block.
inline constexpr int32_t kMaxLineBytes = facts::largestFittingLine();

static_assert(facts::bandFits(kMaxLineBytes) && !facts::bandFits(kMaxLineBytes + 1),
              "16 worst-case records of the widest line fit a block, one byte more does not");
static_assert(kMaxLineBytes == OUT_MAX_LINE_BYTES, "the public header states the module's own limit");

// Widest line in pixels for plane lines of `bits` bits per pixel (1, 2 or 4);
// 0 for any other value.
constexpr int32_t maxLineWidth(int bits) { return bits == 1 || bits == 2 || bits == 4 ? kMaxLineBytes * 8 / bits : 0; }

inline constexpr int32_t kMaxAcceptedWidth = maxLineWidth(1);

static_assert(maxLineWidth(1) == OUT_MAX_LINE_WIDTH(1) && maxLineWidth(2) == OUT_MAX_LINE_WIDTH(2) &&
                  maxLineWidth(4) == OUT_MAX_LINE_WIDTH(4),
              "the public header's widths are the module's own");

// ---- Per mode ----------------------------------------------------------------------

struct InputPlaneFacts {
    char ink;       // 'C', 'M', 'Y', 'K' or 'k'
    int8_t bits;    // bits per pixel of the plane line: 1, 2 or 4
    int8_t levels;  // pixel values 0 .. levels - 1, 0 being no ink
};

struct ModeFacts {
    int16_t row;                            // row of the print-mode table
    int8_t content;                         // which of the table's 13 distinct contents, 1..13
    int8_t planeConfig;                     // 1..5
    int8_t inputPlanes;                     // planes handed over per line: 1, 4 or 5
    int8_t printedPlanes;                   // planes in the stream: 8 for configuration 5
    ModeSettings settings;                  // modeCode, modeOption1..5
    std::array<InputPlaneFacts, 5> planes;  // the input planes in hand-over order
    int8_t maxBits;                         // largest bits per pixel of the input planes
    int8_t lineBits;                        // bits per pixel of the printed lines: 4 for configuration 5
    int32_t maxWidth;                       // widest line in pixels that page set-up takes

    // Whether the mode prints eight planes (each input plane as two dot planes).
    constexpr bool eightPlanes() const { return isEightPlaneConfig(planeConfig); }

    // Whether an input plane prints `ink`.
    constexpr bool hasInk(char ink) const {
        for (int p = 0; p < inputPlanes; ++p) {
            if (planes[static_cast<std::size_t>(p)].ink == ink) return true;
        }
        return false;
    }
};

namespace facts {

// Each configuration's plane identifiers as letters.
constexpr std::array<std::array<char, 8>, kPlaneConfigs.size()> inkLetters() {
    std::array<std::array<char, 8>, kPlaneConfigs.size()> letters{};
    for (std::size_t c = 0; c < kPlaneConfigs.size(); ++c) {
        for (int p = 0; p < kPlaneConfigs[c].planeCount; ++p) {
            letters[c][static_cast<std::size_t>(p)] =
                static_cast<char>(kPlaneConfigs[c].inkSetAll.bytes[static_cast<std::size_t>(5 + p)]);
        }
    }
    return letters;
}

inline constexpr auto kInkLetters = inkLetters();

}  // namespace facts

// The inks of a configuration's input planes, in hand-over order: the first
// identifiers of its ink-set command ("CMYk", "K", "CMYK", "CMYKk", "CMYk").
constexpr std::string_view inputInks(int planeConfig) {
    if (planeConfig < 1 || planeConfig >= static_cast<int>(kPlaneConfigs.size())) return {};
    const std::size_t c = static_cast<std::size_t>(planeConfig);
    return {facts::kInkLetters[c].data(), static_cast<std::size_t>(kPlaneConfigs[c].inputPlaneCount)};
}

static_assert(inputInks(1) == "CMYk" && inputInks(2) == "K" && inputInks(4) == "CMYKk" && inputInks(5) == "CMYk");

namespace facts {

constexpr int bitsOfCode(uint16_t pixelCode) {
    const int16_t shift = pixelShiftForCode(pixelCode);
    return shift < 0 ? 0 : 8 >> shift;
}

constexpr int contentOf(const ModeRecord& r) {
    for (std::size_t c = 0; c < kModeContents.size(); ++c) {
        const ModeContent& mc = kModeContents[c];
        bool same = mc.planeConfig == r.planeConfig;
        for (int p = 0; p < 5 && same; ++p) {
            same = mc.planeModes[p].levelCount == r.planeModes[p].levelCount &&
                   mc.planeModes[p].pixelCode == r.planeModes[p].pixelCode;
        }
        if (same) return static_cast<int>(c) + 1;
    }
    return 0;
}

constexpr bool supported(const ModeRecord& r) { return r.planeConfig >= 1 && r.planeConfig < kPlaneConfigs.size(); }

constexpr ModeFacts factsOfRow(int row) {
    const ModeRecord& r = modeRecord(row);
    const PlaneConfigInfo& config = kPlaneConfigs[r.planeConfig];
    const std::string_view inks = inputInks(r.planeConfig);
    ModeFacts m{};
    m.row = static_cast<int16_t>(row);
    m.content = static_cast<int8_t>(contentOf(r));
    m.planeConfig = static_cast<int8_t>(r.planeConfig);
    m.inputPlanes = static_cast<int8_t>(config.inputPlaneCount);
    m.printedPlanes = static_cast<int8_t>(config.planeCount);
    modeSettingsForRow(row, m.settings);
    for (int p = 0; p < m.inputPlanes; ++p) {
        const PlaneMode& plane = r.planeModes[p];
        const int bits = bitsOfCode(plane.pixelCode);
        m.planes[static_cast<std::size_t>(p)] = {inks[static_cast<std::size_t>(p)], static_cast<int8_t>(bits),
                                                 static_cast<int8_t>(plane.levelCount)};
        if (bits > m.maxBits) m.maxBits = static_cast<int8_t>(bits);
    }
    // The eight-plane configuration prints every plane as 4-bit codes, whatever its input.
    m.lineBits = isEightPlaneConfig(m.planeConfig) ? int8_t{4} : m.maxBits;
    m.maxWidth = maxLineWidth(m.lineBits);
    return m;
}

constexpr std::size_t supportedCount() {
    std::size_t n = 0;
    for (int row = 0; row < MODE_ROWS; ++row) n += supported(modeRecord(row)) ? 1 : 0;
    return n;
}

template <std::size_t N>
constexpr std::array<ModeFacts, N> buildSupportedModes() {
    std::array<ModeFacts, N> modes{};
    std::size_t n = 0;
    for (int row = 0; row < MODE_ROWS; ++row) {
        if (supported(modeRecord(row))) modes[n++] = factsOfRow(row);
    }
    return modes;
}

}  // namespace facts

// Every supported mode, in table row order.
inline constexpr auto kSupportedModes = facts::buildSupportedModes<facts::supportedCount()>();

static_assert(kSupportedModes.size() == 303, "the table supports 303 modes");

// The position of a supported mode in kSupportedModes; -1 when the table
// does not support it. (The compile-time checks below work with positions:
// GCC's undefined-behaviour sanitizer makes pointer tests non-constant.)
constexpr int supportedModeIndex(const ModeSettings& settings) {
    const int row = modeRowIndex(settings);
    if (row < 0) return -1;
    for (std::size_t i = 0; i < kSupportedModes.size(); ++i) {
        if (kSupportedModes[i].row == row) return static_cast<int>(i);
    }
    return -1;
}

// The facts of a supported mode; null when the table does not support it.
constexpr const ModeFacts* findModeFacts(const ModeSettings& settings) {
    const int i = supportedModeIndex(settings);
    return i < 0 ? nullptr : &kSupportedModes[static_cast<std::size_t>(i)];
}

// ---- Named modes ---------------------------------------------------------------------

// A mode offered by name: a choice of the printer description, `inkband
// print -m NAME`, the printer application's inkband-mode. Names are unique
// ignoring case and, lowercased, are IPP keywords; they are matched ignoring
// case (as CUPS matches choices).
struct NamedMode {
    std::string_view name;
    std::string_view description;
    ModeSettings settings;
    bool colour;  // false: black only
};

inline constexpr std::array<NamedMode, 12> kNamedModes{{
    {"K1", "Black, 1 bit", {0, 0, 0, 2, 2, 15}, false},
    {"K2", "Black, 2 bits (3 levels)", {0, 0, 0, 2, 2, 10}, false},
    {"K4", "Black, 4 bits (4 levels)", {0, 0, 0, 2, 2, 5}, false},
    {"CMYK1", "Colour C M Y K, 1 bit", {0, 0, 0, 4, 0, 15}, true},
    {"CMYK2", "Colour C M Y K, 2 bits", {0, 0, 0, 4, 0, 10}, true},
    {"CMYK4", "Colour C M Y K, 4 bits", {0, 0, 0, 4, 0, 5}, true},
    {"CMY-k1", "Colour C M Y with the k black, 1 bit", {0, 0, 0, 1, 0, 15}, true},
    {"CMY-k2", "Colour C M Y with the k black, 2 bits", {0, 0, 0, 1, 0, 10}, true},
    {"CMY-k4", "Colour C M Y with the k black, 4 bits", {0, 0, 0, 1, 0, 5}, true},
    {"CMYK-k2", "Colour C M Y K with both blacks, 2 bits", {0, 1, 0, 4, 0, 10}, true},
    {"CMYK-k4", "Colour C M Y K with both blacks, 4 bits", {0, 1, 0, 4, 0, 5}, true},
    {"Photo8", "Photo, two dot sizes per ink, 4 bits", {51, 0, 0, 1, 0, 0}, true},
}};

namespace facts {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr bool isKeyword(std::string_view name) {
    if (name.empty() || lower(name[0]) < 'a' || lower(name[0]) > 'z') return false;
    for (char c : name) {
        const char l = lower(c);
        if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_' || l == '.')) return false;
    }
    return true;
}

constexpr bool namedModesAreSound() {
    for (std::size_t i = 0; i < kNamedModes.size(); ++i) {
        const NamedMode& n = kNamedModes[i];
        const int m = supportedModeIndex(n.settings);
        if (m < 0 || !isKeyword(n.name)) return false;
        if (n.colour != (kSupportedModes[static_cast<std::size_t>(m)].planeConfig != 2)) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (sameIgnoringCase(kNamedModes[j].name, n.name)) return false;
        }
    }
    return true;
}

static_assert(namedModesAreSound(),
              "every named mode is supported, its name a keyword unique ignoring case, its colour right");

// Parses six comma-separated integers into `out`.
constexpr bool parseSixNumbers(std::string_view text, ModeSettings& out) {
    std::array<int32_t, 6> v{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ',') return false;
            ++pos;
        }
        const bool negative = pos < text.size() && text[pos] == '-';
        if (negative) ++pos;
        const std::size_t digits = pos;
        int32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos++] - '0');
            if (value > 32768) return false;
        }
        if (pos == digits) return false;
        value = negative ? -value : value;
        if (value < INT16_MIN || value > INT16_MAX) return false;
        v[i] = value;
    }
    if (pos != text.size()) return false;
    out = ModeSettings{static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2]),
                       static_cast<int16_t>(v[3]), static_cast<int16_t>(v[4]), static_cast<int16_t>(v[5])};
    return true;
}

}  // namespace facts

// The position of the named mode of a name in kNamedModes, matched ignoring
// case; -1 when none has it.
constexpr int namedModeIndex(std::string_view name) {
    for (std::size_t i = 0; i < kNamedModes.size(); ++i) {
        if (facts::sameIgnoringCase(kNamedModes[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

// The named mode of a name, matched ignoring case; null when none has it.
constexpr const NamedMode* findNamedMode(std::string_view name) {
    const int i = namedModeIndex(name);
    return i < 0 ? nullptr : &kNamedModes[static_cast<std::size_t>(i)];
}

constexpr bool sameMode(const ModeSettings& a, const ModeSettings& b) {
    return a.modeCode == b.modeCode && a.modeOption1 == b.modeOption1 && a.modeOption2 == b.modeOption2 &&
           a.modeOption3 == b.modeOption3 && a.modeOption4 == b.modeOption4 && a.modeOption5 == b.modeOption5;
}

// The named mode of a mode's settings; null when it has no name.
constexpr const NamedMode* namedModeOf(const ModeSettings& settings) {
    for (const NamedMode& n : kNamedModes) {
        if (sameMode(n.settings, settings)) return &n;
    }
    return nullptr;
}

// Reads a mode as users write it, a mode name or the six settings values
// "modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5",
// into `settings`; false when the text has neither form.
constexpr bool parseModeSettings(std::string_view text, ModeSettings& settings) {
    const int named = namedModeIndex(text);
    if (named >= 0) {
        settings = kNamedModes[static_cast<std::size_t>(named)].settings;
        return true;
    }
    return facts::parseSixNumbers(text, settings);
}

// The facts of the mode a text names (see parseModeSettings) when the table
// supports it, else null.
constexpr const ModeFacts* parseMode(std::string_view text, ModeSettings& settings) {
    return parseModeSettings(text, settings) ? findModeFacts(settings) : nullptr;
}

constexpr const ModeFacts* parseMode(std::string_view text) {
    ModeSettings settings{};
    return parseMode(text, settings);
}

namespace facts {

constexpr int parsedIndex(std::string_view text) {
    ModeSettings settings{};
    return parseModeSettings(text, settings) ? supportedModeIndex(settings) : -1;
}

static_assert(parsedIndex("cmyk-K2") >= 0 && parsedIndex("0,0,0,1,0,15") >= 0 && parsedIndex("0,0,0,1,0") < 0 &&
                  parsedIndex("1,0,0,1,0,15") < 0,
              "modes parse from names and six numbers");

}  // namespace facts

}  // namespace inkband
