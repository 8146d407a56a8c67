// The printers, their settings and the jobs, kept between runs. The state
// is written to a temporary file, flushed and renamed over the old one, so
// a kill at any moment leaves either the old state or the new one whole.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace inkband::printerapp {

// Saves the system's state to PATH; false (and a log line) on failure.
bool saveStateFile(pappl_system_t* system, const std::string& path);

// A job by its printer's id and its own (job ids count per printer).
struct JobKey {
    int printer;
    int job;
};

// Rewrites a saved state so that a job that was processing when the server
// stopped loads as aborted; returns those jobs. Call before loading.
std::vector<JobKey> abortInterruptedJobs(pappl_system_t* system, const std::string& path);

// After loading: gives the jobs found interrupted their message.
void explainInterruptedJobs(pappl_system_t* system, const std::vector<JobKey>& jobs);

// A client thread that gives up a document it was receiving takes the
// printer's lock and then the system's (PAPPL 1.3's abort of a job at
// submission); a state save takes them the other way round. The step is
// known by its bounds: a document's upload begins (a job is about to be
// created), the document data is flushed before the upload ended (that is
// the abort), the request ends. The thread waits there for a save in
// progress, and a save waits until the step has passed (each wait bounded).
void documentReceiptBegins();
void documentReceiptEnds();
void documentFlushed();
void documentAbortEnds();

}  // namespace inkband::printerapp
