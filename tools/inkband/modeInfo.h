// The print modes as the tool presents them: the settings values that select
// a mode, its plane configuration, and the inks, bits per pixel and levels
// of the planes the caller hands over.

#ifndef INKBAND_TOOL_MODEINFO_H
#define INKBAND_TOOL_MODEINFO_H

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "inkband/output.h"
#include "setup/modeFacts.h"

namespace inkband::tool {

struct PlaneFormat {
    std::string_view ink;  // "C", "M", "Y", "K" or "k"
    int bits = 0;          // bits per pixel: 1, 2 or 4
    int levels = 0;        // pixel values 0 .. levels - 1
};

struct ModeInfo {
    int row = -1;             // row of the print-mode table
    int content = 0;          // 1..13: which of the table's distinct contents
    ModeSettings settings{};  // modeCode, modeOption1..5
    int planeConfig = 0;      // 1..5
    int inputPlanes = 0;      // planes handed over per line
    std::array<PlaneFormat, 5> planes{};
    // The planes printed, in stream order (eight in configuration 5).
    std::vector<std::string_view> outputPlanes;
    // Widest line (pixels) the page set-up takes for this mode.
    int maxWidth = 0;
    // Largest bits per pixel of the input planes.
    int maxBits = 0;
};

// Every supported mode, in table row order.
const std::vector<ModeInfo>& supportedModes();

// "modeCode,modeOption1,modeOption2,modeOption3,modeOption4,modeOption5".
std::string settingsText(const ModeSettings& s);

// "C M Y k" (input planes).
std::string inksText(const ModeInfo& m);

// "C 4-bit 0..5, M 4-bit 0..5, ..." (input planes).
std::string planesText(const ModeInfo& m);

// Parses "-m" text, six comma-separated integers in settingsText order, and
// finds the supported mode. On failure returns null and sets `error`.
const ModeInfo* findMode(std::string_view text, std::string& error);

// JobSettings for a mode (all other bytes zero, normal mode).
JobSettings jobSettings(const ModeInfo& m, std::uint16_t lineWidth);

// The file-name-safe name of an output plane: C M Y K k, and C2 M2 Y2 k2
// for the second planes of configuration 5.
std::string planeFileName(std::uint8_t id);

}  // namespace inkband::tool

#endif
