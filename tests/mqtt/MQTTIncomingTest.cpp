// Received messages applied to tags: write tasks per device, the echo
// window, the write-task limit, and the log lines; stepped by a manual clock.
#include "engine/MQTTPublisher.h"
#include "engine/DeviceLock.h"
#include "engine/SimulationDevice.h"
#include "foundation/AppSettings.h"
#include "mqtt/MQTTIncoming.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::Bytes;

// A simulation device "Sim" with Word tags in group "G", the topics they
// subscribe to, and the receiving side of one broker.
class MQTTIncomingTest : public ::testing::Test {
protected:
    MQTTIncomingTest()
    {
        Sim = &Engine.AddDevice<TSimulationDevice>("Sim");
        Other = &Engine.AddDevice<TSimulationDevice>("Other");
        Incoming.SetDevices(&Engine.Devices());
    }
    // The devices let go of the tasks before the tasks go.
    ~MQTTIncomingTest() override
    {
        if (Engine.Running())
            Engine.Stop();
    }

    TSimpleTag* AddTag(TDevice& device, const std::string& name, const std::string& topic)
    {
        if (device.Groups().Count() == 0) {
            auto* group = new TGroup;
            group->SetName("G");
            device.Groups().Add(group);
        }
        auto* tag = new TSimpleTag;
        tag->SetName(name);
        tag->SetGroup(device.Groups().GetItem(0));
        tag->SetMQTTTopic(topic);
        tag->SetMQTTSubscribe(true);
        tag->SetMQTTDataType(VT_UI2);
        device.AddTag(tag);
        Topics.GetTopicIfNotExistsCreate(topic)->SubscribeTags().Add(tag);
        return tag;
    }

    void Receive(const std::vector<std::pair<std::string, Bytes>>& messages)
    {
        std::vector<std::unique_ptr<TMQTTMessage>> queue;
        for (const auto& [topic, payload] : messages) {
            TMosquittoMessage message;
            message.topic = topic;
            message.payload = payload;
            queue.push_back(std::make_unique<TMQTTMessage>(std::move(message)));
        }
        Incoming.Apply(Topics, queue);
    }

    static Bytes Word(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

    test::TAppLogCapture Log;
    test::TEngineFixture Engine;
    TSimulationDevice* Sim = nullptr;
    TSimulationDevice* Other = nullptr;
    TMQTTTopicList Topics{true};
    TMQTTIncoming Incoming;
};

} // namespace

TEST_F(MQTTIncomingTest, ValuesOfOneDeviceTravelInOneTaskUntilATagRepeatsOrTheDeviceChanges)
{
    TSimpleTag* a = AddTag(*Sim, "A", "t/ab");
    TSimpleTag* b = AddTag(*Sim, "B", "t/ab");
    TSimpleTag* c = AddTag(*Sim, "C", "t/c");
    TSimpleTag* x = AddTag(*Other, "X", "t/x");
    Engine.Start();

    // One message for two tags, one for a third tag of the same device: one task.
    Receive({{"t/ab", Word(258)}, {"t/c", Word(7)}});
    ASSERT_EQ(Incoming.TasksCount(), 1);
    ASSERT_EQ(Sim->WriteTasksCount(), 1);
    // Each tag with its index among the topic's tags.
    const TDeviceWriteTask* first = Incoming.Task(0);
    ASSERT_EQ(first->ResultsCount(), 3);
    const std::vector<std::pair<TTag*, uint32_t>> expected = {{a, 0}, {b, 1}, {c, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first->GetWriteTask(i)->Tag, expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(first->GetWriteTask(i)->OperationIndex, expected[static_cast<size_t>(i)].second);
    }

    // A second value for A opens a task; so does another device, and the
    // way back to the first one.
    Receive({{"t/ab", Word(5)}, {"t/x", Word(9)}, {"t/c", Word(8)}});
    EXPECT_EQ(Incoming.TasksCount(), 4);
    EXPECT_EQ(Sim->WriteTasksCount(), 3);
    EXPECT_EQ(Other->WriteTasksCount(), 1);

    Engine.Passes(8);
    EXPECT_EQ(a->Value(), Variant(static_cast<unsigned short>(5)));
    EXPECT_EQ(b->Value(), Variant(static_cast<unsigned short>(5)));
    EXPECT_EQ(c->Value(), Variant(static_cast<unsigned short>(8)));
    EXPECT_EQ(x->Value(), Variant(static_cast<unsigned short>(9)));
    Incoming.FreeReadyTasks();
    EXPECT_EQ(Incoming.TasksCount(), 0);
}

struct TEchoCase {
    const char* Name;
    bool Published;
    uint64_t SincePublishMs;
    bool Applied;
};

void PrintTo(const TEchoCase& c, std::ostream* out) { *out << c.Name; }

class MQTTIncomingEcho : public MQTTIncomingTest, public ::testing::WithParamInterface<TEchoCase> {};

TEST_P(MQTTIncomingEcho, AMessageSoonAfterTheTagsOwnPublishIsItsEcho)
{
    const TEchoCase& c = GetParam();
    TSimpleTag* tag = AddTag(*Sim, "A", "t/a");
    Engine.Start();
    TMQTTPublisher::EditState(*tag).LastPublishTime = TickCount64();
    TMQTTPublisher::EditState(*tag).Published = c.Published;
    Engine.Advance(c.SincePublishMs);

    Receive({{"t/a", Word(42)}});
    EXPECT_EQ(Incoming.TasksCount(), c.Applied ? 1 : 0);
    EXPECT_FALSE(TMQTTPublisher::State(*tag).Published) << "every message clears the mark";

    // The echo consumed, the next message within the window is applied.
    Receive({{"t/a", Word(43)}});
    EXPECT_EQ(Incoming.TasksCount(), c.Applied ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, MQTTIncomingEcho,
                         ::testing::Values(TEchoCase{"JustPublished", true, 0, false},
                                           TEchoCase{"LastMsOfTheWindow", true, 999, false},
                                           TEchoCase{"WindowOver", true, 1000, true},
                                           TEchoCase{"NotPublished", false, 0, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MQTTIncomingTest, WhatIsNotWritten)
{
    TSimpleTag* readOnly = AddTag(*Sim, "R", "t/r");
    readOnly->SetAccessType(atRead);
    TSimpleTag* same = AddTag(*Sim, "S", "t/s");
    TSimpleTag* orphan = AddTag(*Sim, "O", "t/o");
    Engine.Start();

    same->SetValue(Variant(static_cast<unsigned short>(3)));
    TMQTTPublisher::EditState(*same).Value = Variant(static_cast<unsigned short>(3));
    // The owner left the configuration.
    TSimulationDevice gone;
    orphan->SetOwner(&gone);

    Receive({{"t/r", Word(1)}, {"t/s", Word(3)}, {"t/o", Word(4)}, {"t/unknown", Word(5)}});
    EXPECT_EQ(Incoming.TasksCount(), 0);
    EXPECT_EQ(TMQTTPublisher::State(*same).Value, Variant(static_cast<unsigned short>(3)));
    EXPECT_EQ(TMQTTPublisher::State(*orphan).Value, Variant(static_cast<unsigned short>(4))) << "taken, then dropped";

    // After a reconnection the last value is forgotten: the same value is written once.
    TMQTTPublisher::EditState(*same).Value = Variant::Null();
    Receive({{"t/s", Word(3)}});
    EXPECT_EQ(Incoming.TasksCount(), 1);
    Receive({{"t/s", Word(3)}});
    EXPECT_EQ(Incoming.TasksCount(), 1);
}

TEST_F(MQTTIncomingTest, ASystemTagTakesTheValueItselfWithoutATask)
{
    Engine.Start();
    TSystemTag* poll = Sim->PollTag();
    poll->SetMQTTTopic("t/poll");
    poll->SetMQTTDataType(VT_BOOL);
    Topics.GetTopicIfNotExistsCreate("t/poll")->SubscribeTags().Add(poll);
    Receive({{"t/poll", Bytes{1}}});
    EXPECT_EQ(Incoming.TasksCount(), 0);
    EXPECT_EQ(poll->WriteValue(), Variant(true));
}

// A device with 32 pending tasks takes no more: the values dropped for it
// are told in one line per burst with their count, never a line each.
TEST_F(MQTTIncomingTest, AFullDeviceDropsValuesWithOneLinePerBurst)
{
    const std::string limit = "Превышено максимальное количество запросов на присвоение в устройстве ";
    TSimpleTag* tag = AddTag(*Sim, "A", "t/a");
    Engine.Start();
    const auto flush = [&] { Incoming.FullDevices().Flush(TickCount64()); };
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "disablewriteinfo" : "with write lines");
        AppSettings().disablewriteinfo = quiet;
        std::vector<std::pair<std::string, Bytes>> flood;
        for (uint16_t i = 0; i < 40; ++i)
            flood.push_back({"t/a", Word(static_cast<uint16_t>(quiet ? 1000 + i : 100 + i))});
        const size_t limitBefore = Log.Count(limit);
        const size_t writesBefore = Log.Count(", источник MQTT");
        Receive(flood);
        Receive(flood);
        EXPECT_EQ(Sim->WriteTasksCount(), TMQTTIncoming::kMaxDeviceWriteTasks);
        flush();
        Engine.Advance(TFullDevicesLog::kQuietMs - 1);
        flush();
        EXPECT_EQ(Log.Count(limit), limitBefore) << "told once the burst is over";
        Engine.Advance(1);
        flush();
        EXPECT_EQ(Log.Count(limit), limitBefore + 1);
        EXPECT_EQ(Log.Count(limit + "\"Sim\", источник MQTT, отброшено значений: 48"), quiet ? 2u : 1u);
        EXPECT_EQ(Log.Count(", источник MQTT") - writesBefore, quiet ? 1u : 33u);
        if (!quiet) {
            EXPECT_EQ(Log.Count("Запись значения 100 в тег Sim.G.A, источник MQTT"), 1u);
        }
        Engine.PassUntil([&] { return Sim->WriteTasksCount() == 0; }, 200);
        Incoming.FreeReadyTasks();
        EXPECT_EQ(Incoming.TasksCount(), 0);
        // The tag holds one write value: the tasks taken write the last one received.
        EXPECT_EQ(tag->Value(), Variant(static_cast<unsigned short>(quiet ? 1039 : 139)));
    }
    AppSettings().disablewriteinfo = false;
}

// Bursts are told per device; one that never ends is told every minute; a
// stop tells what is still open.
TEST_F(MQTTIncomingTest, DropsAreToldPerDeviceAndAtLeastEveryMinute)
{
    const std::string limit = "Превышено максимальное количество запросов на присвоение в устройстве ";
    AddTag(*Sim, "A", "t/a");
    AddTag(*Other, "X", "t/x");
    AppSettings().disablewriteinfo = true;
    Engine.Start();
    // Each value a new one, so that none is skipped as already written.
    uint16_t value = 1;
    const auto flood = [&](const std::string& topic, int count) {
        std::vector<std::pair<std::string, Bytes>> messages;
        for (int i = 0; i < count; ++i)
            messages.push_back({topic, Word(value++)});
        Receive(messages);
    };
    flood("t/a", 32 + 5);
    flood("t/x", 32 + 2);
    TFullDevicesLog& lines = Incoming.FullDevices();
    // Both devices stay full (nothing is passed): one more drop for Sim
    // every 5 s for 70 s.
    for (uint64_t ms = 5000; ms <= 70000; ms += 5000) {
        Engine.Advance(5000);
        flood("t/a", 1);
        lines.Flush(TickCount64());
    }
    EXPECT_EQ(Log.Count(limit + "\"Other\", источник MQTT, отброшено значений: 2"), 1u);
    // Begun at 0 with 5, then one every 5 s: 11 more up to 55 s; told at 60 s.
    EXPECT_EQ(Log.Count(limit + "\"Sim\", источник MQTT, отброшено значений: 16"), 1u);
    EXPECT_EQ(Log.Count(limit + "\"Sim\""), 1u);
    EXPECT_EQ(lines.NextFlush(), TickCount64() + TFullDevicesLog::kQuietMs);
    lines.FlushAll();
    EXPECT_EQ(Log.Count(limit + "\"Sim\", источник MQTT, отброшено значений: 3"), 1u);
    EXPECT_EQ(lines.NextFlush(), UINT64_MAX);
    AppSettings().disablewriteinfo = false;
}

TEST_F(MQTTIncomingTest, FailuresAreLoggedOncePerTagAndKindOfFailure)
{
    TSimpleTag* tag = AddTag(*Sim, "A", "t/a");
    tag->SetMQTTDataType(VT_BSTR);
    Engine.Start();
    Receive({{"t/a", test::TextBytes("abc")}, {"t/a", test::TextBytes("abc")}, {"t/a", test::TextBytes("7")}});
    tag->SetMQTTDataType(VT_UI2);
    Receive({{"t/a", Bytes{1, 2, 3}}, {"t/a", Bytes{4, 5, 6}}});
    const std::string prefix = "Не удалось применить сообщение MQTT к тегу \"Sim.G.A\": ";
    EXPECT_EQ(Log.Count(prefix), 2u) << "a text that is no number, then a wrong length";
    EXPECT_EQ(Log.Count(prefix + "Invalid data payloadlen"), 1u);
    EXPECT_EQ(Incoming.TasksCount(), 1) << "only \"7\" was a value";
}

} // namespace quarn
