/*
 * Drives the service start with a recording engine in place of the real one. One test lets a late
 * stage throw and checks the undo calls, their order and the state left behind; the other checks
 * that a security problem found before logging ran still reaches the log.
 */
#include "app/ServiceRunner.h"

#include "opc/OpcServerUnit.h"
#include "platform/Exception.h"
#include "platform/com/Security.h"
#include "tests/app/HostProcess.h"
#include "platform/MainThreadQueue.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Notes the stage calls in order. StartDevices notes itself before it throws, so the failed stage
// is in Calls too.
class TFailingDevices : public IEngineStages {
public:
    std::vector<std::string> Calls;
    void AddChannelsDevices() override { Calls.push_back("AddChannelsDevices"); }
    void RemoveChannelsDevices() override { Calls.push_back("RemoveChannelsDevices"); }
    void UpdateGlobalTagsList() override { Calls.push_back("UpdateGlobalTagsList"); }
    void ClearGlobalTagsList() override { Calls.push_back("ClearGlobalTagsList"); }
    void UpdateTagsNames() override { Calls.push_back("UpdateTagsNames"); }
    void PrepareMQTTTopics() override { Calls.push_back("PrepareMQTTTopics"); }
    void StartChannels() override { Calls.push_back("StartChannels"); }
    void StopChannels() override { Calls.push_back("StopChannels"); }
    void StartDevices(bool) override
    {
        Calls.push_back("StartDevices");
        throw Exception("устройство не запущено");
    }
    void StopDevices() override { Calls.push_back("StopDevices"); }
    std::unique_ptr<TAuxilThread> CreateProcessThread() override { return nullptr; }
};

// A runner whose start checks pass and whose engine fails to start.
class TTestRunner : public TServiceRunner {
public:
    TTestRunner(TAppState& state, IEngineStages& engine) : TServiceRunner(state), FEngine(engine) {}
    bool InitApp() override
    {
        FState.SetEngine(&FEngine);
        return true;
    }

private:
    IEngineStages& FEngine;
};

} // namespace

TEST(ServiceStart, AStartThatFailsUndoesWhatItDidAndIsNotRunning)
{
    test::TempDir dir;
    test::ScopedEnv data("QUARN_DATA_DIR", dir.File("data"));
    test::ScopedEnv run("QUARN_RUN_DIR", dir.File("run"));
    TAppState state(CreateMainThreadQueue());
    TFailingDevices engine;
    TTestRunner runner(state, engine);
    TOPCService service(runner);
    EXPECT_FALSE(service.ServiceStart(state));
    EXPECT_FALSE(state.Running());
    // Five calls forward, the fifth throwing, then the way back in reverse: devices, channels,
    // tags list, channel devices. StopDevices is expected although StartDevices failed, since some
    // devices may have started by then. UpdateTagsNames closes the undo.
    EXPECT_EQ(engine.Calls, (std::vector<std::string>{"AddChannelsDevices", "UpdateGlobalTagsList", "PrepareMQTTTopics",
                                                      "StartChannels", "StartDevices", "StopDevices", "StopChannels",
                                                      "ClearGlobalTagsList", "RemoveChannelsDevices", "UpdateTagsNames"}));
    // The topics stage has no undo call in the list above, so its flag is the one that stays set.
    EXPECT_EQ(state.StartStages(), ssMQTTTopics);
    // The stop handler of a service that never ran touches nothing.
    engine.Calls.clear();
    service.ServiceStop(state);
    EXPECT_TRUE(engine.Calls.empty());
    // The engine is declared after the state and so destroyed before it; clearing the pointer
    // keeps the state from holding a dead engine.
    state.SetEngine(nullptr);
}

TEST(ServiceStart, ASecuritySetUpThatFailedBeforeLoggingRanIsLoggedAtTheStart)
{
    test::TempDir dir;
    test::ScopedEnv data("QUARN_DATA_DIR", dir.File("data"));
    test::ScopedEnv run("QUARN_RUN_DIR", dir.File("run"));
    // Another set-up came first: the unit's own fails.
    CoInitializeSecurity(TGUID{0x5EC0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
    TMainThreadQueue queue;
    TOpcServerUnit unit(queue);
    // With an empty text the count at the end would prove nothing.
    ASSERT_FALSE(unit.SecurityProblem().empty());
    {
        TAppState state(queue);
        TFailingDevices engine;
        TTestRunner runner(state, engine);
        EXPECT_TRUE(runner.InitCommon());
    }
    const std::vector<std::string> texts = test::AppLogTexts(dir.File("data"));
    // Exactly one: the problem is neither lost nor logged twice. The state's block has ended
    // before the log is read.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), unit.SecurityProblem()), 1)
        << ::testing::PrintToString(texts);
}

} // namespace quarn
