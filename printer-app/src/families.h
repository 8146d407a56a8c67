// The printer application's families of print modes and the resolutions it
// prints at: what the drivers offer and the raster callbacks check against.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "inkband/facts/modeFacts.h"

namespace inkband::printerapp {

// The vendor job attribute that names the print mode.
inline constexpr const char* kModeAttribute = "inkband-mode";

struct Family {
    const char* driverName;
    const char* description;
    int planeConfig;  // the plane configuration every mode of the family has
};

inline constexpr std::size_t kFamilyCount = 5;
std::span<const Family, kFamilyCount> families();
const Family* findFamily(std::string_view driverName);

// The named modes a family prints with.
bool familyHasMode(const Family& family, const NamedMode& mode);

// The resolutions offered (dots per inch, the same across and down).
std::span<const int> resolutions();

}  // namespace inkband::printerapp
