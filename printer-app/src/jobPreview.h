// What the printer received, kept with each completed job: the job's stream
// is copied as it goes to the device, read back with the stream reader once
// the job completed (on a thread of the previews' own, one job at a time) and
// drawn as `inkband render` draws it (the render library), one picture per
// page scaled to fit kPreviewWidth x kPreviewHeight, with the stream's
// summary. The copy is then dropped; the
// pictures and the summary stay until the job (or its printer) is gone.
//
// Bounds: a stream is copied up to kMaxCopiedBytes (a larger one gets a
// note saying so, its size and no pictures), the first kMaxPreviewPages pages are
// drawn, each page held alone (the render library's limits), and the
// pictures are small PNG files.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "inkband/facts/modeFacts.h"

namespace inkband::printerapp {

inline constexpr std::size_t kMaxCopiedBytes = std::size_t{64} << 20;
inline constexpr int kMaxPreviewPages = 20;
inline constexpr std::uint32_t kPreviewWidth = 640;
inline constexpr std::uint32_t kPreviewHeight = 880;
// Completed jobs whose previews wait to be drawn, at most (each its copy on
// disk); a job past them draws its own before it completes. A reader waits
// for a job's preview being drawn up to kPreviewWait.
inline constexpr std::size_t kMaxWaitingPreviews = 4;
inline constexpr std::chrono::seconds kPreviewWait{30};

// The directory that holds every job's preview (made when missing); once, at
// start-up, before any job.
void setPreviewDirectory(const std::string& directory);

// The job starts: its stream is copied from now on. The sheet is the
// medium at the job's resolution.
void previewStart(pappl_job_t* job, const pappl_pr_options_t& options, const NamedMode& mode);
// Bytes on their way to the device.
void previewRecord(pappl_job_t* job, std::span<const std::uint8_t> bytes);
// The job ends; `completed` when every page went out. The preview of a
// completed job is drawn after it (the job does not wait for it); any other's
// is dropped.
void previewFinish(pappl_job_t* job, bool completed);

// The server ends: no preview is drawn from now on, the one being drawn
// stops at its next page (a preview not drawn to its end is removed), and
// the drawing thread is joined. Called once the server's jobs have ended;
// again, it does nothing.
void stopPreviews();

// What the web pages read of a job's preview.
struct PreviewSummary {
    bool made = false;  // false: no preview for the job
    std::string mode;   // "CMYK2 (Colour C M Y K, 2 bits)"
    std::string note;   // why pictures are missing, if they are
    std::uint64_t bytes = 0;
    std::uint64_t pages = 0;
    std::uint64_t bandsSent = 0;
    std::uint64_t bandsSkipped = 0;
    struct Page {
        std::uint64_t bandsSent = 0, bandsSkipped = 0;
        std::uint32_t width = 0, height = 0;  // of its picture; 0: none
    };
    std::vector<Page> perPage;
};

// Waits while the job's preview is being drawn (up to kPreviewWait).
PreviewSummary readPreview(int printerId, int jobId);
// The path of a page's picture (from 1), or "" when there is none.
std::string previewPicture(int printerId, int jobId, std::size_t page);

// Removes the previews of jobs and printers the system no longer has.
void prunePreviews(pappl_system_t* system);

}  // namespace inkband::printerapp
