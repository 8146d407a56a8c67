// Many handles driven at once from several threads, their calls interleaved
// within each thread: every stream is byte-identical to the same job run
// alone. Run under ThreadSanitizer by scripts/test.d/tsan.sh.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "reliability/reliabilityJobs.h"

namespace inkband::test {
namespace {

TEST(ParallelHandles, interleavedJobsOnManyThreadsMatchTheJobRunAlone) {
    constexpr int kThreads = 6;
    constexpr int kJobsPerThread = 3;
    const std::vector<ContentMode> modes = contentModes();
    std::vector<JobPlan> plans;
    for (int j = 0; j < kThreads * kJobsPerThread; ++j)
        plans.push_back(
            makePlan(modes[static_cast<std::size_t>(j) % modes.size()], j % 4 == 3, 7000u + static_cast<uint32_t>(j)));

    std::vector<ByteVector> alone;
    for (const JobPlan& plan : plans) {
        JobRun run(plan, OnFailure::Retry);
        run.runAll();
        ASSERT_EQ(run.error(), "");
        alone.push_back(run.stream());
    }

    std::vector<ByteVector> together(plans.size());
    std::vector<std::string> errors(plans.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<JobRun>> runs;
            for (int k = 0; k < kJobsPerThread; ++k)
                runs.push_back(std::make_unique<JobRun>(plans[static_cast<std::size_t>(t * kJobsPerThread + k)],
                                                        OnFailure::Retry));
            // One step of each job in turn, so a thread's handles overlap.
            for (bool busy = true; busy;) {
                busy = false;
                for (auto& run : runs) busy = run->step() || busy;
            }
            for (int k = 0; k < kJobsPerThread; ++k) {
                const std::size_t j = static_cast<std::size_t>(t * kJobsPerThread + k);
                together[j] = runs[static_cast<std::size_t>(k)]->stream();
                errors[j] = runs[static_cast<std::size_t>(k)]->error();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (std::size_t j = 0; j < plans.size(); ++j) {
        EXPECT_EQ(errors[j], "") << "job " << j;
        EXPECT_EQ(firstDifference(together[j], alone[j]), "") << "job " << j;
    }
}

}  // namespace
}  // namespace inkband::test
