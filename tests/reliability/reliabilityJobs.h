// Whole jobs as lists of calls, for the reliability tests: run straight
// through, with one allocation made to fail, or interleaved with other jobs.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "endToEnd/pageModel.h"

namespace inkband::test {

// One step of a job; every producing step includes its OutputCompleteThree.
struct JobStep {
    enum Kind { Open, InitJob, InitPage, Produce, Flush, FormFeed, Close } kind;
    std::size_t page = 0;   // InitPage, Produce: the page's index
    std::size_t line = 0;   // Produce: the line's index on the page
    int32_t formLines = 0;  // FormFeed
};

struct JobPlan {
    ContentMode mode;
    uint16_t lineWidth = 0;
    bool variant = false;
    std::vector<PageOfLines> pages;
    std::vector<JobStep> steps;
};

// Three pages (forms in the variant mode) of random lines with band changes
// over gaps of many bands; the second page starts far down, the third has
// a gap of more than 32767 bands.
JobPlan makePlan(const ContentMode& mode, bool variant, uint32_t seed);

// What to do when a call reports the injected allocation failure.
enum class OnFailure { Retry, Close };

// Runs a job's steps one at a time on one handle.
class JobRun {
public:
    JobRun(const JobPlan& plan, OnFailure onFailure) : plan_(plan), onFailure_(onFailure) {}
    ~JobRun();
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    // Runs the next step (with its retries); false once the job is over.
    bool step();
    void runAll() {
        while (step()) {}
    }

    const std::vector<uint8_t>& stream() const { return stream_; }
    // Calls that reported OUT_ERR_OPEN or OUT_ERR_NO_MEMORY.
    int failures() const { return failures_; }
    // Empty, or the first thing that went against the documented behaviour.
    const std::string& error() const { return error_; }

private:
    int16_t attempt(const JobStep& step);
    int16_t collect(int16_t status, ChunkList* list);
    void fault(const std::string& what);

    const JobPlan& plan_;
    OnFailure onFailure_;
    std::size_t next_ = 0;
    OutputHandle handle_ = nullptr;
    bool open_ = false;
    bool over_ = false;
    int failures_ = 0;
    std::vector<uint8_t> stream_;
    std::string error_;
};

}  // namespace inkband::test
