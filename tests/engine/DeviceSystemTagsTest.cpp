// The system tags of a device: commands, statistics, the connection log.
#include "platform/Exception.h"
#include "platform/opc/OpcConstants.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::RecordingSubscriber;
using test::TEngineFixture;
using test::TScriptedChannel;
using test::TTestFieldDevice;

bool Flag(const TTag* tag) { return tag->Value().AsBoolean(); }

// Counts the system tags its step visits; runs DuringQueue in its queue.
class TVisitCountingDevice : public TTestFieldDevice {
public:
    int SystemTagVisits = 0;
    std::vector<std::string> Visited;
    std::function<void()> DuringQueue;
    using TTestFieldDevice::RemoveChannelSystemTags;

protected:
    void ProcessQueue() override
    {
        TTestFieldDevice::ProcessQueue();
        if (DuringQueue)
            std::exchange(DuringQueue, nullptr)();
    }
    void ProcessSystemTag(TTag& tag) override
    {
        ++SystemTagVisits;
        Visited.emplace_back(tag.Name());
        TTestFieldDevice::ProcessSystemTag(tag);
    }
};

class SystemTagsTest : public testing::Test {
protected:
    SystemTagsTest()
        : Line(Engine.AddChannel("COM1")), Device(Engine.AddDevice<TVisitCountingDevice>("Meter", &Line)),
          T1(Device.AddValueTag("T1"))
    {
        Line.SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {10}));
    }

    TTag* System(const std::string& name) { return Device.SystemTags().FindTagByFullName("Meter.System." + name); }
    size_t Reads() const
    {
        size_t count = 0;
        for (const auto& request : Line.Requests())
            count += request == TTestFieldDevice::ReadRequest(1);
        return count;
    }

    test::TAppLogCapture Log; // before the engine, which logs at its end
    TEngineFixture Engine;
    TScriptedChannel& Line;
    TVisitCountingDevice& Device;
    TSimpleTag* T1;
};

TEST_F(SystemTagsTest, PollMakesEveryTagReportOnceAndEveryBlockDueAtOnce)
{
    Engine.Start();
    Engine.Passes(3);
    RecordingSubscriber value, connected;
    T1->SetUpdateEvent(&value);
    Device.ConnectedTag()->SetUpdateEvent(&connected);
    const size_t reads = Reads();

    Device.SetPoll(true);
    Engine.Pass(); // the command: the block is due although its period has not passed
    EXPECT_EQ(Reads(), reads + 1);
    EXPECT_TRUE(Device.Poll());
    Engine.Pass(); // the answer, unchanged, still reports; so do the system tags
    EXPECT_EQ(value.Changes.size(), 1u);
    EXPECT_EQ(connected.Changes.size(), 1u);
    EXPECT_FALSE(Device.Poll());
    Engine.Passes(2);
    EXPECT_EQ(value.Changes.size(), 1u);
    EXPECT_EQ(connected.Changes.size(), 1u);
    T1->SetUpdateEvent(nullptr);
    Device.ConnectedTag()->SetUpdateEvent(nullptr);
}

TEST_F(SystemTagsTest, StatisticsCountAndResetClearsThem)
{
    Line.SetReply(TTestFieldDevice::ReadRequest(1), {1, 1, 9}); // a wrong answer
    Engine.Start();
    Engine.Passes(2);
    Engine.Advance(1000);
    Line.SetReply(TTestFieldDevice::ReadRequest(1), TTestFieldDevice::ReadAnswer(1, {10}));
    Engine.Passes(2);
    struct {
        const char* Name;
        unsigned Count;
    } counters[] = {{"SentPackets", 2}, {"ReceivedPackets", 2}, {"BadPackets", 1}, {"GoodPackets", 1}};
    for (const auto& c : counters)
        EXPECT_EQ(System(c.Name)->Value(), Variant(c.Count)) << c.Name;

    Device.ResetTag()->SetWriteValue(Variant(true));
    Engine.Pass();
    for (const auto& c : counters)
        EXPECT_EQ(System(c.Name)->Value(), Variant(0u)) << c.Name;
    Engine.Pass();
    EXPECT_FALSE(Flag(Device.ResetTag())); // a command acts once
}

// Most passes find nothing to report: they must not walk the system tags,
// yet every change, the device's own or a client's write, is still acted on
// at the next pass.
TEST_F(SystemTagsTest, ASettledDeviceVisitsNoSystemTagUntilOneChanges)
{
    Engine.Start();
    Engine.Passes(5); // the first read is answered and its counters reported
    RecordingSubscriber sent;
    System("SentPackets")->SetUpdateEvent(&sent);
    Device.SystemTagVisits = 0;
    Engine.Passes(20); // no block is due
    EXPECT_EQ(Device.SystemTagVisits, 0);

    Device.ResetTag()->SetWriteValue(Variant(true)); // as a client writes it
    Engine.Pass();
    EXPECT_EQ(System("SentPackets")->Value(), Variant(0u));
    Engine.Pass(); // the counters come before "Reset": they report on the next pass
    ASSERT_EQ(sent.Changes.size(), 1u);
    EXPECT_EQ(sent.Changes.back().Value, Variant(0u));

    Engine.Advance(1000);
    Engine.Passes(2); // the next read and its answer
    ASSERT_EQ(sent.Changes.size(), 2u);
    EXPECT_EQ(sent.Changes.back().Value, Variant(1u));
    EXPECT_FALSE(Flag(Device.ResetTag()));

    Engine.Passes(2);
    Device.SystemTagVisits = 0;
    Engine.Passes(20);
    EXPECT_EQ(Device.SystemTagVisits, 0);
    Device.IDTag()->SetWriteValue(Variant(static_cast<unsigned char>(7)));
    Engine.Pass();
    EXPECT_EQ(Device.IDTag()->Value(), Variant(static_cast<unsigned char>(7)));
    System("SentPackets")->SetUpdateEvent(nullptr);
}

TEST_F(SystemTagsTest, EnableStopsRequestsAndTheChannelCanSetItForItsDevices)
{
    Engine.Start();
    EXPECT_TRUE(Flag(Device.EnableTag())); // the device and its channel allow polling
    Engine.Passes(2);
    Device.EnableTag()->SetWriteValue(Variant(false));
    Engine.Pass();
    const size_t reads = Reads();
    Engine.RunFor(3000);
    EXPECT_EQ(Reads(), reads);
    EXPECT_FALSE(Flag(Device.EnableTag()));

    // The channel's switch reaches the Enable tags of the devices whose main channel it is.
    Line.SetEnableDevices(true);
    Engine.Pass();
    EXPECT_TRUE(Flag(Device.EnableTag()));
    Engine.RunFor(1100);
    EXPECT_GT(Reads(), reads);
    EXPECT_EQ(Log.Count("Разрешен опрос всех устройств на канале \"COM1 (script)\""), 1u);
}

TEST_F(SystemTagsTest, AFailingSystemTagIsLoggedAndTheOthersGoOn)
{
    Engine.Start();
    Engine.Pass();
    Device.ResetTag()->SetWriteValue(Variant("не число"));
    Device.IDTag()->SetWriteValue(Variant(static_cast<unsigned char>(5)));
    Engine.Pass();
    EXPECT_EQ(Device.IDTag()->Value(), Variant(static_cast<unsigned char>(5)));
    EXPECT_EQ(Device.IDTag()->WriteValue(), Variant(static_cast<unsigned char>(5))); // a setting keeps its write
    EXPECT_EQ(Log.Count("Ошибка обработки системного тега \"Meter.System.Reset\""), 1u);
    EXPECT_EQ(T1->Quality(), OPC_QUALITY_GOOD);
}

TEST_F(SystemTagsTest, AWriteThatCannotTakeTheTagsTypeIsRefusedOnceAndForgotten)
{
    Engine.Start();
    Engine.Passes(2);
    const struct {
        const char* Name;
        Variant Written;
    } cases[] = {
        {"Poll", Variant("не число")},
        {"Reset", Variant("не число")},
        {"ChangeChannel", Variant("да?")},
        {"Enable", Variant("не число")},
        {"ID", Variant(300)},
        {"ID", Variant::Null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + VarToStr(c.Written));
        TTag* tag = System(c.Name);
        const Variant before = tag->Value();
        const size_t logged = Log.Count("Ошибка обработки системного тега \"Meter.System." + std::string(c.Name) + "\"");
        tag->SetWriteValue(c.Written);
        Engine.Passes(4);
        EXPECT_EQ(Log.Count("Ошибка обработки системного тега \"Meter.System." + std::string(c.Name) + "\""),
                  logged + 1);
        EXPECT_EQ(tag->Value(), before);
        EXPECT_EQ(tag->WriteValue(), before) << "the refused write is cleared";
    }
    // The device went on working through all of it.
    EXPECT_TRUE(Flag(Device.EnableTag()));
    const size_t reads = Reads();
    Engine.RunFor(1100);
    EXPECT_GT(Reads(), reads);
}

TEST_F(SystemTagsTest, TheConnectionLogHasOneLinePerEdge)
{
    Engine.Start();
    Engine.Passes(5);
    Line.SetLineUp(false);
    Engine.Passes(5);
    Line.SetLineUp(true);
    Engine.Advance(1000);
    Engine.Passes(5);
    EXPECT_EQ(Log.Count("Есть связь с устройством \"Meter\"."), 2u);
    EXPECT_EQ(Log.Count("Устройство \"Meter\" не отвечает."), 1u);
}

} // namespace

// A request moves a few counters: the step visits those, not every system
// tag. Removing tags moves the ones after them up; a write to one of those
// still reaches it.
TEST_F(SystemTagsTest, AStepVisitsOnlyTheSystemTagsTouchedSinceTheLastOne)
{
    Engine.Start();
    Engine.Passes(5);
    Device.Visited.clear();
    Device.IDTag()->SetWriteValue(Variant(static_cast<unsigned char>(7)));
    Engine.Pass();
    EXPECT_EQ(Device.Visited, std::vector<std::string>{"ID"});

    Device.RemoveChannelSystemTags();
    Device.Visited.clear();
    Engine.Pass(); // what is left is reported once
    EXPECT_EQ(Device.Visited.size(), static_cast<size_t>(Device.SystemTags().Count()));

    Device.Visited.clear();
    Device.ResetTag()->SetWriteValue(Variant(true));
    Engine.Pass();
    EXPECT_EQ(System("SentPackets")->Value(), Variant(0u));
    EXPECT_EQ(Device.Visited, std::vector<std::string>{"Reset"});

    Engine.Passes(2);
    Engine.Advance(1000);
    Device.Visited.clear();
    Engine.Passes(2); // the next read and its answer
    EXPECT_EQ(System("SentPackets")->Value(), Variant(1u));
    EXPECT_FALSE(Device.Visited.empty());
    EXPECT_LT(Device.Visited.size(), static_cast<size_t>(Device.SystemTags().Count()));
}

// Several tags touched at once are each visited once, in their order, not
// in the order they were touched; a counter a reset leaves as it was (Bad)
// is not visited at all.
TEST_F(SystemTagsTest, TouchedTagsAreVisitedOnceInTheirOrder)
{
    Engine.Start();
    Engine.Passes(5); // one read answered: Sent, Received and Good are 1, Bad 0
    Device.Visited.clear();
    Device.IDTag()->SetWriteValue(Variant(static_cast<unsigned char>(7)));
    Device.ResetTag()->SetWriteValue(Variant(true));
    Engine.Pass();
    const auto inTheirOrder = [this](std::vector<std::string> names) {
        const auto index = [this](const std::string& name) { return Device.SystemTags().IndexOf(System(name)); };
        std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) { return index(a) < index(b); });
        return names;
    };
    EXPECT_EQ(Device.Visited, inTheirOrder({"ID", "Reset"}));

    Device.Visited.clear();
    Engine.Pass(); // the counters the reset set back to 0, and the two writes as they settled
    EXPECT_EQ(Device.Visited, inTheirOrder({"ID", "Reset", "GoodPackets", "ReceivedPackets", "SentPackets"}));
}

// The counters a request or its answer moved are visited in the step that
// moved them, with no step of their own after it; another tag the queue
// touched waits for the next step, as any touched tag does.
TEST_F(SystemTagsTest, TheCountersAStepMovedAreVisitedInThatStep)
{
    Engine.Start();
    Engine.Passes(5); // one read answered
    RecordingSubscriber good;
    System("GoodPackets")->SetUpdateEvent(&good);
    Engine.Advance(1000);
    Device.Visited.clear();
    Engine.Pass(); // the request
    EXPECT_EQ(Device.Visited, std::vector<std::string>{"SentPackets"});
    EXPECT_FALSE(Device.SystemTagsPending());

    Device.Visited.clear();
    Device.DuringQueue = [this] { System("Description")->SetValue(Variant("Счётчик")); };
    Engine.Pass(); // the answer
    EXPECT_EQ(Device.Visited, (std::vector<std::string>{"ReceivedPackets", "GoodPackets"}));
    ASSERT_EQ(good.Changes.size(), 1u);
    EXPECT_EQ(good.Changes.back().Value, Variant(2u));
    EXPECT_TRUE(Device.SystemTagsPending()) << "the description still waits";

    Device.Visited.clear();
    Engine.Pass();
    EXPECT_EQ(Device.Visited, std::vector<std::string>{"Description"});
    Device.Visited.clear();
    Engine.Pass();
    EXPECT_TRUE(Device.Visited.empty());
    System("GoodPackets")->ClearUpdateEvent(&good);
}

// A system tag is touched, and reports at the next step, only when what is
// set differs from its value as the variant comparison sees it; a value
// that comes back to one reported before reports again.
TEST_F(SystemTagsTest, ASystemTagReportsEveryValueThatDiffersFromItsOwn)
{
    Engine.Start();
    Engine.Passes(5);
    TTag* sent = System("SentPackets");
    ASSERT_EQ(sent->Value(), Variant(1u));
    RecordingSubscriber reports;
    sent->SetUpdateEvent(&reports);
    const struct {
        const char* What;
        Variant Set;
        bool Reports;
        Variant Value;
    } steps[] = {
        {"the same number", Variant(1u), false, Variant(1u)},
        {"the same number as a Byte", Variant(static_cast<unsigned char>(1)), false, Variant(1u)},
        {"the same number as a text", Variant("1"), false, Variant(1u)},
        {"the same number as a Double", Variant(1.0), false, Variant(1u)},
        {"a new number", Variant(2u), true, Variant(2u)},
        {"back to the number before", Variant(1u), true, Variant(1u)},
        {"a new number as a Word", Variant(static_cast<unsigned short>(3)), true, Variant(3u)},
        {"Null", Variant::Null(), true, Variant::Null()},
        {"a number after Null", Variant(3u), true, Variant(3u)},
    };
    for (const auto& step : steps) {
        Device.Visited.clear();
        const size_t before = reports.Changes.size();
        sent->SetValue(step.Set);
        Engine.Pass();
        EXPECT_EQ(sent->Value(), step.Value) << step.What;
        EXPECT_EQ(!Device.Visited.empty(), step.Reports) << step.What;
        ASSERT_EQ(reports.Changes.size(), before + (step.Reports ? 1 : 0)) << step.What;
        if (step.Reports)
            EXPECT_EQ(reports.Changes.back().Value, step.Value) << step.What;
    }
    sent->SetUpdateEvent(nullptr);
}

// The shared taking of a written setting: as written, or refused by a
// driver's check, quietly or with an error for the system-tag step's log
// line; a refusal leaves the value and clears the write.
TEST(SystemTagWrites, ADriversCheckTakesOrRefusesAWrittenSetting)
{
    struct TSteps : TDevice {
        using TDevice::AcceptSettingWrite;
    };
    enum TCheck { kNone, kAllow, kRefuse, kRaise };
    const struct {
        const char* Name;
        TCheck Check;
        bool Taken;
        bool Raises;
    } cases[] = {
        {"no check", kNone, true, false},
        {"allowed", kAllow, true, false},
        {"refused", kRefuse, false, false},
        {"refused with an error", kRaise, false, true},
    };
    const Variant zero(static_cast<unsigned char>(0));
    const Variant seven(static_cast<unsigned char>(7));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto device = MakeDevice<TTestFieldDevice>();
        TTag& id = *device->IDTag();
        ASSERT_EQ(id.Value(), zero);
        id.SetWriteValue(Variant(7));
        std::function<bool(const Variant&)> check;
        if (c.Check != kNone)
            check = [&](const Variant& written) {
                EXPECT_EQ(written, seven) << "the write in the tag's type";
                if (c.Check == kRaise)
                    throw Exception("не подходит");
                return c.Check == kAllow;
            };
        bool taken = false;
        bool raised = false;
        try {
            taken = TSteps::AcceptSettingWrite(id, check);
        } catch (const Exception&) {
            raised = true;
        }
        EXPECT_EQ(taken, c.Taken);
        EXPECT_EQ(raised, c.Raises);
        EXPECT_EQ(id.Value(), c.Taken ? seven : zero);
        EXPECT_EQ(id.WriteValue(), c.Taken ? seven : zero);
        EXPECT_FALSE(TSteps::AcceptSettingWrite(id, check)) << "nothing new is written";
    }
}

// A command tag's write value through what devices, passes and clients do
// to it: it is what was last settled or written, whatever the value and
// the old value do meanwhile.
TEST(SystemTagWrites, TheWriteValueIsWhatWasLastSettledOrWritten)
{
    struct TSteps : TDevice {
        using TDevice::SetCommandTagValue;
    };
    TSystemTag tag;
    tag.SetvType(VT_UI4);
    const auto u = [](unsigned value) { return Variant(value); };
    const struct {
        const char* Step;
        std::function<void()> Do;
        Variant Write;
        Variant Old;
        bool Settled;
    } steps[] = {
        {"made with 0", [&] { TSteps::SetCommandTagValue(&tag, u(0)); }, u(0), u(0), true},
        {"the device counts", [&] { tag.SetValue(u(5)); }, u(0), u(0), false},
        {"the pass reports it", [&] { tag.UpdateEventProc(); }, u(5), u(5), true},
        {"the old value cleared for a new report", [&] { tag.SetOldValue(Variant::Null()); }, u(5), Variant::Null(),
         false},
        {"the pass reports again", [&] { tag.UpdateEventProc(); }, u(5), u(5), true},
        {"the old value set to what it is", [&] { tag.SetOldValue(u(5)); }, u(5), u(5), true},
        {"a client writes 9", [&] { tag.SetWriteValue(u(9)); }, u(9), u(5), false},
        {"a change reported with the write pending",
         [&] {
             tag.SetValue(u(7));
             tag.UpdateOnChange();
         },
         u(9), u(7), false},
        {"set again to 3", [&] { TSteps::SetCommandTagValue(&tag, u(3)); }, u(3), u(3), true},
        {"a change reported as a plain tag's",
         [&] {
             tag.SetValue(u(4));
             tag.UpdateOnChange();
         },
         u(3), u(4), false},
        {"written what it is", [&] { tag.SetWriteValue(tag.OldValue()); }, u(4), u(4), true},
        {"the command's own change with its write value", [&] { tag.UpdateEventProc(u(4)); }, u(4), u(4), true},
        {"set again to 6", [&] { TSteps::SetCommandTagValue(&tag, u(6)); }, u(6), u(6), true},
        {"a new type", [&] { tag.SetvType(VT_I4); }, u(6), Variant(0), false},
        {"settled in the new type", [&] { TSteps::SetCommandTagValue(&tag, Variant(2)); }, Variant(2), Variant(2),
         true},
        {"cleared to Null and reported", [&] {
             tag.SetValue(Variant::Null());
             tag.UpdateEventProc();
         },
         Variant::Null(), Variant::Null(), false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Step);
        step.Do();
        EXPECT_EQ(tag.WriteValue(), step.Write);
        EXPECT_EQ(tag.OldValue(), step.Old);
        EXPECT_EQ(tag.CommandSettled(), step.Settled);
    }
}

// Ten thousand devices carry the same system-tag descriptions: each text is
// held once, and every device still shows it in full.
TEST(SystemTagDescriptions, EveryDeviceShowsTheTextsThatAllDevicesShare)
{
    const auto first = MakeDevice<TTestFieldDevice>();
    const auto second = MakeDevice<TTestFieldDevice>();
    ASSERT_EQ(first->SystemTags().Count(), second->SystemTags().Count());
    const std::map<std::string, std::string> expected{
        {"Connected", "Наличие связи с устройством"},
        {"SentPackets", "Количество отправленных пакетов"},
        {"Reset", "Команда сброса статистики"},
    };
    size_t checked = 0;
    for (int i = 0; i < first->SystemTags().Count(); ++i) {
        const TTag* a = first->SystemTags().GetItem(i);
        const TTag* b = second->SystemTags().GetItem(i);
        ASSERT_EQ(a->Name(), b->Name());
        if (const auto text = expected.find(std::string(a->Name())); text != expected.end()) {
            EXPECT_EQ(a->Description(), text->second) << a->Name();
            ++checked;
        }
        EXPECT_EQ(a->Description(), b->Description()) << a->Name();
        if (!a->Description().empty()) {
            EXPECT_EQ(a->Description().data(), b->Description().data()) << a->Name() << " is kept twice";
        }
    }
    EXPECT_EQ(checked, expected.size());
}

} // namespace quarn
