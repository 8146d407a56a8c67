// The printer drivers: one per plane family of the print modes.
#pragma once

#include <pappl/pappl.h>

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

std::span<const Family> families();
const Family* findFamily(std::string_view driverName);

// The named modes a family prints with.
bool familyHasMode(const Family& family, const NamedMode& mode);

// The resolutions offered (dots per inch, the same across and down).
std::span<const int> resolutions();

// PAPPL's list of drivers and its driver callback.
std::span<pappl_pr_driver_t> papplDrivers();
bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
// Called by PAPPL for every printer it creates or loads: sets its supplies.
void printerCreated(pappl_printer_t* printer, void* data);

}  // namespace inkband::printerapp
