// The call order through the public entry points, in both tables.
#include <gtest/gtest.h>

#include "context/allocSeam.h"
#include "context/context.h"
#include "interface/callOrder.h"
#include "support/job.h"

namespace inkband::test {
namespace {

const ModeChoice kFirstMode{};  // modeCode 0, options (0, 0, 1, 0), modeOption5 10

int16_t stateOf(OutputHandle handle) {
    return static_cast<OutputContext*>(handle)->callState->state;
}

TEST(CallOrder, UnsupportedEntryPointsAnswerUnsupportedWhateverTheyAreGiven) {
    OutputHandle garbage = reinterpret_cast<OutputHandle>(0x1234);
    for (OutputHandle* handle : {static_cast<OutputHandle*>(nullptr), &garbage}) {
        EXPECT_EQ(OutputInit(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputComplete(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputFlush(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputFormFeed(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputProduce(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputProduceTwo(handle), OUT_ERR_UNSUPPORTED);
    }
}

TEST(CallOrder, NullHandleAddressOrEmptyHandleIsUnsupported) {
    JobSettings settings = makeSettings(kFirstMode, 100);
    ChunkList* list = nullptr;
    RasterLineSet lines{};
    OutputHandle empty = nullptr;
    for (OutputHandle* handle : {static_cast<OutputHandle*>(nullptr), &empty}) {
        EXPECT_EQ(OutputInitTwo(handle, &settings, OUT_SETTINGS_VERSION), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputInitPart(handle, &settings), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputProduceThree(handle, &lines, &list), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputCompleteThree(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputFlushThree(handle, &list), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputFormFeedThree(handle, &list, 0), OUT_ERR_UNSUPPORTED);
        OutputClose(handle);
    }
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(OutputOpen(nullptr), OUT_ERR_OPEN);
}

TEST(CallOrder, NormalSequenceRefusalsChangeNothing) {
    Job job;
    ASSERT_EQ(job.openStatus(), OUT_OPEN_OK);
    OutputHandle handle = *job.handle();
    EXPECT_EQ(stateOf(handle), 1);
    JobSettings settings = makeSettings(kFirstMode, 100);
    ChunkList* list = nullptr;
    RasterLineSet lines{};

    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 0), OUT_ERR_GENERAL);
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    EXPECT_EQ(stateOf(handle), 2);
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, OUT_SETTINGS_VERSION), OUT_ERR_GENERAL);
    EXPECT_EQ(OutputInitTwo(job.handle(), nullptr, 0), OUT_ERR_GENERAL);

    // Producing before the page is set up.
    EXPECT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_ERR_SEQUENCE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(stateOf(handle), 2);
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 0), OUT_ERR_GENERAL);

    ASSERT_EQ(job.initPage(settings), OUT_OK);
    EXPECT_EQ(stateOf(handle), 3);
    EXPECT_EQ(OutputCompleteThree(job.handle()), OUT_ERR_SEQUENCE);
    EXPECT_EQ(OutputInitPart(job.handle(), &settings), OUT_ERR_SEQUENCE);

    ASSERT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_OK);
    EXPECT_EQ(stateOf(handle), 4);
    ChunkList* second = nullptr;
    EXPECT_EQ(OutputProduceThree(job.handle(), &lines, &second), OUT_ERR_SEQUENCE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(OutputFlushThree(job.handle(), &second), OUT_ERR_SEQUENCE);
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &second, 0), OUT_ERR_GENERAL);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
    EXPECT_EQ(stateOf(handle), 3);

    ASSERT_EQ(OutputFlushThree(job.handle(), &list), OUT_OK);
    EXPECT_EQ(stateOf(handle), 7);
    ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
    EXPECT_EQ(stateOf(handle), 2);
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    EXPECT_EQ(stateOf(handle), 3);
}

TEST(CallOrder, WrongVersionInTheNormalModeCanBeCorrected) {
    Job job;
    JobSettings settings = makeSettings(kFirstMode, 100);
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, 527), OUT_ERR_UNSUPPORTED);
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, 529), OUT_ERR_UNSUPPORTED);
    EXPECT_EQ(stateOf(*job.handle()), 1);
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, OUT_SETTINGS_VERSION), OUT_OK);
}

TEST(CallOrder, WrongVersionInTheVariantModeLeavesTheHandleInTheVariantTable) {
    Job job;
    JobSettings settings = makeSettings(kFirstMode, 100, 1);
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, 527), OUT_ERR_UNSUPPORTED);
    auto* ctx = static_cast<OutputContext*>(*job.handle());
    EXPECT_EQ(ctx->callState->state, 9);
    EXPECT_EQ(ctx->callState->table, 1);
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, OUT_SETTINGS_VERSION), OUT_ERR_GENERAL);
    EXPECT_EQ(job.initPage(settings), OUT_ERR_SEQUENCE);
}

TEST(CallOrder, VariantSequenceOfFormsRunsAsDocumented) {
    Job job;
    JobSettings settings = makeSettings(kFirstMode, 100, 1);
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    OutputHandle handle = *job.handle();
    EXPECT_EQ(stateOf(handle), 10);
    ChunkList* list = nullptr;
    RasterLineSet lines{};
    for (int form = 0; form < 3; ++form) {
        ASSERT_EQ(job.initPage(settings), OUT_OK);
        EXPECT_EQ(stateOf(handle), 11);
        ASSERT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_OK);
        EXPECT_EQ(stateOf(handle), 12);
        ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
        ASSERT_EQ(OutputFormFeedThree(job.handle(), &list, 16), OUT_OK);
        EXPECT_EQ(stateOf(handle), 15);
        ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
        EXPECT_EQ(stateOf(handle), 10);
    }
    ASSERT_EQ(OutputFlushThree(job.handle(), &list), OUT_OK);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(stateOf(handle), 16);
    ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
    EXPECT_EQ(stateOf(handle), 19);
    EXPECT_EQ(job.initPage(settings), OUT_ERR_SEQUENCE);
    EXPECT_EQ(OutputFlushThree(job.handle(), &list), OUT_ERR_SEQUENCE);
}

TEST(CallOrder, FormFeedIsUnsupportedWhenThePageLeftTheVariantMode) {
    // The check passes in state 11 but the context does not print forms.
    Job job;
    JobSettings settings = makeSettings(kFirstMode, 100, 1);
    ASSERT_EQ(job.initJob(settings), OUT_OK);
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    static_cast<OutputContext*>(*job.handle())->variant = 0;
    ChunkList* list = nullptr;
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 16), OUT_ERR_UNSUPPORTED);
    EXPECT_EQ(list, nullptr);
}

// The tables themselves, for the operations no entry point performs.
TEST(CallOrder, TablesAnswerEveryOperationAndState) {
    struct Case {
        int16_t table, state, operation, status, to;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1},      {0, 1, 0, OUT_ERR_SEQUENCE, -1}, {0, 3, 7, 0, 5},
        {0, 6, 7, 0, 5},      {0, 5, 5, 0, 6},                 {0, 6, 6, 0, 7},
        {0, 2, 10, 0, 0},     {0, 3, 8, OUT_ERR_GENERAL, -1},  {0, 3, 9, OUT_ERR_GENERAL, -1},
        {0, 3, 2, OUT_ERR_SEQUENCE, -1},
        {1, 8, 0, 0, 9},      {1, 11, 9, 0, 13},               {1, 14, 8, 0, 15},
        {1, 13, 5, 0, 14},    {1, 10, 7, 0, 17},               {1, 17, 5, 0, 18},
        {1, 18, 6, 0, 16},    {1, 19, 10, 0, 8},               {1, 11, 6, OUT_ERR_SEQUENCE, -1},
        {1, 9, 2, OUT_ERR_SEQUENCE, -1},
    };
    for (const Case& c : cases) {
        CallState state{c.state, c.table};
        EXPECT_EQ(checkCallOrder(&state, c.operation), c.status)
            << "table " << c.table << " state " << c.state << " operation " << c.operation;
        const int16_t advanced = advanceCallOrder(&state, c.operation);
        EXPECT_EQ(state.state, c.to < 0 ? c.state : c.to);
        EXPECT_EQ(advanced, c.to < 0 ? OUT_ERR_GENERAL : OUT_OK);
    }
    CallState state{1, 0};
    EXPECT_EQ(checkCallOrder(nullptr, 1), OUT_ERR_GENERAL);
    EXPECT_EQ(checkCallOrder(&state, 11), OUT_ERR_GENERAL);
    EXPECT_EQ(advanceCallOrder(&state, 11), OUT_ERR_GENERAL);
}

}  // namespace
}  // namespace inkband::test
