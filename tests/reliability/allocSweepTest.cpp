// Allocation failure at every allocation of a whole job, in every content
// mode, normal and variant: each failure surfaces as the documented status
// of the call that made the allocation, nothing leaks, the handle closes
// cleanly, and the same call retried goes on to exactly the stream of the
// job run without failures.
#include <gtest/gtest.h>

#include <cstdio>

#include "context/allocSeam.h"
#include "inkband/reader.h"
#include "reliability/reliabilityJobs.h"

namespace inkband::test {
namespace {

struct SweepCase {
    ContentMode mode;
    bool variant;
};

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (const ContentMode& mode : contentModes()) {
        cases.push_back({mode, false});
        cases.push_back({mode, true});
    }
    return cases;
}

// Allocations of each sweep's job run without failures, by content 1 to 13.
int64_t expectedAllocations(const SweepCase& c) {
    const int64_t normal[] = {46, 46, 46, 46, 19, 19, 21, 46, 46, 46, 55, 55, 84};
    const int64_t variant[] = {22, 22, 22, 22, 13, 13, 15, 22, 22, 22, 25, 25, 36};
    const std::size_t i = static_cast<std::size_t>(c.mode.content - 1);
    return c.variant ? variant[i] : normal[i];
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, everyAllocationFailsOnceAndIsRecovered) {
    const SweepCase& c = GetParam();
    const JobPlan plan = makePlan(c.mode, c.variant, 1000u + static_cast<uint32_t>(c.mode.content));

    allocSeamReset();
    JobRun reference(plan, OnFailure::Retry);
    reference.runAll();
    ASSERT_EQ(reference.error(), "");
    ASSERT_EQ(reference.failures(), 0);
    const int64_t allocations = allocSeamRequests();
    ASSERT_EQ(allocSeamLive(), 0);
    const auto report = reader::readStream(reference.stream());
    ASSERT_TRUE(report.ok()) << report.violations[0].message << " at byte " << report.violations[0].offset;
    ASSERT_EQ(report.pages.size(), plan.pages.size());
    // The reference prints what it was given. The third page reaches too far
    // down for the reader to keep its lines; it is checked, not rebuilt.
    if (!c.variant) {
        for (std::size_t p = 0; p + 1 < plan.pages.size(); ++p)
            ASSERT_EQ(comparePage(reference.stream(), p, expectedPrint(c.mode.record, plan.pages[p]), plan.lineWidth),
                      "")
                << "page " << p;
    }
    std::printf("content %2d (plane configuration %u), %s job: %lld allocations, %lld failures injected twice\n",
                c.mode.content, c.mode.record.planeConfig, c.variant ? "variant" : "normal ",
                static_cast<long long>(allocations), static_cast<long long>(allocations));
    // Six for the context, three per plane for each page's buffers (once for
    // the forms of a variant job, which keep them), the rest control nodes.
    EXPECT_EQ(allocations, expectedAllocations(c)) << "content " << c.mode.content;

    for (int64_t n = 1; n <= allocations; ++n) {
        {
            allocSeamReset();
            allocSeamFailAt(n);
            JobRun run(plan, OnFailure::Retry);
            run.runAll();
            ASSERT_EQ(run.error(), "") << "allocation " << n << " failing, retried";
            ASSERT_EQ(run.failures(), 1) << "allocation " << n << ": the failure did not surface";
            ASSERT_EQ(allocSeamLive(), 0) << "allocation " << n << ", retried: leak";
            ASSERT_EQ(firstDifference(run.stream(), reference.stream()), "") << "allocation " << n << ", retried";
        }
        {
            allocSeamReset();
            allocSeamFailAt(n);
            JobRun run(plan, OnFailure::Close);
            run.runAll();
            ASSERT_EQ(run.error(), "") << "allocation " << n << " failing, closed";
            ASSERT_EQ(run.failures(), 1) << "allocation " << n << ": the failure did not surface";
            ASSERT_EQ(allocSeamLive(), 0) << "allocation " << n << ", closed at the failure: leak";
            const ByteVector& got = run.stream();
            ASSERT_LE(got.size(), reference.stream().size());
            ASSERT_EQ(
                firstDifference(got, ByteVector(reference.stream().begin(),
                                                reference.stream().begin() + static_cast<std::ptrdiff_t>(got.size()))),
                "")
                << "allocation " << n << ": what went out before the failure differs";
        }
    }
    allocSeamReset();
}

INSTANTIATE_TEST_SUITE_P(EveryContentMode, AllocationSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return "content" + std::to_string(info.param.mode.content) +
                                    (info.param.variant ? "Variant" : "Normal");
                         });

}  // namespace
}  // namespace inkband::test
