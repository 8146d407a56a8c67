// PDF documents: Ghostscript renders them to PWG raster at the job's
// resolution and medium, and the pages go through the raster callbacks.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printerapp {

bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// Recognises PDF by its signature; null for anything else.
const char* pdfMimeType(const unsigned char* header, size_t size, void* data);

}  // namespace inkband::printerapp
