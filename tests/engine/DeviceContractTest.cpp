// The polling step of the device base as a driver sees it: the step order,
// write tasks, history reads, start and stop.
#include "platform/opc/OpcConstants.h"
#include "engine/DeviceLock.h"
#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"
#include "engine/SystemInfoDevice.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;
using test::TEngineFixture;
using test::TScriptedChannel;
using test::TTestFieldDevice;

// One field device with two values on a scripted line.
class FieldDeviceTest : public testing::Test {
protected:
    // One read fills both values, 10 for T1 and 20 for T2. The two scripted writes are 7 to T1
    // (index 0) and 8 to T2 (index 1).
    FieldDeviceTest()
        : Line(Engine.AddChannel("COM1")), Device(Engine.AddDevice<TTestFieldDevice>("Meter", &Line)),
          T1(Device.AddValueTag("T1")), T2(Device.AddValueTag("T2"))
    {
        Line.SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {10, 20}));
        Line.SetReply(TTestFieldDevice::WriteRequest(1, 0, 7), TTestFieldDevice::WriteAnswer(1, 0));
        Line.SetReply(TTestFieldDevice::WriteRequest(1, 1, 8), TTestFieldDevice::WriteAnswer(1, 1));
    }

    // Records exactly one pass: the list is emptied first and recording is off again afterwards,
    // so passes a test makes in between leave no entries.
    std::vector<std::string> StepsOfOnePass()
    {
        Device.Steps.clear();
        Device.RecordSteps = true;
        Engine.Pass();
        Device.RecordSteps = false;
        return Device.Steps;
    }

    TEngineFixture Engine;
    TScriptedChannel& Line;
    TTestFieldDevice& Device;
    TSimpleTag* T1;
    TSimpleTag* T2;
};

using Steps = std::vector<std::string>;

// Each pass depends on the state the one before it left, so the checks cannot be reordered: the
// read sent in the first is answered in the second, and the clock moves only where a read or a
// timeout has to fall due.
TEST_F(FieldDeviceTest, StepsRunInTheContractsOrderAndStopWhileARequestIsInFlight)
{
    Engine.Start();
    // Nothing in flight: every step runs; the read goes out, so history waits.
    EXPECT_EQ(StepsOfOnePass(), (Steps{"CheckReady", "CheckReserveChannel", "ProcessAnswer", "ProcessWrite",
                                       "ProcessRead"}));
    // The answer came; nothing is due: the idle step runs.
    EXPECT_EQ(StepsOfOnePass(), (Steps{"CheckReady", "CheckReserveChannel", "ProcessAnswer", "ProcessWrite",
                                       "ProcessRead", "ProcessHistory"}));
    EXPECT_EQ(T1->Value(), Variant(static_cast<unsigned short>(10)));

    // A request still waiting for its answer skips the write and read steps.
    Line.SetSilent(TTestFieldDevice::ReadRequest(1));
    Engine.Advance(1000);
    // This pass sends the silent read; its steps are not compared. Only the next pass finds the
    // request in flight.
    StepsOfOnePass();
    EXPECT_EQ(StepsOfOnePass(), (Steps{"CheckReady", "CheckReserveChannel", "ProcessAnswer"}));

    // A write goes out before any read and ends the step.
    Engine.Advance(1000); // the silent read times out
    Engine.Pass();
    auto task = Engine.Write(*T1, Variant(7));
    EXPECT_EQ(StepsOfOnePass(), (Steps{"CheckReady", "CheckReserveChannel", "ProcessAnswer", "ProcessWrite"}));

    // A line that is down: only the ready check runs.
    Line.SetLineUp(false);
    Engine.Passes(2);
    EXPECT_EQ(StepsOfOnePass(), (Steps{"CheckReady"}));
}

// The write takes three passes: the first takes the task and sends, the second puts S_OK into the
// result, the third marks the task ready. A requester therefore must go by Ready() and not by the
// result code.
TEST_F(FieldDeviceTest, AWriteIsReadyOnTheIntakeAfterItsLastAnswer)
{
    Engine.Start();
    Engine.Passes(2);
    auto task = Engine.Write(*T1, Variant(7));
    Engine.Pass(); // taken and sent
    EXPECT_EQ(Line.Requests().back(), TTestFieldDevice::WriteRequest(1, 0, 7));
    Engine.Pass(); // answered: result set, not yet ready
    EXPECT_FALSE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    Engine.Pass();
    EXPECT_TRUE(task->Ready());
    // The clock has not moved, so no new read was due and the 7 comes from the write itself; a
    // read would have brought the scripted 10 back.
    EXPECT_EQ(T1->Value(), Variant(static_cast<unsigned short>(7)));
    EXPECT_EQ(Device.WriteTasksCount(), 0);
}

TEST_F(FieldDeviceTest, AWriteMetByAnUnusableLineFailsAtOnce)
{
    Engine.Start();
    Engine.Passes(2);
    Line.SetLineUp(false);
    Engine.Pass(); // the channel notices
    auto task = Engine.Write(*T1, Variant(7));
    Engine.Pass();
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
}

TEST_F(FieldDeviceTest, AWriteCancelledWhileItsTagsAreWrittenEndsWithoutTouchingTheRest)
{
    Engine.Start();
    Engine.Passes(2);
    // The first write stays unanswered, so the cancel meets it in flight.
    Line.SetSilent(TTestFieldDevice::WriteRequest(1, 0, 7));
    // The task is given only a pointer to this flag, so the flag is declared first and outlives
    // it.
    std::atomic<bool> cancel{false};
    auto task = std::make_unique<TDeviceWriteTask>(&cancel);
    {
        // Write values and task are handed over under one hold of the device lock, so polling
        // cannot take the task with half of its values set. The inner scope gives the lock back
        // before the next pass, whose intake needs it.
        TDeviceLockGuard lock;
        T1->SetWriteValue(Variant(7));
        T2->SetWriteValue(Variant(8));
        task->AddTag(T1, 0);
        task->AddTag(T2, 1);
        Device.AddWriteTask(task.get());
    }
    Engine.Pass();
    cancel = true;
    Engine.Pass();
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(1)->Error, E_FAIL);
    EXPECT_EQ(Device.WriteTags().Count(), 0);
    // Gives the unanswered write time to run out and the line time to come free, so a write of T2
    // left in some queue would show up in the requests now.
    Engine.Advance(1000);
    Engine.Passes(3);
    for (const TBytes& request : Line.Requests())
        EXPECT_NE(request, TTestFieldDevice::WriteRequest(1, 1, 8));
    EXPECT_EQ(T2->Value(), Variant(static_cast<unsigned short>(20)));
}

TEST_F(FieldDeviceTest, ACancelledTaskThatWasNotTakenIsReadyWithoutWork)
{
    Engine.Start();
    Engine.Passes(2);
    // The flag is set before the hand-over, so the intake finishes the task with E_FAIL and
    // nothing for it reaches the line.
    std::atomic<bool> cancel{true};
    auto task = Engine.Write(*T1, Variant(7), &cancel);
    Engine.Pass();
    EXPECT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(Line.Requests().size(), 1u); // the first read only
}

TEST_F(FieldDeviceTest, NoRequesterWaitsForADeviceThatIsNotPolled)
{
    // Before the start, after the polling has ended, after the stop.
    auto early = std::make_unique<TDeviceWriteTask>();
    early->AddTag(T1, 0);
    // No pass follows: AddWriteTask itself has to finish the task, because a device that is not
    // started has no running intake to do so.
    Device.AddWriteTask(early.get());
    EXPECT_TRUE(early->Ready());
    EXPECT_EQ(early->GetWriteTask(0)->Error, E_FAIL);

    Engine.Start();
    Engine.Passes(2);
    // Keeps the first write in flight, so the stop meets one task at work and one waiting behind
    // it; both must end, or their requesters would wait for good.
    Line.SetSilent(TTestFieldDevice::WriteRequest(1, 0, 7));
    auto pending = Engine.Write(*T1, Variant(7));
    auto queued = Engine.Write(*T2, Variant(8));
    Engine.Pass();
    Engine.Stop();
    for (auto* task : {pending.get(), queued.get()}) {
        ASSERT_TRUE(task->Ready());
        EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    }
    auto late = std::make_unique<TDeviceWriteTask>();
    late->AddTag(T1, 0);
    Device.AddWriteTask(late.get());
    EXPECT_TRUE(late->Ready());
}

TEST_F(FieldDeviceTest, TheIntakeLeavesTheDeviceLockAloneWhenNothingIsPending)
{
    Engine.Start();
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        TDeviceLockGuard lock;
        holding = true;
        // The deadline keeps a failing run from hanging: passes that needed the lock would get it
        // after about 3 seconds, and that is more than the 2 seconds allowed below.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    });
    // The timing means something only once the other thread really holds the lock.
    while (!holding)
        std::this_thread::yield();
    // Passes that took the lock with nothing to take would wait for the holder.
    const auto start = std::chrono::steady_clock::now();
    Engine.Passes(3);
    const auto took = std::chrono::steady_clock::now() - start;
    release = true;
    holder.join();
    EXPECT_LT(took, std::chrono::seconds(2));
    // Shows that the passes did real work without the lock: the read was sent and its answer
    // taken.
    EXPECT_EQ(T1->Quality(), OPC_QUALITY_GOOD);
}

TEST_F(FieldDeviceTest, HistoryReadsAreAlwaysFinished)
{
    THistoryOperation refused;
    Device.AddHistoryOperation(&refused); // not started, and no archive
    EXPECT_TRUE(refused.Ready());
    EXPECT_FALSE(refused.Success());

    auto* group = new THistoryGroup;
    group->SetName("Archive");
    Device.Groups().Add(group);
    auto* archive = new THistoryTag;
    archive->SetName("H1");
    archive->SetGroup(group);
    Device.HistoryTags().Add(archive);
    Engine.Start();
    Engine.Passes(2);

    // The base serves no archive: the next idle step finishes the read.
    THistoryOperation unserved;
    unserved.AddValuesSet(0, archive);
    Device.AddHistoryOperation(&unserved);
    EXPECT_FALSE(unserved.Ready());
    Engine.Pass();
    EXPECT_TRUE(unserved.Ready());
    EXPECT_FALSE(unserved.Success());

    // A line that is down finishes the reads the device held.
    Line.SetLineUp(false);
    Engine.Pass(); // the channel notices
    THistoryOperation dropped;
    Device.AddHistoryOperation(&dropped);
    // On a line that is down the pass does not get to the idle step, so the read has to be
    // finished before it.
    Engine.Pass();
    EXPECT_TRUE(dropped.Ready());
    EXPECT_FALSE(dropped.Success());
}

TEST_F(FieldDeviceTest, StartPreparesTagsForTheRun)
{
    auto* writeOnly = Device.AddValueTag("W");
    writeOnly->SetAccessType(atWrite);
    Device.SetDescription("Котёл 1");
    // The rows pair the settings with the state expected right after Start: a readable tag begins
    // as Null, or as 0 with zerovalues, and a manual start gives T1 kManualReferences, a normal
    // one 0. The write-only tag begins as 0 in both rows.
    struct {
        bool ZeroValues;
        bool Manual;
        Variant Readable;
        int32_t References;
    } cases[] = {
        {false, true, Variant::Null(), TDevice::kManualReferences},
        {true, false, Variant(static_cast<unsigned short>(0)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ZeroValues);
        AppSettings().zerovalues = c.ZeroValues;
        // A reference left over from before; Start has to replace the count, not add to it.
        T1->AddReference();
        Engine.Start(c.Manual);
        EXPECT_EQ(T1->Value(), c.Readable);
        EXPECT_EQ(writeOnly->Value(), Variant(static_cast<unsigned short>(0)));
        EXPECT_EQ(T1->Quality(), OPC_QUALITY_UNCERTAIN);
        EXPECT_EQ(T1->References(), c.References);
        EXPECT_EQ(T1->Owner(), &Device);
        EXPECT_EQ(Device.DescTag()->Value(), Variant("Котёл 1"));
        EXPECT_EQ(Device.CurrChannel(), TDevice::kMainChannel);
        // The description reports at the first system-tag step.
        test::RecordingSubscriber description;
        // Subscribed after Start, so the single change counted comes from the pass.
        Device.DescTag()->SetUpdateEvent(&description);
        Engine.Pass();
        EXPECT_EQ(description.Changes.size(), 1u);
        Device.DescTag()->SetUpdateEvent(nullptr);
        Engine.Stop();
    }
    // The setting is not part of the fixture and would carry over to later tests.
    AppSettings().zerovalues = false;
}

TEST(DeviceContract, ProcessQueueBeforeStartDoesNothing)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    std::vector<std::unique_ptr<TDevice>> devices;
    devices.push_back(MakeDevice<TTestFieldDevice>());
    devices.push_back(MakeDevice<TSimulationDevice>());
    devices.push_back(MakeDevice<TServiceDevice>());
    devices.push_back(MakeDevice<TSystemInfoDevice>());
    auto& field = static_cast<TTestFieldDevice&>(*devices[0]);
    field.RecordSteps = true;
    for (auto& device : devices) {
        SCOPED_TRACE(device->GetDeviceTypeString());
        EXPECT_NO_THROW(device->ProcessSystemTags());
        EXPECT_NO_THROW(device->ProcessQueue());
        EXPECT_NO_THROW(device->Stop());
    }
    // Not even CheckReady was recorded, so ProcessQueue returns before its first step.
    EXPECT_TRUE(field.Steps.empty());
}

// The tags are added in another order, T1, then H, then B, so the result must come from the kind
// of list: 14 system tags first, then B, T1 and H.
TEST(DeviceContract, TheGlobalListHoldsSystemThenBlockThenUserThenHistoryTags)
{
    TEngineFixture engine;
    auto& device = engine.AddDevice<TTestFieldDevice>("D");
    device.AddValueTag("T1");
    auto* history = new THistoryTag;
    history->SetName("H");
    device.HistoryTags().Add(history);
    auto* blockTag = new TSystemTag;
    blockTag->SetName("B");
    device.BlocksTags().Add(blockTag);
    TTagsList global(false);
    device.UpdateGlobalTagsList(global);
    std::vector<std::string> names;
    for (int i = 0; i < global.Count(); ++i)
        names.emplace_back(global.GetItem(i)->Name());
    const std::vector<std::string> expected = {"Poll",        "Connected",       "MainConnected", "ResConnected",
                                               "Description", "CurrChannel",     "ChangeChannel", "SentPackets",
                                               "ReceivedPackets", "BadPackets",  "GoodPackets",   "Reset",
                                               "Enable",      "ID",              "B",             "T1",
                                               "H"};
    EXPECT_EQ(names, expected);
}

} // namespace

} // namespace quarn
