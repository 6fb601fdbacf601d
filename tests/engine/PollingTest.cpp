// The polling pass and the polling thread.
#include "platform/opc/OpcConstants.h"
#include "engine/DevicesPoller.h"
#include "engine/ProcessDevicesThread.h"
#include "platform/Exception.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"
#include "tests/support/ThreadWakeUps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

namespace quarn {

namespace {

using test::TEngineFixture;
using test::TScriptedChannel;
using test::TTestFieldDevice;

// A field device that writes its steps into a shared log and raises from
// the step it is told to.
class TLoggingDevice : public TTestFieldDevice {
public:
    std::vector<std::string>* Calls = nullptr;
    enum { None, InSystemTags, InQueue } Throw = None;

    void ProcessSystemTags() override
    {
        if (Calls)
            Calls->push_back(Name() + " system tags");
        if (Throw == InSystemTags)
            throw Exception("boom");
        TTestFieldDevice::ProcessSystemTags();
    }
    void ProcessQueue() override
    {
        if (Calls)
            Calls->push_back(Name() + " queue");
        if (Throw == InQueue)
            throw Exception("boom");
        TTestFieldDevice::ProcessQueue();
    }
};

class TRecordingHook : public IPollingHook {
public:
    explicit TRecordingHook(std::vector<std::string>& calls) : FCalls(calls) {}
    std::string HookName() const override { return "TestHook"; }
    void ProcessPass() override
    {
        FCalls.push_back("hook");
        if (Throw)
            throw Exception("pool broken");
    }
    bool Throw = false;

private:
    std::vector<std::string>& FCalls;
};

TEST(Polling, APassRunsTheHooksThenEveryDeviceThenPublishingAndTheBrokers)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    test::FakeBrokers brokers;
    std::vector<std::string>& calls = brokers.Calls;
    TRecordingHook hook(calls);
    TPollingHookRegistration registration(hook);
    TDevicesList devices(true);
    for (const char* name : {"A", "B"}) {
        auto device = MakeDevice<TLoggingDevice>();
        device->SetName(name);
        device->Calls = &calls;
        devices.Add(device.release());
    }
    devices.Start(false);
    TDevicesPoller poller(devices, [&calls] { calls.push_back("publish"); });
    poller.Begin();
    poller.Pass();
    poller.End();
    devices.Stop();
    EXPECT_EQ(calls, (std::vector<std::string>{"Start", "hook", "A system tags", "A queue", "B system tags", "B queue",
                                               "publish", "Loop", "Stop"}));
}

TEST(Polling, AStopRequestInTheMiddleOfAPassEndsItBeforeTheNextDevice)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    std::vector<std::string> calls;
    TDevicesList devices(true);
    for (const char* name : {"A", "B"}) {
        auto device = MakeDevice<TLoggingDevice>();
        device->SetName(name);
        device->Calls = &calls;
        devices.Add(device.release());
    }
    TDevicesPoller poller(devices);
    poller.Pass([&calls] { return !calls.empty(); });
    EXPECT_EQ(calls, (std::vector<std::string>{"A system tags", "A queue"}));
}

class FaultTest : public testing::Test {
protected:
    FaultTest()
        : LineA(Engine.AddChannel("LineA")), LineB(Engine.AddChannel("LineB")),
          A(Engine.AddDevice<TLoggingDevice>("A", &LineA)), B(Engine.AddDevice<TLoggingDevice>("B", &LineB)),
          TagA(A.AddValueTag("T")), TagB(B.AddValueTag("T"))
    {
        for (TScriptedChannel* line : {&LineA, &LineB})
            line->SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {5}));
        A.Calls = &Calls;
        Engine.Start();
        Engine.Passes(2);
    }
    size_t StepsOf(const std::string& name)
    {
        return static_cast<size_t>(std::count_if(Calls.begin(), Calls.end(), [&](const std::string& call) {
            return call.rfind(name + " ", 0) == 0;
        }));
    }

    test::TAppLogCapture Log;
    std::vector<std::string> Calls;
    TEngineFixture Engine;
    TScriptedChannel& LineA;
    TScriptedChannel& LineB;
    TLoggingDevice& A;
    TLoggingDevice& B;
    TSimpleTag* TagA;
    TSimpleTag* TagB;
};

TEST_F(FaultTest, AnErrorInOneDevicesStepIsContainedThere)
{
    LineA.SetSilent(TTestFieldDevice::WriteRequest(1, 0, 9));
    auto write = Engine.Write(*TagA, Variant(9));
    Engine.Pass(); // the write is in flight
    auto* archive = new THistoryTag;
    archive->SetName("H");
    A.HistoryTags().Add(archive);
    THistoryOperation read;
    A.AddHistoryOperation(&read);
    EXPECT_FALSE(read.Ready());
    A.Throw = TLoggingDevice::InQueue;
    Engine.Pass();
    ASSERT_TRUE(write->Ready());
    EXPECT_EQ(write->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_TRUE(read.Ready());
    EXPECT_FALSE(read.Success());
    EXPECT_EQ(TagA->Quality(), OPC_QUALITY_DEVICE_FAILURE);
    EXPECT_FALSE(A.Connected());

    // A rests; B goes on.
    Calls.clear();
    A.Throw = TLoggingDevice::None;
    Engine.Advance(1000);
    LineB.SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {6}));
    Engine.Passes(2);
    EXPECT_EQ(StepsOf("A"), 0u);
    EXPECT_EQ(TagB->Value(), Variant(static_cast<unsigned short>(6)));

    // After the pause A is polled again and recovers.
    Engine.Advance(TDevice::kStepFaultPause);
    Engine.Passes(2);
    EXPECT_GT(StepsOf("A"), 0u);
    EXPECT_EQ(TagA->Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Log.Count("Device A ProcessQueue Exception: boom"), 1u);
}

TEST_F(FaultTest, AnErrorOfTheSystemTagStepSkipsThePollingStep)
{
    Calls.clear();
    A.Throw = TLoggingDevice::InSystemTags;
    Engine.Pass();
    EXPECT_EQ(Calls, (std::vector<std::string>{"A system tags"}));
    EXPECT_EQ(Log.Count("Device A ProcessSystemTags Exception: boom"), 1u);
    EXPECT_EQ(TagB->Quality(), OPC_QUALITY_GOOD);
}

TEST_F(FaultTest, ErrorsOfHooksAndBrokersAreLoggedAndThePassGoesOn)
{
    test::FakeBrokers brokers;
    brokers.ThrowInLoop = true;
    std::vector<std::string> hookCalls;
    TRecordingHook hook(hookCalls);
    hook.Throw = true;
    TPollingHookRegistration registration(hook);
    Engine.Stop(); // the hooks are taken at the start
    Engine.Start();
    Calls.clear();
    Engine.Passes(2);
    EXPECT_EQ(hookCalls.size(), 2u);
    EXPECT_EQ(StepsOf("A"), 4u);
    EXPECT_EQ(std::count(brokers.Calls.begin(), brokers.Calls.end(), "Loop"), 2);
    EXPECT_EQ(Log.Count("TestHook Exception: pool broken"), 2u);
    EXPECT_EQ(Log.Count("MQTTBrokers Loop Exception: broker gone"), 2u);
    Engine.Stop();
}

TEST(ProcessDevicesThread, PassesRunUntilItIsStopped)
{
    test::TAppLogCapture log;
    test::FakeBrokers brokers;
    std::vector<std::string> calls;
    TDevicesList devices(true);
    auto device = MakeDevice<TLoggingDevice>();
    device->SetName("A");
    device->Calls = &calls;
    devices.Add(device.release());
    devices.Start(false);
    {
        TProcessDevicesThread thread(devices);
        thread.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (brokers.Loops < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        thread.Stop();
        EXPECT_TRUE(thread.Finished());
    }
    devices.Stop();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "A queue"), 3);
    EXPECT_EQ(brokers.Calls.front(), "Start");
    EXPECT_EQ(brokers.Calls.back(), "Stop");
    EXPECT_EQ(log.Count("Запуск потока опроса устройств"), 1u);
    EXPECT_EQ(log.Count("Останов потока опроса устройств"), 1u);
}

// A device that keeps its own time: due at Due (by the process clock) until
// a step at or after it, or woken; it counts its steps.
class TTimedDevice : public TTestFieldDevice {
public:
    std::atomic<uint64_t> Due{TDevice::kNoStepDue};
    std::atomic<int> Steps{0};

    void ProcessQueue() override
    {
        Steps.fetch_add(1);
        TTestFieldDevice::ProcessQueue();
    }
    uint64_t NextStepTime(uint64_t now) override
    {
        if (SystemTagsPending())
            return kNextPass;
        const uint64_t due = Due.load();
        return due <= now ? kNoStepDue : due;
    }
};

class TCountingHook : public IPollingHook {
public:
    std::string HookName() const override { return "Counting"; }
    void ProcessPass() override { Passes.fetch_add(1); }
    std::atomic<int> Passes{0};
};

bool WaitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// The thread sleeps while no device is due and nothing happens; a wake
// from another thread, or a device's time coming, brings a pass that steps
// that device alone.
TEST(ProcessDevicesThread, SleepsUntilADeviceIsDueOrWoken)
{
    TCountingHook hook;
    TPollingHookRegistration registration(hook);
    TDevicesList devices(true);
    std::vector<TTimedDevice*> timed;
    for (const char* name : {"A", "B", "C"}) {
        auto device = MakeDevice<TTimedDevice>();
        device->SetName(name);
        timed.push_back(device.get());
        devices.Add(device.release());
    }
    devices.Start(false);
    const auto steps = [&](size_t i) { return timed[i]->Steps.load(); };
    {
        TProcessDevicesThread thread(devices);
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return steps(0) > 0 && steps(1) > 0 && steps(2) > 0; }));
        // The steps after the start report the system tags; then all is quiet.
        ASSERT_TRUE(WaitFor([&] {
            return std::none_of(devices.begin(), devices.end(), [](TDevice* d) { return d->SystemTagsPending(); });
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int passes = hook.Passes;
        const int a = steps(0), b = steps(1), c = steps(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LE(hook.Passes - passes, 1) << "no pass every 10 ms";
        EXPECT_EQ(steps(0) + steps(1) + steps(2), a + b + c);

        timed[1]->Wake();
        ASSERT_TRUE(WaitFor([&] { return steps(1) > b; }));
        EXPECT_EQ(steps(0), a);
        EXPECT_EQ(steps(2), c);

        // Due 100 ms from now: the wake steps it and files the time, the
        // time steps it again.
        const auto asked = std::chrono::steady_clock::now();
        timed[2]->Due = TickCount64() + 100;
        timed[2]->Wake();
        ASSERT_TRUE(WaitFor([&] { return steps(2) >= c + 2; }));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(95));
        EXPECT_EQ(steps(0), a);
        thread.Stop();
    }
    devices.Stop();
}

// Events that come seldom (an answer now and then): each brings its pass
// with one wake-up of the polling thread, not a second one for sleeping out
// the gap after it when no other event follows.
TEST(ProcessDevicesThread, ASeldomEventCostsOneWakeUp)
{
    TDevicesList devices(true);
    auto device = MakeDevice<TTimedDevice>();
    device->SetName("Seldom");
    TTimedDevice* seldom = device.get();
    devices.Add(device.release());
    devices.Start(false);
    {
        TProcessDevicesThread thread(devices);
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return seldom->Steps > 0 && !seldom->SystemTagsPending(); }));
        constexpr int kEvents = 30;
        // The first events teach the thread that they come alone.
        for (int i = 0; i < 3; ++i) {
            const int steps = seldom->Steps;
            seldom->Wake();
            ASSERT_TRUE(WaitFor([&] { return seldom->Steps > steps; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const long long from = test::ThreadWakeUps("ProcessDevices");
        ASSERT_GE(from, 0);
        for (int i = 0; i < kEvents; ++i) {
            const int steps = seldom->Steps;
            seldom->Wake();
            ASSERT_TRUE(WaitFor([&] { return seldom->Steps > steps; }));
            // The next event comes well after the gap.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const long long wakeUps = test::ThreadWakeUps("ProcessDevices") - from;
        EXPECT_GE(wakeUps, kEvents);
        EXPECT_LT(wakeUps, kEvents * 3 / 2) << "a sleep out of the gap after each lone event";
        thread.Stop();
    }
    devices.Stop();
}

// A device that keeps no time of its own: it asks for every regular pass.
class TEveryPassDevice : public TTimedDevice {
public:
    uint64_t NextStepTime(uint64_t) override { return kNextPass; }
};

// Events streaming in: the passes they bring keep the smallest gap, a pass
// that comes shortly before the regular one serves as it, but no more
// regular passes are made than one per kPassPause less the slack, and the
// device that wants them is still stepped.
TEST(ProcessDevicesThread, StreamingEventsKeepTheGapAndTheRegularPace)
{
    TDevicesList devices(true);
    auto woken = MakeDevice<TTimedDevice>();
    woken->SetName("Woken");
    TTimedDevice* events = woken.get();
    devices.Add(woken.release());
    auto regular = MakeDevice<TEveryPassDevice>();
    regular->SetName("Regular");
    TTimedDevice* every = regular.get();
    devices.Add(regular.release());
    devices.Start(false);
    {
        TProcessDevicesThread thread(devices);
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return events->Steps > 0 && every->Steps > 0; }));
        const int eventSteps = events->Steps;
        const int regularSteps = every->Steps;
        const auto from = std::chrono::steady_clock::now();
        // Far more wakes than passes may follow them.
        while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(300)) {
            events->Wake();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
        const int eventPasses = events->Steps - eventSteps;
        const int regularPasses = every->Steps - regularSteps;
        EXPECT_LE(eventPasses, elapsedMs / static_cast<int>(TProcessDevicesThread::kMinPassGap) + 2);
        EXPECT_LE(regularPasses,
                  elapsedMs / static_cast<int>(TProcessDevicesThread::kPassPause -
                                               TProcessDevicesThread::kRegularSlack) + 2)
            << "a regular pass is made once per pause, not on every pass an event brings";
        ASSERT_TRUE(WaitFor([&] { return every->Steps > regularSteps + regularPasses; }));
        thread.Stop();
    }
    devices.Stop();
}

// A device polled every Period ms from its last step, as a field device
// with its own period is; its first period is Offset ms longer.
class TPeriodicDevice : public TTimedDevice {
public:
    uint64_t Period = 0;
    uint64_t Offset = 0;

    void ProcessQueue() override
    {
        TTimedDevice::ProcessQueue();
        Due = TickCount64() + Period + std::exchange(Offset, 0);
    }
    uint64_t NextStepTime(uint64_t) override { return SystemTagsPending() ? kNextPass : Due.load(); }
};

// Devices whose times come one a millisecond are stepped in passes that
// wait for each other's company: far fewer wake-ups than times, and every
// device still stepped again and again.
TEST(ProcessDevicesThread, DevicesDueCloseTogetherShareAPass)
{
    constexpr int kDevices = 20;
    TDevicesList devices(true);
    std::vector<TPeriodicDevice*> periodic;
    for (int i = 0; i < kDevices; ++i) {
        auto device = MakeDevice<TPeriodicDevice>();
        device->SetName("P" + std::to_string(i));
        // Their times one a millisecond apart.
        device->Period = kDevices;
        device->Offset = static_cast<uint64_t>(i);
        periodic.push_back(device.get());
        devices.Add(device.release());
    }
    devices.Start(false);
    const auto fewestSteps = [&] {
        int fewest = INT_MAX;
        for (const TPeriodicDevice* device : periodic)
            fewest = std::min(fewest, device->Steps.load());
        return fewest;
    };
    {
        TProcessDevicesThread thread(devices);
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return fewestSteps() > 0; }));
        const int steps = fewestSteps();
        const long long from = test::ThreadWakeUps("ProcessDevices");
        ASSERT_GE(from, 0);
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const long long wakeUps = test::ThreadWakeUps("ProcessDevices") - from;
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LE(wakeUps, elapsedMs / static_cast<long long>(TProcessDevicesThread::kMinDueGap) + 10)
            << "a wake-up for each device's time";
        ASSERT_TRUE(WaitFor([&] { return fewestSteps() >= steps + 5; }));
        thread.Stop();
    }
    devices.Stop();
}

// A device that wants its next step at once (polled with period 0, for
// Left more steps) waits for no company: its steps follow each other
// without the thread going to sleep.
class TAtOnceDevice : public TTimedDevice {
public:
    std::atomic<int> Left{0};
    uint64_t NextStepTime(uint64_t now) override
    {
        if (SystemTagsPending())
            return kNextPass;
        return Left.fetch_sub(1) > 0 ? now : kNoStepDue;
    }
};

TEST(ProcessDevicesThread, ADeviceDueAtOnceIsSteppedAtOnce)
{
    TDevicesList devices(true);
    auto device = MakeDevice<TAtOnceDevice>();
    device->SetName("AtOnce");
    TAtOnceDevice* atOnce = device.get();
    devices.Add(device.release());
    devices.Start(false);
    {
        TProcessDevicesThread thread(devices);
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return atOnce->Steps > 0 && !atOnce->SystemTagsPending(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        constexpr int kSteps = 200;
        const int steps = atOnce->Steps;
        const long long from = test::ThreadWakeUps("ProcessDevices");
        ASSERT_GE(from, 0);
        atOnce->Left = kSteps;
        atOnce->Wake();
        ASSERT_TRUE(WaitFor([&] { return atOnce->Steps >= steps + kSteps; }));
        EXPECT_LT(test::ThreadWakeUps("ProcessDevices") - from, kSteps / 10) << "a sleep between steps due at once";
        thread.Stop();
    }
    devices.Stop();
}

} // namespace

} // namespace quarn
