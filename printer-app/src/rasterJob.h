// The raster callbacks: 8-bit gray or sRGB lines in, the module's printer
// stream out through the printer's device, line by line.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printerapp {

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Ends the job with a reason and a message for the user; returns false.
bool refuseJob(pappl_job_t* job, pappl_jreason_t reason, const char* message, ...) _PAPPL_FORMAT(3, 4);

}  // namespace inkband::printerapp
