#include "app/ServiceRunner.h"

#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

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
    EXPECT_EQ(engine.Calls, (std::vector<std::string>{"AddChannelsDevices", "UpdateGlobalTagsList", "PrepareMQTTTopics",
                                                      "StartChannels", "StartDevices", "StopDevices", "StopChannels",
                                                      "ClearGlobalTagsList", "RemoveChannelsDevices", "UpdateTagsNames"}));
    EXPECT_EQ(state.StartStages(), ssMQTTTopics);
    // The stop handler of a service that never ran touches nothing.
    engine.Calls.clear();
    service.ServiceStop(state);
    EXPECT_TRUE(engine.Calls.empty());
    state.SetEngine(nullptr);
}

} // namespace quarn
