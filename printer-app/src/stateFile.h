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

// A client thread is about to give up a document it was receiving, a step
// in which PAPPL 1.3 takes the system's write lock while it holds the
// printer's; a save takes them the other way round. The thread waits for a
// save in progress, and a save waits until the step has passed.
void documentAbortBegins();
void documentAbortEnds();

}  // namespace inkband::printerapp
