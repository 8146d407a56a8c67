// The printer drivers: one per plane family of the print modes.
#pragma once

#include <pappl/pappl.h>

#include <span>

#include "families.h"

namespace inkband::printerapp {

// PAPPL's list of drivers and its driver callback.
std::span<pappl_pr_driver_t> papplDrivers();
bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
// Called by PAPPL for every printer it creates or loads: sets its supplies.
void printerCreated(pappl_printer_t* printer, void* data);

}  // namespace inkband::printerapp
