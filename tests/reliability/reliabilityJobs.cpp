/*
 * Builds three-page jobs as flat lists of calls and plays them on an output handle, gathering the
 * emitted bytes into one stream. step() takes the next entry, attempt() makes the call, and
 * collect() appends the chunks of a producing call before completing it. A failed allocation is
 * repeated once or ends the job, as OnFailure says; anything else unexpected goes to fault(),
 * which ends the run. A JobRun keeps only a reference to its plan, so the plan must outlive it.
 */
#include "reliability/reliabilityJobs.h"

#include <cstring>

namespace inkband::test {

namespace {

const char* stepName(JobStep::Kind kind) {
    switch (kind) {
        case JobStep::Open: return "OutputOpen";
        case JobStep::InitJob: return "OutputInitTwo";
        case JobStep::InitPage: return "OutputInitPart";
        case JobStep::Produce: return "OutputProduceThree";
        case JobStep::Flush: return "OutputFlushThree";
        case JobStep::FormFeed: return "OutputFormFeedThree";
        default: return "OutputClose";
    }
}

// Lines of a page moved down by `offset` lines.
PageOfLines shifted(PageOfLines page, int32_t offset) {
    for (InputLine& line : page.lines) line.lineNumber += offset;
    return page;
}

}  // namespace

// The random lines depend on the seed alone, so equal arguments give equal jobs. Each page needs
// at least one line, because back() is called on it.
JobPlan makePlan(const ContentMode& mode, bool variant, uint32_t seed) {
    JobPlan plan;
    plan.mode = mode;
    plan.lineWidth = 96;
    plan.variant = variant;
    std::mt19937 random(seed);
    plan.pages.push_back(randomPage(mode.record, plan.lineWidth, random));
    plan.pages.push_back(shifted(randomPage(mode.record, plan.lineWidth, random), 16 * 40 + 7));
    PageOfLines third = randomPage(mode.record, plan.lineWidth, random);
    // Past 32767 bands a skip takes two commands.
    InputLine far = third.lines.back();
    // The copy goes 33000 bands of 16 lines and 5 lines further down, and is appended last so that
    // it stays the lowest line of the page.
    far.lineNumber += 16 * 33000 + 5;
    third.lines.push_back(far);
    plan.pages.push_back(third);

    plan.steps.push_back({JobStep::Open});
    plan.steps.push_back({JobStep::InitJob});
    for (std::size_t p = 0; p < plan.pages.size(); ++p) {
        plan.steps.push_back({JobStep::InitPage, p});
        for (std::size_t l = 0; l < plan.pages[p].lines.size(); ++l) plan.steps.push_back({JobStep::Produce, p, l});
        if (variant) {
            // A form long enough for every band of its lines.
            const int32_t last = plan.pages[p].lines.back().lineNumber;
            plan.steps.push_back({JobStep::FormFeed, p, 0, (last / 16 + 1) * 16});
        } else {
            plan.steps.push_back({JobStep::Flush, p});
        }
    }
    if (variant) plan.steps.push_back({JobStep::Flush});
    plan.steps.push_back({JobStep::Close});
    return plan;
}

// open_ is cleared wherever the handle is closed, so it is not closed a second time here.
JobRun::~JobRun() {
    if (open_) OutputClose(&handle_);
}

// Keeps the first message only. It names the step at next_, so it must be called before next_
// moves on.
void JobRun::fault(const std::string& what) {
    if (error_.empty())
        error_ = "step " + std::to_string(next_) + " (" + stepName(plan_.steps[next_].kind) + "): " + what;
    over_ = true;
}

// On failure nothing is appended, so a retry cannot put the same bytes into the stream twice. A
// failing OutputCompleteThree does not change the returned status; step() notices it through
// over_.
int16_t JobRun::collect(int16_t status, ChunkList* list) {
    if (status != OUT_OK) return status;
    for (const ByteVector& chunk : chunksOf(list)) stream_.insert(stream_.end(), chunk.begin(), chunk.end());
    const int16_t complete = OutputCompleteThree(&handle_);
    if (complete != OUT_OK) fault("OutputCompleteThree returned " + std::to_string(complete));
    return status;
}

int16_t JobRun::attempt(const JobStep& step) {
    const JobSettings settings = makeSettings(choiceOf(plan_.mode.settings), plan_.lineWidth, plan_.variant ? 1 : 0);
    ChunkList* list = nullptr;
    switch (step.kind) {
        case JobStep::Open: {
            const int16_t status = OutputOpen(&handle_);
            open_ = status == OUT_OPEN_OK;
            if (!open_ && handle_ != nullptr) fault("a failed OutputOpen left a handle");
            return status;
        }
        case JobStep::InitJob: return OutputInitTwo(&handle_, &settings, OUT_SETTINGS_VERSION);
        case JobStep::InitPage: return OutputInitPart(&handle_, &settings);
        case JobStep::Produce: {
            // A fresh copy each time: some modes overwrite the caller's line.
            InputLine line = plan_.pages[step.page].lines[step.line];
            // The set points into the local line, which therefore has to live until
            // OutputProduceThree returns. Slots without a plane stay zeroed.
            RasterLineSet set;
            std::memset(&set, 0, sizeof set);
            set.lineNumber = line.lineNumber;
            for (std::size_t i = 0; i < line.planes.size() && i < 5; ++i) {
                PlaneInput& plane = line.planes[i];
                set.lines[i].data = plane.bytes.empty() ? nullptr : plane.bytes.data();
                set.lines[i].width = plane.width;
                set.lines[i].leftSkip = plane.leftSkip;
                set.lines[i].rightSkip = plane.rightSkip;
            }
            const int16_t status = OutputProduceThree(&handle_, &set, &list);
            return collect(status, list);
        }
        case JobStep::Flush: {
            const int16_t status = OutputFlushThree(&handle_, &list);
            return collect(status, list);
        }
        case JobStep::FormFeed: {
            const int16_t status = OutputFormFeedThree(&handle_, &list, step.formLines);
            return collect(status, list);
        }
        default:
            OutputClose(&handle_);
            open_ = false;
            return OUT_OK;
    }
}

bool JobRun::step() {
    if (over_ || next_ >= plan_.steps.size()) return false;
    const JobStep& step = plan_.steps[next_];
    const int16_t failure = step.kind == JobStep::Open ? OUT_ERR_OPEN : OUT_ERR_NO_MEMORY;
    // Initialising the job and closing must succeed at once; a failure status from them is a
    // fault, not a case for a retry.
    const bool mayFail = step.kind != JobStep::InitJob && step.kind != JobStep::Close;
    for (int tries = 0;; ++tries) {
        const int16_t status = attempt(step);
        // Looked at before the status, because a fault raised in collect() can come with OUT_OK.
        if (over_) return false;
        const int16_t ok = step.kind == JobStep::Open ? OUT_OPEN_OK : OUT_OK;
        if (status == ok) break;
        if (status != failure || !mayFail) {
            fault("status " + std::to_string(status));
            return false;
        }
        ++failures_;
        // Under Close the first failure ends the job without an error. Under Retry a second
        // failure in a row does so with one, after both have been counted.
        if (onFailure_ == OnFailure::Close || tries > 0) {
            if (tries > 0) fault("the retry failed as well");
            if (open_) OutputClose(&handle_);
            open_ = false;
            over_ = true;
            return false;
        }
    }
    // Moves on only after success, so a retry repeats the same step.
    ++next_;
    return next_ < plan_.steps.size();
}

}  // namespace inkband::test
