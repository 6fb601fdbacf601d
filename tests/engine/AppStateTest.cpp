/*
 * Checks how the application state starts and stops the engine, using an engine that records its
 * calls and fails at the ones named in Failing. A start sets one bit for each stage it completes,
 * and a stop reads these bits to choose what to undo. The tests run a sequence, take the recorded
 * calls and compare both the calls and the remaining bits with what is expected. Failing stays in
 * force until it is cleared, so it also acts on a stop that follows.
 */
#include "engine/AppState.h"

#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"
#include "tests/support/RecordingEngine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn {

namespace {

using test::TRecordingEngine;

class AppStateTest : public ::testing::Test {
protected:
    AppStateTest() : FState(CreateMainThreadQueue()) { FState.SetEngine(&FEngine); }

    // Swapping empties the recorder, so each comparison covers only the calls made since the last
    // one. Calls left untaken would show up in the next comparison.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls;
        calls.swap(FEngine.Calls);
        return calls;
    }

    // Declared before FState, which is given a pointer to it: members are destroyed in reverse
    // order, so the engine outlives the state that uses it.
    TRecordingEngine FEngine;
    TAppState FState;
};

using TCalls = std::vector<std::string>;

// "StartDevices(manual)" belongs to StartSequence(true); with false the same place holds
// "StartDevices".
const TCalls kFullStart = {"AddChannelsDevices", "UpdateGlobalTagsList", "PrepareMQTTTopics", "StartChannels",
                           "StartDevices(manual)", "CreateProcessThread"};
// Not the start order reversed: the channels stop before the devices although they also started
// before them.
const TCalls kFullStop = {"StopProcessThread",     "StopChannels",   "StopDevices", "ClearGlobalTagsList",
                          "RemoveChannelsDevices", "UpdateTagsNames"};

} // namespace

TEST_F(AppStateTest, AStartRecordsEveryStageAndTheStopUndoesThemInItsOwnOrder)
{
    FState.StartSequence(true);
    EXPECT_EQ(TakeCalls(), kFullStart);
    EXPECT_EQ(FState.StartStages(), ssChannelsDevices | ssGlobalTagsList | ssMQTTTopics | ssChannels | ssDevices |
                                        ssProcessThread);
    EXPECT_TRUE(FState.ProcessThreadRunning());
    EXPECT_FALSE(FState.Running()); // the callers set it

    FState.StopSequence();
    EXPECT_EQ(TakeCalls(), kFullStop);
    EXPECT_FALSE(FState.ProcessThreadRunning());
    // Only the topics stay prepared: they have no undo step.
    EXPECT_EQ(FState.StartStages(), ssMQTTTopics);

    // A second stop has nothing left to undo.
    FState.StopSequence();
    // This call does not depend on a stage bit. It is made even when nothing was started, as in
    // the first row of the table below.
    EXPECT_EQ(TakeCalls(), (TCalls{"ClearGlobalTagsList"}));
}

TEST_F(AppStateTest, AStageThatFailsUndoesItselfAndTheStopUndoesOnlyTheStagesBeforeIt)
{
    struct TCase {
        std::string Failing;
        TCalls StartCalls; // after the full start's calls up to the failing one
        // Bits left by the failed start. The failing stage does not get its bit, so the stop does
        // not undo it a second time. UpdateTagsNames is among the stop calls only in rows where
        // ssGlobalTagsList is set.
        uint8_t Stages;
        TCalls StopCalls;
    } cases[] = {
        {"AddChannelsDevices", {"RemoveChannelsDevices"}, 0, {"ClearGlobalTagsList"}},
        {"UpdateGlobalTagsList",
         {"ClearGlobalTagsList", "UpdateTagsNames"},
         ssChannelsDevices,
         {"ClearGlobalTagsList", "RemoveChannelsDevices"}},
        {"PrepareMQTTTopics",
         {},
         ssChannelsDevices | ssGlobalTagsList,
         {"ClearGlobalTagsList", "RemoveChannelsDevices", "UpdateTagsNames"}},
        {"StartChannels",
         {"StopChannels"},
         ssChannelsDevices | ssGlobalTagsList | ssMQTTTopics,
         {"ClearGlobalTagsList", "RemoveChannelsDevices", "UpdateTagsNames"}},
        // Devices half-started are stopped by their own stage; the stop
        // then stops the channels but not the devices again.
        {"StartDevices(manual)",
         {"StopDevices"},
         ssChannelsDevices | ssGlobalTagsList | ssMQTTTopics | ssChannels,
         {"StopChannels", "ClearGlobalTagsList", "RemoveChannelsDevices", "UpdateTagsNames"}},
        {"CreateProcessThread",
         {},
         ssChannelsDevices | ssGlobalTagsList | ssMQTTTopics | ssChannels | ssDevices,
         {"StopChannels", "StopDevices", "ClearGlobalTagsList", "RemoveChannelsDevices", "UpdateTagsNames"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Failing);
        // All rows share one state, and a stop leaves ssMQTTTopics set, so without this the bit
        // would leak from one row into the next.
        FState.SetStartStages(0);
        FEngine.Failing = {c.Failing};
        EXPECT_THROW(FState.StartSequence(true), Exception);
        // The + 1 takes in the failing call itself, which is recorded before it throws: for
        // "StartChannels" that makes four calls, followed by the row's "StopChannels". Failing
        // must be spelled as in kFullStart, otherwise find returns end() and the + 1 steps past
        // it.
        TCalls expected(kFullStart.begin(), std::find(kFullStart.begin(), kFullStart.end(), c.Failing) + 1);
        expected.insert(expected.end(), c.StartCalls.begin(), c.StartCalls.end());
        EXPECT_EQ(TakeCalls(), expected);
        EXPECT_EQ(FState.StartStages(), c.Stages);
        EXPECT_FALSE(FState.ProcessThreadRunning());

        FEngine.Failing.clear();
        FState.StopSequence();
        EXPECT_EQ(TakeCalls(), c.StopCalls);
    }
}

TEST_F(AppStateTest, EveryStopStepRunsWhenOneFailsAndTheFirstErrorComesLast)
{
    FState.StartSequence(false);
    EXPECT_EQ(TakeCalls()[4], "StartDevices");
    // Three steps fail, but only the error of the one that runs first, StopChannels, reaches the
    // caller, and only after the remaining steps have run.
    FEngine.Failing = {"StopChannels", "StopDevices", "RemoveChannelsDevices"};
    try {
        FState.StopSequence();
        ADD_FAILURE() << "the stop reported no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "StopChannels failed");
    }
    EXPECT_EQ(TakeCalls(), kFullStop);
    // The bits of the failed steps are cleared too, which is why the next stop does not repeat
    // them.
    EXPECT_EQ(FState.StartStages(), ssMQTTTopics);
    FState.StopSequence(); // the failed steps are not tried again
    EXPECT_EQ(TakeCalls(), (TCalls{"ClearGlobalTagsList"}));
}

TEST_F(AppStateTest, TheWindowsOwnBitsAreLeftToTheWindow)
{
    // One window bit is set before the start and the other after it, so neither the start nor the
    // stop may overwrite the whole set of bits.
    FState.SetStartStages(ssWindowRunMode);
    FState.StartSequence(true);
    FState.IncludeStage(ssWindowTimer);
    FState.StopSequence();
    EXPECT_EQ(FState.StartStages(), ssWindowRunMode | ssMQTTTopics | ssWindowTimer);
}

TEST_F(AppStateTest, WithoutAConfigurationNothingStarts)
{
    FState.SetEngine(nullptr);
    EXPECT_THROW(FState.StartSequence(true), Exception);
    EXPECT_EQ(FState.StartStages(), 0);
    // Without an engine the stop returns quietly, while the start throws before it sets a bit.
    EXPECT_NO_THROW(FState.StopSequence());
}

} // namespace quarn
