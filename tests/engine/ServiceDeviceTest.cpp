/*
 * Runs a service device against a fake service manager and checks its tags, the results of writes
 * and the calls the manager received. Passes run on the test's own thread and follow a manual
 * clock, while queries and commands run on other threads in real time. Most tests therefore
 * alternate: a pass hands out work, WaitUntil waits for it to end, and a later pass brings the
 * result into the tags. Periods and bounded waits run out only when the manual clock is advanced.
 * Loading, saving and cloning of the settings are covered at the end.
 */
#include "platform/opc/OpcConstants.h"
#include "engine/ServiceDevice.h"

#include "engine/DeviceLock.h"

#include "foundation/Xml.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeServiceControl.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

using test::TFakeServiceControl;

// Waits in real time, since advancing the manual clock does not make another thread finish. The
// condition runs on the calling thread and is tested before the deadline, so one that comes true
// during the last sleep still counts. A time-out returns false and fails nothing by itself.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ServiceDeviceTest : public testing::Test {
protected:
    // The device points at a running service, with a stopped one at hand. The engine is not
    // started here, so a test can still arrange the manager before the first query.
    ServiceDeviceTest() : Device(Engine.AddDevice<TServiceDevice>("Service"))
    {
        Services.AddService("nginx", TServiceState::Running);
        Services.AddService("cron", TServiceState::Stopped);
        Device.SetServiceName("nginx");
    }

    // An unknown name throws, so a misspelt tag fails the test with that name and no null pointer
    // is passed on.
    TTag* Tag(const std::string& name)
    {
        for (int i = 0; i < Device.Tags().Count(); ++i)
            if (Device.Tags().GetItem(i)->Name() == name)
                return Device.Tags().GetItem(i);
        throw std::out_of_range(name);
    }
    size_t CallsOf(const std::string& call)
    {
        // Worker threads may add calls meanwhile; the local copy keeps both iterators on one
        // unchanging list.
        const auto calls = Services.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // A pass that hands the worker its job, the wait for the worker, and
    // the pass that takes the result.
    void Settle()
    {
        Engine.Pass();
        // A failed ASSERT in a helper returns only from the helper: the test goes on, without the
        // second pass.
        ASSERT_TRUE(WaitUntil([&] { return Device.WorkerIdle(); }));
        Engine.Pass();
    }
    // A command written as a client writes it, and the passes until it is ready.
    HRESULT Command(const std::string& name, const Variant& value)
    {
        auto task = Engine.Write(*Tag(name), value);
        Engine.Passes(2);
        EXPECT_TRUE(task->Ready());
        // This is the result of the write, not of the command. S_OK means that the command was
        // accepted, and it may still be running; its own failure shows later in CmdError.
        return task->GetWriteTask(0)->Error;
    }

    test::TAppLogCapture Log;
    TFakeServiceControl Services; // outlives the device and its command threads
    test::TEngineFixture Engine;
    // A reference to a device added to Engine in the constructor, so Engine has to stay declared
    // above it.
    TServiceDevice& Device;
};

TEST_F(ServiceDeviceTest, HasItsTagsAndNoChannelTags)
{
    std::vector<std::string> names;
    for (int i = 0; i < Device.Tags().Count(); ++i)
        names.emplace_back(Device.Tags().GetItem(i)->Name());
    // The order is part of the contract: stored tags are matched by position, and a test below
    // takes item 3 as "Stop".
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "State", "Run", "Stop", "Restart", "Error", "CmdError"}));
    std::vector<std::string> system;
    for (int i = 0; i < Device.SystemTags().Count(); ++i)
        system.emplace_back(Device.SystemTags().GetItem(i)->Name());
    EXPECT_EQ(system, (std::vector<std::string>{"Poll", "Connected", "Description"}));
    EXPECT_EQ(Tag("State")->Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_FALSE(Tag("Run")->OnlyForRead());
    EXPECT_TRUE(Tag("Error")->OnlyForRead());
}

TEST_F(ServiceDeviceTest, QueriesOncePerPeriodAndAtOnceAfterPoll)
{
    Engine.Start();
    Settle();
    EXPECT_EQ(Tag("State")->Value(), Variant(true));
    EXPECT_EQ(Tag("State")->Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Tag("Name")->Value(), Variant("nginx"));
    EXPECT_TRUE(Device.Connected());
    // One millisecond short of the period, three passes add no query to the first one.
    Engine.Advance(TServiceDevice::kDefaultPeriod - 1);
    Engine.Passes(3);
    EXPECT_EQ(CallsOf("query nginx"), 1u);
    // The period has still not run out here, so the second query comes from the poll request
    // alone.
    Device.SetPoll(true);
    Settle();
    EXPECT_EQ(CallsOf("query nginx"), 2u);
    Engine.Advance(TServiceDevice::kDefaultPeriod);
    Settle();
    EXPECT_EQ(CallsOf("query nginx"), 3u);
}

TEST_F(ServiceDeviceTest, AQueryThatFailsShowsWhereItFailed)
{
    struct {
        const char* What;
        std::function<void()> Arrange;
        // Connected stays true if only the state cannot be read; a missing manager or a missing
        // service makes it false.
        bool Connected;
        uint16_t StateQuality;
        std::string Error;
    } cases[] = {
        {"no manager", [&] { Services.SetManagerAvailable(false); }, false, OPC_QUALITY_NOT_CONNECTED,
         "Failed to connect to bus: Host is down"},
        {"no service", [&] { Device.SetServiceName("missing"); }, false, OPC_QUALITY_DEVICE_FAILURE,
         "Unit missing.service could not be found."},
        {"no state", [&] { Services.SetStatusReadable(false); }, true, OPC_QUALITY_SENSOR_FAILURE, "Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // All cases share one fixture, so each first restores what an earlier one broke. Arrange
        // has to come after this and before the start, whose first query meets the fault.
        Services.SetManagerAvailable(true);
        Services.SetStatusReadable(true);
        Device.SetServiceName("nginx");
        c.Arrange();
        Engine.Start();
        Settle();
        EXPECT_EQ(Device.Connected(), c.Connected);
        EXPECT_EQ(Tag("State")->Quality(), c.StateQuality);
        EXPECT_EQ(Tag("Error")->Value(), Variant(c.Error));
        // The error is logged once per case. The three texts differ, so the counts do not mix.
        EXPECT_EQ(Log.Count("Service: " + c.Error), 1u);
        Engine.Stop();
    }
}

TEST_F(ServiceDeviceTest, RestartStopsAndStartsARunningService)
{
    Engine.Start();
    Settle();
    EXPECT_EQ(Command("Restart", Variant(true)), S_OK);
    // The write was answered when the command was accepted; the stop and the start are counted
    // only after the command has ended.
    ASSERT_TRUE(WaitUntil([&] { return !Device.CommandRunning(); }));
    Settle(); // the new state is queried at once, not a period later
    EXPECT_EQ(Tag("State")->Value(), Variant(true));
    EXPECT_EQ(Tag("CmdError")->Value(), Variant(""));
    EXPECT_EQ(CallsOf("stop nginx"), 1u);
    EXPECT_EQ(CallsOf("start nginx"), 1u);
    EXPECT_EQ(Log.Count("Останов службы nginx"), 1u);
    EXPECT_EQ(Log.Count("Запуск службы nginx"), 1u);
    // True was written to the tag, but its write value is false again afterwards.
    EXPECT_FALSE(Tag("Restart")->WriteValue().AsBoolean());

    // A restart of a stopped service only starts it.
    Device.SetServiceName("cron");
    Engine.Stop();
    Engine.Start();
    Settle();
    EXPECT_EQ(Command("Restart", Variant(true)), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !Device.CommandRunning(); }));
    EXPECT_EQ(CallsOf("stop cron"), 0u);
    EXPECT_EQ(Services.State("cron"), TServiceState::Running);
}

TEST_F(ServiceDeviceTest, ACommandThatCannotRunNowFails)
{
    Services.SetManagerAvailable(false);
    Engine.Start();
    Settle();
    EXPECT_EQ(Command("Run", Variant(true)), E_FAIL) << "not connected";
    // The refused command never reached the manager.
    EXPECT_EQ(CallsOf("start nginx"), 0u);

    // A stop that leaves the service stopping for good.
    Services.SetManagerAvailable(true);
    // With -1 the service never leaves its transitional state, so the Stop below keeps running
    // until its time limit.
    Services.SetPendingQueries(-1);
    // The clock has not moved since the failed query, so a poll is needed for the device to find
    // the manager back.
    Device.SetPoll(true);
    Settle();
    EXPECT_EQ(Command("Stop", Variant(true)), S_OK);
    EXPECT_EQ(Command("Run", Variant(true)), E_FAIL) << "a command is still running";
    EXPECT_TRUE(Device.CommandRunning());
    EXPECT_EQ(CallsOf("start nginx"), 0u);

    // Its wait is bounded: once it waits, the clock moves past the bound.
    ASSERT_TRUE(WaitUntil([&] {
        // A query after the stop call shows that the command has begun to wait. Searching from the
        // stop call leaves out the earlier queries. If the clock were advanced sooner, the wait
        // could start from the later time and, with the clock standing still, never run out.
        const auto calls = Services.Calls();
        const auto stop = std::find(calls.begin(), calls.end(), "stop nginx");
        return stop != calls.end() && std::find(stop, calls.end(), "query nginx") != calls.end();
    }));
    Engine.Advance(TServiceDevice::kPendingWaitLimit);
    ASSERT_TRUE(WaitUntil([&] { return !Device.CommandRunning(); }));
    Settle();
    EXPECT_NE(Tag("CmdError")->Value().AsString().find("не вышла из переходного состояния"), std::string::npos);
}

TEST_F(ServiceDeviceTest, OnlyTrueWrittenToACommandIsAccepted)
{
    Engine.Start();
    Settle();
    EXPECT_EQ(Command("Run", Variant(false)), E_FAIL);
    // Name is not a command tag, so a write to it is refused whatever the value.
    EXPECT_EQ(Command("Name", Variant("other")), E_FAIL);

    // A command and another tag in one write: each gets its own result.
    auto task = std::make_unique<TDeviceWriteTask>();
    {
        TDeviceLockGuard lock;
        Tag("Run")->SetWriteValue(Variant(true));
        Tag("Error")->SetWriteValue(Variant("x"));
        task->AddTag(Tag("Run"), 0);
        task->AddTag(Tag("Error"), 1);
        // The device gets a plain pointer, so the task must stay alive until it is ready.
        Device.AddWriteTask(task.get());
    }
    Engine.Passes(3);
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(1)->Error, E_FAIL);
    // The accepted Run may still be at work on its thread, so the test lets it end before the
    // fixture is torn down.
    WaitUntil([&] { return !Device.CommandRunning(); });
}

TEST_F(ServiceDeviceTest, StartKeepsTheLastKnownState)
{
    Engine.Start();
    Settle();
    Engine.Stop();
    Services.SetManagerAvailable(false);
    Engine.Start();
    // No pass follows this start, so no query has yet met the missing manager. The value and good
    // quality are those of the earlier run.
    EXPECT_EQ(Tag("State")->Value(), Variant(true));
    EXPECT_EQ(Tag("State")->Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Tag("Error")->Value(), Variant(""));
}

TEST(ServiceDevice, DestroyingItEndsARunningCommand)
{
    TFakeServiceControl services;
    services.AddService("slow", TServiceState::Running);
    services.SetPendingQueries(-1);
    ManualClock clock;
    // Nothing advances this clock, so the limit on the command's wait cannot end it; only the
    // destructor can.
    ScopedProcessClock useClock(clock);
    auto device = MakeDevice<TServiceDevice>();
    device->SetServiceName("slow");
    device->Start(false);
    // There is no engine here: the test calls the steps itself, in the order that Settle and
    // Command otherwise give them.
    device->ProcessQueue(); // the query
    ASSERT_TRUE(WaitUntil([&] { return device->WorkerIdle(); }));
    device->ProcessQueue(); // its answer: connected
    TDeviceWriteTask task;
    {
        TDeviceLockGuard lock;
        device->Tags().GetItem(3)->SetWriteValue(Variant(true)); // "Stop"
        task.AddTag(device->Tags().GetItem(3), 0);
        device->AddWriteTask(&task);
    }
    device->ProcessQueue();
    ASSERT_TRUE(device->CommandRunning());
    const auto before = std::chrono::steady_clock::now();
    device.reset();
    // Measured in real time: the destructor must interrupt the waiting command, which would
    // otherwise go on for good.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// A manager that takes seconds to answer: the polling thread never waits for
// it, a command written meanwhile waits its turn on the worker, and a copy
// made over the device meanwhile gets the command's result, not a freed tag.
TEST_F(ServiceDeviceTest, ASlowManagerNeverHoldsUpAPass)
{
    Engine.Start();
    Settle();
    // Set after the first query, so the device is already connected and only the next query is
    // slow.
    Services.SetQueryDelay(std::chrono::seconds(3));
    Device.SetPoll(true);
    // Adds up the time spent inside the timed passes only; the waits between them do not count.
    auto passes = std::chrono::steady_clock::duration::zero();
    auto timedPasses = [&] {
        const auto before = std::chrono::steady_clock::now();
        Engine.Passes(3);
        passes += std::chrono::steady_clock::now() - before;
    };
    timedPasses();
    EXPECT_FALSE(Device.WorkerIdle()); // the query is still under way
    // The worker thread may take a moment to begin it on a busy machine.
    ASSERT_TRUE(WaitUntil([&] { return CallsOf("query nginx") == 2u; }, 2000));
    // Accepted although the worker is still busy with the query. From here on it counts as the
    // running command, so the Run that follows is refused.
    EXPECT_EQ(Command("Stop", Variant(true)), S_OK);
    EXPECT_EQ(Command("Run", Variant(true)), E_FAIL) << "one command at a time";
    Engine.Advance(TServiceDevice::kDefaultPeriod);
    timedPasses();
    // Six passes together must take less than the 3 seconds of one answer, so a single pass that
    // waited for the manager would fail this.
    EXPECT_LT(passes, std::chrono::seconds(2));
    EXPECT_EQ(CallsOf("query nginx"), 2u) << "a query under way is not asked again";

    // The dialog's copy is assigned back while the command waits for its turn.
    std::unique_ptr<TDevice> copy = Device.CloneSelf();
    Device.Assign(*copy);
    Services.SetQueryDelay(std::chrono::milliseconds(0));
    // The query already under way may still take its 3 seconds before the command gets its turn,
    // hence the longer time-out.
    ASSERT_TRUE(WaitUntil([&] { return !Device.CommandRunning(); }, 20000));
    // The Stop was carried out even though the device was assigned over while it waited.
    EXPECT_EQ(Services.State("nginx"), TServiceState::Stopped);
    Services.SetCommandsFail(true);
    Settle();
    EXPECT_EQ(Tag("State")->Value(), Variant(false));
    // Accepted with S_OK although the manager will refuse it: that failure comes only after the
    // write is answered, through CmdError and the log.
    EXPECT_EQ(Command("Run", Variant(true)), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !Device.CommandRunning(); }));
    Settle();
    EXPECT_EQ(Tag("CmdError")->Value(), Variant("Access denied"));
    EXPECT_EQ(Log.Count("nginx: Access denied"), 1u);
}

TEST(ServiceDevice, StoredTagsAreReadByPosition)
{
    TXmlDocument doc;
    // Two of the seven tags are stored. They rename items 0 and 1 whatever their default names
    // were, and item 2 keeps its default "Run".
    ASSERT_TRUE(LoadXMLFromString(doc, R"(<device servicename="cups" period="5000">
        <tags><tag name="Имя" desc="первый"/><tag name="Состояние"/></tags></device>)"));
    auto device = MakeDevice<TServiceDevice>();
    device->LoadSettings(doc.document_element());
    EXPECT_EQ(device->ServiceName(), "cups");
    EXPECT_EQ(device->Period(), 5000u);
    EXPECT_EQ(device->Tags().GetItem(0)->Name(), "Имя");
    EXPECT_EQ(device->Tags().GetItem(1)->Name(), "Состояние");
    EXPECT_EQ(device->Tags().GetItem(2)->Name(), "Run");
    EXPECT_EQ(device->Tags().GetItem(0)->Group()->Name(), "Service");

    // Saved and read back; extra elements are ignored.
    TXmlDocument out;
    TXmlNode saved = out.append_child("device");
    device->SaveSettings(saved);
    // An eighth element, one more than the device has tags; loading must neither add a tag for it
    // nor fail.
    saved.child("tags").append_child("tag").append_attribute("name") = "Лишний";
    auto copy = MakeDevice<TServiceDevice>();
    copy->LoadSettings(saved);
    EXPECT_EQ(copy->Tags().Count(), 7);
    EXPECT_EQ(copy->Tags().GetItem(1)->Name(), "Состояние");
    EXPECT_EQ(GetNodeAttribute(saved, "type", std::string()), "service");

    // Cloned from the loaded copy, so the renamed tag has come through loading, saving, loading
    // again and cloning.
    std::unique_ptr<TDevice> clone = copy->CloneSelf();
    EXPECT_EQ(static_cast<TServiceDevice&>(*clone).ServiceName(), "cups");
    EXPECT_EQ(clone->Tags().Count(), 7);
    EXPECT_EQ(clone->Tags().GetItem(0)->Name(), "Имя");
}

} // namespace

} // namespace quarn
