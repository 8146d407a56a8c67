/*
 * Holds the fixed tables of families and resolutions and answers lookups in them. A mode belongs
 * to a family when their plane configurations are equal.
 */
#include "families.h"

#include <array>

namespace inkband::printerapp {
namespace {

constexpr Family kFamilies[kFamilyCount] = {
    {"inkband-black", "inkband black (K)", 2},
    {"inkband-cmyk", "inkband colour (C M Y K)", 3},
    {"inkband-cmy-k", "inkband colour (C M Y k)", 1},
    {"inkband-cmyk-k", "inkband colour, two blacks (C M Y K k)", 4},
    {"inkband-photo8", "inkband photo, eight planes", 5},
};

// Kept in ascending order: driverCallback takes the second usable entry as the default.
constexpr std::array<int, 3> kResolutions = {300, 360, 720};

}  // namespace

std::span<const Family, kFamilyCount> families() { return kFamilies; }

const Family* findFamily(std::string_view driverName) {
    if (driverName.data() == nullptr) return nullptr;
    for (const Family& f : kFamilies) {
        if (driverName == f.driverName) return &f;
    }
    return nullptr;
}

bool familyHasMode(const Family& family, const NamedMode& mode) {
    // A mode without facts belongs to no family, so callers may dereference its facts once this
    // returns true.
    const ModeFacts* facts = findModeFacts(mode.settings);
    return facts != nullptr && facts->planeConfig == family.planeConfig;
}

std::span<const int> resolutions() { return kResolutions; }

}  // namespace inkband::printerapp
