// A broker that drops the connection for one message (mosquitto does so for
// a packet above its max_packet_size): what the lost connection took along
// goes out again, the tag it broke on is held back, and every loss is in
// the application log. A publication the broker's ACL denies costs no other
// tag. And the count of values the unsent cap kept back.
#include "engine/SimulationDevice.h"
#include "engine/TagQuality.h"
#include "foundation/AppSettings.h"
#include "platform/Clock.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/mqtt/MQTTEngineRig.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace quarn {

namespace {

using test::LoopUntil;
using test::TMosquittoBroker;
using test::TMqttTestClient;
using test::TMQTTEngineRig;

constexpr int kWaitMs = 20000;
constexpr int kTags = 300;
constexpr int kOffender = 150;
const std::string kBrokerLine = "Цех (127.0.0.1) - ";

std::string TopicOf(int index) { return "lost/" + std::to_string(index); }

int32_t PayloadInt(const std::string& payload)
{
    int32_t value = -1;
    if (payload.size() == sizeof(value))
        std::memcpy(&value, payload.data(), sizeof(value));
    return value;
}

size_t Lines(test::TAppLogCapture& log, const std::string& start)
{
    const std::vector<std::string> texts = log.Texts();
    return static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& text) { return text.starts_with(start); }));
}

struct TQosCase {
    const char* Name;
    uint8_t Qos;
};

void PrintTo(const TQosCase& c, std::ostream* out) { *out << c.Name; }

class MQTTLostConnection : public ::testing::TestWithParam<TQosCase> {};

// Count integer tags T0.. of the device, each published to its own topic at
// the given QoS.
std::vector<TSimpleTag*> AddPublishedTags(TSimulationDevice& device, int count,
                                          const std::function<std::string(int)>& topicOf, uint8_t qos)
{
    std::vector<TSimpleTag*> tags;
    for (int i = 0; i < count; ++i) {
        auto tag = std::make_unique<TSimpleTag>();
        tag->SetName("T" + std::to_string(i));
        tag->SetGroup(TMQTTEngineRig::Group(device));
        tag->SetvType(VT_I4);
        tag->SetMQTTBroker(TMQTTEngineRig::kBrokerName);
        tag->SetMQTTTopic(topicOf(i));
        tag->SetMQTTPublish(true);
        tag->SetMQTTDataType(VT_I4);
        tag->SetMQTTPUBQOS(qos);
        tags.push_back(tag.get());
        device.AddTag(tag.release());
    }
    return tags;
}

// Tag i gets the value i, of good quality.
void GiveEachItsIndex(const std::vector<TSimpleTag*>& tags)
{
    for (size_t i = 0; i < tags.size(); ++i) {
        tags[i]->SetValue(Variant(static_cast<int32_t>(i)));
        tags[i]->SetQuality(OPC_QUALITY_GOOD);
    }
}

} // namespace

// 300 tags whose values never change; one of them has a topic so long that
// mosquitto drops the connection for its message. Every other value reaches
// a subscriber; the offender is held back after three losses in a row,
// with one line, and the connection then stays. A new value of it is tried
// once more and held back again after a single loss. Each loss is in the
// application log although the broker's own lines are not. A new topic
// releases the tag.
TEST_P(MQTTLostConnection, WhatALostConnectionTookAlongGoesOutAgainAndTheTagItBreaksOnIsHeldBack)
{
    const TQosCase& c = GetParam();
    test::TAppLogCapture appLog;
    AppSettings().savemqtt = false;
    TMosquittoBroker server({}, false, "max_packet_size 1000\n");
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("lost/#", 1));

    TMQTTEngineRig rig(server.Port());
    auto& device = rig.AddDevice<TSimulationDevice>("Sim");
    const std::vector<TSimpleTag*> tags = AddPublishedTags(
        device, kTags, [](int i) { return i == kOffender ? "lost/" + std::string(1200, 'x') : TopicOf(i); }, c.Qos);
    rig.Start();
    test::TBrokerLog log;
    log.Attach(rig.Broker());
    GiveEachItsIndex(tags);

    const std::string held = "Соединение с брокером 3 раза подряд потеряно после публикации тега \"Sim.G.T" +
                             std::to_string(kOffender) + "\" в топик \"lost/" + std::string(1200, 'x') +
                             "\": тег не публикуется, пока не изменятся его значение, топик или настройки брокера";
    const std::string loss = "Отключение от брокера (reason is ";
    const auto allArrived = [&] {
        for (int i = 0; i < kTags; ++i)
            if (i != kOffender && PayloadInt(watcher.LastPayload(TopicOf(i))) != i)
                return false;
        return true;
    };
    ASSERT_TRUE(rig.PassUntil([&] { return log.Count(held) == 1 && allArrived() && rig.Broker().Connected(); },
                              kWaitMs))
        << "held lines " << log.Count(held) << ", losses " << log.Count(loss);
    const size_t losses = log.Count(loss);
    EXPECT_GE(losses, 3u);
    EXPECT_EQ(server.LogCount("disconnected due to oversize packet"), losses);

    // The connection stays: a changed value goes out, with no loss meanwhile.
    tags[0]->SetValue(Variant(1000));
    tags[0]->UpdateOnChange();
    ASSERT_TRUE(rig.PassUntil([&] { return PayloadInt(watcher.LastPayload(TopicOf(0))) == 1000; }, kWaitMs));
    EXPECT_EQ(log.Count(loss), losses);

    // A new value of the offender: tried, lost once, held back again.
    TSimpleTag& bad = *tags[static_cast<size_t>(kOffender)];
    bad.SetValue(Variant(-7));
    bad.UpdateOnChange();
    ASSERT_TRUE(rig.PassUntil([&] { return log.Count(held) == 2 && rig.Broker().Connected(); }, kWaitMs));
    EXPECT_EQ(log.Count(loss), losses + 1);
    tags[1]->SetValue(Variant(1001));
    tags[1]->UpdateOnChange();
    ASSERT_TRUE(rig.PassUntil([&] { return PayloadInt(watcher.LastPayload(TopicOf(1))) == 1001; }, kWaitMs));
    EXPECT_EQ(log.Count(loss), losses + 1);
    rig.Stop();

    // Each loss and each hold is in the application log, "savemqtt" off.
    EXPECT_EQ(Lines(appLog, kBrokerLine + loss), losses + 1);
    EXPECT_EQ(Lines(appLog, kBrokerLine + held), 2u);
    EXPECT_EQ(Lines(appLog, kBrokerLine + "Подключение к брокеру"), 0u) << "the broker's other lines stay in its own log";

    // A topic changed while the engine is stopped releases the tag.
    bad.SetMQTTTopic(TopicOf(kOffender));
    rig.Start();
    bad.SetValue(Variant(-7));
    bad.SetQuality(OPC_QUALITY_GOOD);
    ASSERT_TRUE(rig.PassUntil([&] { return PayloadInt(watcher.LastPayload(TopicOf(kOffender))) == -7; }, kWaitMs));
    rig.Stop();
}

INSTANTIATE_TEST_SUITE_P(Table, MQTTLostConnection,
                         ::testing::Values(TQosCase{"Qos0", 0}, TQosCase{"Qos1", 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

namespace {
class MQTTDeniedPublication : public ::testing::TestWithParam<TQosCase> {};
} // namespace

// A broker whose ACL lets us publish under "acl/" only. With
// "max_queued_messages 0" mosquitto drops the connection of a 3.1.1 client
// after a publication it denies, of any QoS (a QoS 1 or 2 one is
// acknowledged first). Every allowed value a lost connection took along
// arrives; the denied tag is held back with one line, whether its message
// was never confirmed (QoS 0) or confirmed just before the loss, and the
// connection then stays.
TEST_P(MQTTDeniedPublication, ATopicTheBrokerDeniesCostsNoOtherTag)
{
    const TQosCase& c = GetParam();
    test::TempDir dir;
    test::WriteFile(dir.File("acl"), "topic readwrite acl/#\n");
    TMosquittoBroker server({}, true, "acl_file " + dir.File("acl") + "\n");
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("acl/#", 1));

    constexpr int kCount = 40;
    constexpr int kDenied = 10;
    const auto topic = [&](int i) { return i == kDenied ? std::string("secret/denied") : "acl/" + std::to_string(i); };
    TMQTTEngineRig rig(server.Port());
    auto& device = rig.AddDevice<TSimulationDevice>("Sim");
    const std::vector<TSimpleTag*> tags = AddPublishedTags(device, kCount, topic, c.Qos);
    rig.Start();
    test::TBrokerLog log;
    log.Attach(rig.Broker());
    GiveEachItsIndex(tags);
    const std::string held = "Соединение с брокером 3 раза подряд потеряно после публикации тега \"Sim.G.T" +
                             std::to_string(kDenied) + "\" в топик \"secret/denied\"";
    const std::string loss = "Отключение от брокера (reason is ";
    const std::string denied = "Denied PUBLISH from " + rig.Broker().ID();
    const auto allArrived = [&] {
        for (int i = 0; i < kCount; ++i)
            if (i != kDenied && PayloadInt(watcher.LastPayload(topic(i))) != i)
                return false;
        return true;
    };
    ASSERT_TRUE(rig.PassUntil(
        [&] {
            return allArrived() && rig.Broker().Connected() && server.LogCount(denied) > 0 && log.Count(held) == 1;
        },
        kWaitMs))
        << "held lines " << log.Count(held) << ", losses " << log.Count(loss) << ", denied " << server.LogCount(denied);
    EXPECT_GE(log.Count(loss), 1u) << "the broker no longer drops the connection for a denied publication";

    // The connection stays: a changed value goes out.
    const size_t losses = log.Count(loss);
    tags[0]->SetValue(Variant(1000));
    tags[0]->UpdateOnChange();
    ASSERT_TRUE(rig.PassUntil([&] { return PayloadInt(watcher.LastPayload(topic(0))) == 1000; }, kWaitMs));
    EXPECT_EQ(log.Count(loss), losses);
    EXPECT_EQ(log.Count(held), 1u);
    EXPECT_TRUE(watcher.LastPayload("secret/denied").empty());
    rig.Stop();
}

INSTANTIATE_TEST_SUITE_P(Table, MQTTDeniedPublication,
                         ::testing::Values(TQosCase{"Qos0", 0}, TQosCase{"Qos1", 1}, TQosCase{"Qos2", 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The broker stops reading until the unsent messages reach their cap. A
// refused value that the tag's next value replaces never goes out; the
// last refused value of each tag goes out once the cap lifts: only the
// replaced ones are counted as not sent.
TEST(MQTTUnsentCap, CountsTheValuesThatNeverGoOut)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server({}, false);
    auto broker = test::LocalBroker(server.Port());
    test::TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    const auto textTag = [](TSimpleTag& tag, const std::string& topic) {
        tag.SetvType(VT_BSTR);
        tag.SetQuality(OPC_QUALITY_GOOD);
        tag.SetMQTTTopic(topic);
        tag.SetMQTTDataType(VT_BSTR);
    };
    server.Freeze();
    // One tag fills the cap, its last value refused.
    TSimpleTag filler;
    textTag(filler, "cap/filler");
    const std::string bulk(1000, 'b');
    int filled = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        filler.SetValue(Variant(bulk + std::to_string(++filled)));
        publisher.Publish(*broker, filler);
    } while (TMQTTPublisher::State(filler).LastAttemptTime != 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(TMQTTPublisher::State(filler).LastAttemptTime, 0u) << "the cap was never reached";
    ASSERT_TRUE(broker->Full());

    // Ten tags, two values each while the cap holds: ten values replaced.
    constexpr int kChanging = 10;
    std::vector<TSimpleTag> changing(kChanging);
    for (int i = 0; i < kChanging; ++i) {
        textTag(changing[static_cast<size_t>(i)], "cap/t" + std::to_string(i));
        for (const char* value : {"first", "second"}) {
            changing[static_cast<size_t>(i)].SetValue(Variant(std::string(value)));
            publisher.Publish(*broker, changing[static_cast<size_t>(i)]);
        }
    }
    server.Thaw();
    const std::string resumed = "Отправка сообщений возобновлена, не отправлено значений: ";
    ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Has(resumed); }, kWaitMs));
    EXPECT_EQ(log.Count(resumed + std::to_string(kChanging)), 1u) << ::testing::PrintToString(log.Texts());
    broker->Stop();
}

} // namespace quarn
