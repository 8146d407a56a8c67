// The call order through the public entry points, in both tables.
#include <gtest/gtest.h>

#include <vector>

#include "context/allocSeam.h"
#include "context/context.h"
#include "interface/callOrder.h"
#include "support/job.h"

namespace inkband::test {
namespace {

const ModeChoice kFirstMode{};  // modeCode 0, options (0, 0, 1, 0), modeOption5 10

// Reads the state straight from the open handle, which must not be null. The tests use it to see
// where a call, accepted or refused, has left the handle.
int16_t stateOf(OutputHandle handle) { return handle->callState->state; }

TEST(CallOrder, UnsupportedEntryPointsAnswerUnsupportedWhateverTheyAreGiven) {
    // An address that is not null and points at nothing usable. An entry point that looked inside
    // the handle would most likely crash here, so a plain answer shows that it refuses without
    // reading it.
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
    // Two ways of having no handle: no address at all, and the address of a handle that is null.
    // OutputClose returns no status to compare, so for it the test only requires that the call
    // comes back.
    for (OutputHandle* handle : {static_cast<OutputHandle*>(nullptr), &empty}) {
        EXPECT_EQ(OutputInitTwo(handle, &settings, OUT_SETTINGS_VERSION), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputInitPart(handle, &settings), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputProduceThree(handle, &lines, &list), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputCompleteThree(handle), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputFlushThree(handle, &list), OUT_ERR_UNSUPPORTED);
        EXPECT_EQ(OutputFormFeedThree(handle, &list, 0), OUT_ERR_UNSUPPORTED);
        OutputClose(handle);
    }
    // One list pointer is shared by all the refused calls above, so a single check at the end
    // shows that none of them set it.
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
    // Null settings and version 0 would be refused on their own account, yet the answer is the one
    // for a repeated call: the order is checked before the arguments are.
    EXPECT_EQ(OutputInitTwo(job.handle(), nullptr, 0), OUT_ERR_GENERAL);

    // Producing before the page is set up.
    EXPECT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_ERR_SEQUENCE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(stateOf(handle), 2);
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 0), OUT_ERR_GENERAL);

    // The page can still be set up although four calls were refused in state 2, which is what
    // shows that the refusals left the handle usable.
    ASSERT_EQ(job.initPage(settings), OUT_OK);
    EXPECT_EQ(stateOf(handle), 3);
    EXPECT_EQ(OutputCompleteThree(job.handle()), OUT_ERR_SEQUENCE);
    EXPECT_EQ(OutputInitPart(job.handle(), &settings), OUT_ERR_SEQUENCE);

    ASSERT_EQ(OutputProduceThree(job.handle(), &lines, &list), OUT_OK);
    EXPECT_EQ(stateOf(handle), 4);
    // A separate pointer, because list already holds the result of the accepted call. It stays
    // null through the refused produce, flush and form feed, so any write by one of them would be
    // seen.
    ChunkList* second = nullptr;
    EXPECT_EQ(OutputProduceThree(job.handle(), &lines, &second), OUT_ERR_SEQUENCE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(OutputFlushThree(job.handle(), &second), OUT_ERR_SEQUENCE);
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &second, 0), OUT_ERR_GENERAL);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(OutputCompleteThree(job.handle()), OUT_OK);
    EXPECT_EQ(stateOf(handle), 3);

    // A flush ends the page: completing it leads from state 7 to 2, not back to 3 as after a
    // produce. The next page therefore needs its own setup, but the job does not.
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
    // A refused version leaves the normal handle in state 1, where the job setup is still allowed,
    // so the right version then succeeds on the same handle.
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
    // State 9 is the variant table's counterpart of state 1. The handle has thus changed tables
    // although the call was refused, which means the variant setting takes effect before the
    // version is refused.
    EXPECT_EQ(ctx->callState->state, 9);
    EXPECT_EQ(ctx->callState->table, 1);
    // Unlike in the normal mode, a second try with the right version does not help. The variant
    // table itself has a move for operation 1 out of state 9, but OutputInitTwo still refuses.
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
    // Each form walks the states 10, 11, 12, 11, 15 and back to 10. Completing the form feed
    // closes the page, so every round begins with a page setup, while the job setup is done once.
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
    // The flush comes from state 10, with no page open, so its list has no entries. It must be
    // completed all the same, and that leads to state 19, where neither a page nor another flush
    // is accepted.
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
    // Changes the context alone and leaves its callState as it was, so the two disagree. The
    // answer is then OUT_ERR_UNSUPPORTED and not one of the order refusals.
    static_cast<OutputContext*>(*job.handle())->variant = 0;
    ChunkList* list = nullptr;
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 16), OUT_ERR_UNSUPPORTED);
    EXPECT_EQ(list, nullptr);
}

// The tables themselves, every table, state and operation, including the
// operations no entry point performs: the allowed moves as listed for each
// table; every other pair is refused, with OUT_ERR_GENERAL for operations 8
// and 9 of the normal table and OUT_ERR_SEQUENCE otherwise.
TEST(CallOrder, TablesAnswerEveryOperationInEveryState) {
    // One allowed move. Within a table a pair of operation and from occurs once at most, so the
    // search below finds a single answer.
    struct Move {
        int16_t operation, from, to;
    };
    // Indexed by table number: the normal table uses states 0 to 7, the variant one 8 to 19. As
    // the tests above show, operation 1 is the job setup, 3 the page setup, 4 produce, 5 complete,
    // 6 flush and 8 the form feed. Where 5 leads depends on what is being completed: 4 goes to 3,
    // but 7 goes to 2. Operation 2 is in neither list and is refused everywhere.
    const std::vector<Move> moves[2] = {
        {{0, 0, 1},
         {1, 1, 2},
         {3, 2, 3},
         {4, 3, 4},
         {5, 4, 3},
         {5, 5, 6},
         {5, 7, 2},
         {6, 3, 7},
         {6, 6, 7},
         {7, 3, 5},
         {7, 6, 5},
         {10, 2, 0}},
        {{0, 8, 9},
         {1, 9, 10},
         {3, 10, 11},
         {4, 11, 12},
         {5, 12, 11},
         {5, 13, 14},
         {5, 15, 10},
         {5, 17, 18},
         {5, 16, 19},
         {6, 10, 16},
         {6, 18, 16},
         {7, 10, 17},
         {7, 18, 17},
         {8, 11, 15},
         {8, 14, 15},
         {9, 11, 13},
         {9, 14, 13},
         {10, 9, 8},
         {10, 19, 8}},
    };
    for (int16_t table = 0; table < 2; ++table) {
        // Runs one past the used states at both ends, and tries each table with the other's states
        // too, so a state that is foreign to the table must be refused as well.
        for (int16_t from = -1; from <= 20; ++from) {
            for (int16_t operation = 0; operation < 11; ++operation) {
                int16_t to = -1;
                for (const Move& m : moves[table])
                    if (m.operation == operation && m.from == from) to = m.to;
                const int16_t refusal =
                    table == 0 && (operation == 8 || operation == 9) ? OUT_ERR_GENERAL : OUT_ERR_SEQUENCE;
                // A fresh state for each pair, since an accepted advance changes it. The check
                // runs first on the same object and must leave it alone, or the advance would
                // start from the wrong state.
                CallState state{from, table};
                EXPECT_EQ(checkCallOrder(&state, operation), to < 0 ? refusal : OUT_OK)
                    << "table " << table << " state " << from << " operation " << operation;
                // The advance has one refusal for everything, unlike the check. In table 0, state
                // 2, operation 4, the check answers OUT_ERR_SEQUENCE, the advance OUT_ERR_GENERAL,
                // and the state stays 2.
                EXPECT_EQ(advanceCallOrder(&state, operation), to < 0 ? OUT_ERR_GENERAL : OUT_OK);
                EXPECT_EQ(state.state, to < 0 ? from : to)
                    << "table " << table << " state " << from << " operation " << operation;
                EXPECT_EQ(state.table, table);
            }
        }
    }
    // Operation 1 is allowed from this state, so in the calls below only the null pointer or the
    // operation number, just outside 0 to 10, can be the cause of the refusal.
    CallState state{1, 0};
    EXPECT_EQ(checkCallOrder(nullptr, 1), OUT_ERR_GENERAL);
    EXPECT_EQ(checkCallOrder(&state, -1), OUT_ERR_GENERAL);
    EXPECT_EQ(checkCallOrder(&state, 11), OUT_ERR_GENERAL);
    EXPECT_EQ(advanceCallOrder(&state, 11), OUT_ERR_GENERAL);
    EXPECT_EQ(state.state, 1);
}

}  // namespace
}  // namespace inkband::test
