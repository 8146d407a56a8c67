// The job side of the printer application: every entry PAPPL makes into a
// job (the raster callbacks of its picture readers, the document filters)
// passes through here. Here a job is tied to its device, a document found
// cut when it was spooled is refused before anything reads it, a failed
// write or flush ends the job with its reason, and the cancel state is kept
// where a renderer can poll it.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printerapp {

// The raster callbacks PAPPL's picture readers call (the page and line ones
// are rasterJob.h's own).
bool guardedStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool guardedEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool guardedEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Runs a document filter guarded the same way: the job tied to its device,
// a cut document refused, the device's failure turned into the job's.
bool guardedFilter(pappl_job_t* job, pappl_device_t* device, void* data,
                   bool (*filter)(pappl_job_t*, pappl_device_t*, void*));

// The PDF filter, guarded (the spooled raster's is rasterFilter.h's).
bool guardedPdfFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// For a filter: ends the job with a reason when the device failed (COMMIT:
// after flushing the stream to disk); true when it did.
bool deviceFailed(pappl_job_t* job, pappl_device_t* device, bool commit);

// Marks a spooled job's document as unprintable: the job is refused with
// REASON when it starts, before its document is read.
void markBadDocument(pappl_job_t* job, const std::string& reason);

// Whether a job should stop now: canceled, aborted, or the server stopping.
// A renderer polls this between pieces of work.
bool jobShouldStop(pappl_job_t* job);

}  // namespace inkband::printerapp
