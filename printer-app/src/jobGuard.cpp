/*
 * Wraps the raster callbacks and document filters so that each job passes the same checks at its
 * start and end. A reason stored by markBadDocument waits under the job's key until the job's
 * first entry takes it and refuses the job. Device errors are looked at after each page and, with
 * a flush to disk, at the job's end.
 */
#include "jobGuard.h"

#include "fileDevice.h"
#include "pdfFilter.h"
#include "rasterJob.h"

#include <map>
#include <mutex>
#include <utility>

namespace inkband::printerapp {
namespace {

std::mutex gMutex;
// Why a job's document cannot print, by printer and job id (job ids count
// per printer).
std::map<std::pair<int, int>, std::string> gBadDocuments;

std::pair<int, int> keyOf(pappl_job_t* job) { return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)}; }

// Takes the job's mark, if any, off the list.
std::string takeBadDocument(pappl_job_t* job) {
    std::lock_guard lock(gMutex);
    const auto it = gBadDocuments.find(keyOf(job));
    if (it == gBadDocuments.end()) return {};
    // Moved out before the erase, which destroys the stored string.
    std::string reason = std::move(it->second);
    gBadDocuments.erase(it);
    return reason;
}

// The first entry into a job: ties it to its device and refuses a document
// already found cut.
bool enterJob(pappl_job_t* job, pappl_device_t* device) {
    fileDeviceAttach(device, job);
    const std::string bad = takeBadDocument(job);
    if (bad.empty()) return true;
    return refuseJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The document cannot be printed: %s.", bad.c_str());
}

}  // namespace

bool guardedFilter(pappl_job_t* job, pappl_device_t* device, void* data,
                   bool (*filter)(pappl_job_t*, pappl_device_t*, void*)) {
    if (!enterJob(job, device)) return false;
    const bool ok = filter(job, device, data);
    // deviceFailed stands first so that the stream is flushed and a write error reported even when
    // the filter itself failed.
    return !deviceFailed(job, device, true) && ok;
}

bool deviceFailed(pappl_job_t* job, pappl_device_t* device, bool commit) {
    // Both calls give an empty string for a device of another scheme, which therefore never counts
    // as failed here.
    const std::string error = commit ? fileDeviceCommit(device) : fileDeviceError(device);
    if (error.empty()) return false;
    refuseJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Writing the printer stream failed: %s.", error.c_str());
    return true;
}

bool guardedStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    // A refused job never reaches rasterStartJob.
    return enterJob(job, device) && rasterStartJob(job, options, device);
}

bool guardedEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page) {
    // Only looks at the error already recorded; the flush is left to the end of the job.
    return rasterEndPage(job, options, device, page) && !deviceFailed(job, device, false);
}

bool guardedEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    // Runs before the check so that the flush covers whatever it writes.
    const bool ok = rasterEndJob(job, options, device);
    return !deviceFailed(job, device, true) && ok;
}

bool guardedPdfFilter(pappl_job_t* job, pappl_device_t* device, void* data) {
    return guardedFilter(job, device, data, pdfFilter);
}

void markBadDocument(pappl_job_t* job, const std::string& reason) {
    std::lock_guard lock(gMutex);
    // A second mark for the same job replaces the first reason.
    gBadDocuments[keyOf(job)] = reason;
}

bool jobShouldStop(pappl_job_t* job) {
    return papplJobIsCanceled(job) || !papplSystemIsRunning(papplPrinterGetSystem(papplJobGetPrinter(job)));
}

}  // namespace inkband::printerapp
