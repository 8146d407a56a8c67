// Choosing the print mode of a page: from the job's InkbandMode option, from
// the page header, or from the raster itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "inkband/facts/modeFacts.h"
#include "rasterPlanes.h"

namespace inkband::filter {

// The modes offered by name, the choices of the printer description
// (NamedMode and findNamedMode, which matches names ignoring case, come from
// setup/modeFacts.h).
std::span<const NamedMode> namedModes();

// Parses an InkbandMode value: a mode name, or the six settings
// "modeCode,option1,option2,option3,option4,option5". Nothing else is taken.
std::optional<ModeSettings> parseModeOption(std::string_view value);

// Parses an InkbandLevels value: "clamp", "scale" or "strict".
std::optional<LevelPolicy> parseLevelOption(std::string_view value);

// The page header can name the mode in its first six integers (the six
// settings in the order of the option) and the level policy in the seventh
// (1 clamp, 2 scale, 3 strict; 0 leaves the default). All six 0 names no mode.
std::optional<ModeSettings> headerMode(std::span<const uint32_t> integers);
std::optional<LevelPolicy> headerLevelPolicy(std::span<const uint32_t> integers);

// The mode a raster gets when nothing names one: the black-only mode of its
// depth for W, sW and K rasters, the CMYK mode of its depth for RGB, CMYK and
// KCMY; 8- and 16-bit rasters print in the 4-bit mode.
std::optional<ModeSettings> automaticMode(const RasterFormat& format);

}  // namespace inkband::filter
