// PWG and Apple raster documents, read from their spooled file on the job's
// thread. PAPPL 1.3 would print them as they arrive, on the client's thread,
// beside the printer's other jobs; the server gives them a media type of
// its own at submission (kSpooledRaster) so that PAPPL spools them and runs
// this filter.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printerapp {

// (No ';' or '=' in it: PAPPL lists it in the device ID's command set.)
inline constexpr const char* kSpooledRaster = "image/x-inkband-spooled-raster";

// Every page through the raster callbacks; a page that ends early, or a
// document with no page, aborts the job.
bool spooledRasterFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// The same, guarded as every job is (jobGuard.h): what PAPPL is given.
bool guardedRasterFilter(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace inkband::printerapp
