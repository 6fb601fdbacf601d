// The engine as the host runs it: the staged start, the polling thread, a
// channel thread, "_System", a simulation device and a field device on a
// scripted line, then the staged stop. Time-based behaviour follows a
// manual clock; the threads run for real.
#include "platform/opc/OpcConstants.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/DeviceLock.h"
#include "engine/SimulationDevice.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"
#include "tests/support/ScriptedChannel.h"
#include "tests/support/TestFieldDevice.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

using test::TScriptedChannel;
using test::TTestFieldDevice;

// Counts the reports of a tag; they come on the polling thread.
class TCountingSubscriber : public TSubscriptionEvent {
public:
    void OnDataChange(const Variant&, uint16_t, const FILETIME&) override { Count.fetch_add(1); }
    std::atomic<int> Count{0};
};

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::unique_ptr<TDeviceWriteTask> Write(TTag& tag, const Variant& value)
{
    auto task = std::make_unique<TDeviceWriteTask>();
    TDeviceLockGuard lock;
    tag.SetWriteValue(value);
    task->AddTag(&tag, 0);
    tag.Owner()->AddWriteTask(task.get());
    return task;
}

TEST(EngineEndToEnd, TheEngineStartsPollsWritesAndStops)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    TAppState state(CreateMainThreadQueue());
    TConfiguration configuration;
    state.SetEngine(&configuration);

    auto* line = new TScriptedChannel;
    line->SetName("COM1");
    line->SetThreaded(true);
    line->SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {42}));
    configuration.Channels().Add(line);

    auto simulation = MakeDevice<TSimulationDevice>();
    simulation->SetName("Sim");
    auto* group = new TGroup;
    group->SetName("Values");
    simulation->Groups().Add(group);
    auto* setpoint = new TSimpleTag;
    setpoint->SetName("Setpoint");
    setpoint->SetvType(VT_R8);
    setpoint->SetGroup(group);
    simulation->AddTag(setpoint);
    TSimulationDevice* sim = simulation.get();
    configuration.Devices().Add(simulation.release());

    auto field = MakeDevice<TTestFieldDevice>();
    field->SetName("Meter");
    field->SetChannel(TDevice::kMainChannel, line);
    TSimpleTag* value = field->AddValueTag("T1");
    configuration.Devices().Add(field.release());

    TTag* second = configuration.SystemDevice()->Tags().GetItem(6);
    ASSERT_EQ(second->Name(), "Second");
    TCountingSubscriber seconds, setpoints;
    second->SetUpdateEvent(&seconds);
    setpoint->SetUpdateEvent(&setpoints);

    state.StartSequence(true);
    ASSERT_TRUE(state.ProcessThreadRunning());
    EXPECT_EQ(configuration.TagsList().FindTagByFullName("_System.SystemInfo.Date"),
              configuration.SystemDevice()->Tags().GetItem(0));

    // "_System" follows the clock, one report per second.
    ASSERT_TRUE(WaitUntil([&] { return seconds.Count >= 1; }));
    const int before = seconds.Count;
    clock.Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return seconds.Count == before + 1; }));

    // A write to the simulation device.
    auto write = Write(*setpoint, Variant(12.5));
    ASSERT_TRUE(WaitUntil([&] { return write->Ready(); }));
    EXPECT_EQ(write->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(setpoint->Value(), Variant(12.5));
    EXPECT_EQ(setpoint->Quality(), OPC_QUALITY_GOOD);

    // "Poll" republishes every tag once.
    const int reports = setpoints.Count;
    sim->SetPoll(true);
    ASSERT_TRUE(WaitUntil([&] { return setpoints.Count == reports + 1 && !sim->Poll(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(setpoints.Count, reports + 1);

    // The field device: good on answers, not connected when its line drops.
    ASSERT_TRUE(WaitUntil([&] { return value->Quality() == OPC_QUALITY_GOOD; }));
    EXPECT_EQ(value->Value(), Variant(static_cast<unsigned short>(42)));
    line->SetLineUp(false);
    ASSERT_TRUE(WaitUntil([&] { return value->Quality() == OPC_QUALITY_NOT_CONNECTED; }));
    line->SetLineUp(true);
    clock.Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return value->Quality() == OPC_QUALITY_GOOD; }));

    // A write still in flight when the engine stops fails.
    line->SetSilent(TTestFieldDevice::WriteRequest(1, 0, 5));
    auto pending = Write(*value, Variant(5));
    ASSERT_TRUE(WaitUntil([&] {
        const auto requests = line->Requests();
        return !requests.empty() && requests.back() == TTestFieldDevice::WriteRequest(1, 0, 5);
    }));
    EXPECT_FALSE(pending->Ready());
    state.StopSequence();
    ASSERT_TRUE(pending->Ready());
    EXPECT_EQ(pending->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_FALSE(state.ProcessThreadRunning());
    second->SetUpdateEvent(nullptr);
    setpoint->SetUpdateEvent(nullptr);
}

} // namespace

} // namespace quarn
