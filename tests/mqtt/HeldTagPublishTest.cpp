// A tag's value published while its thread holds publishes (a device's
// step) goes straight into the held packets when nothing stands in its way.
// It must leave with the bytes and under the rules of a value published
// without a hold.
#include "engine/MQTTPublisher.h"
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "mqtt/MQTTBroker.h"
#include "mqtt/MQTTClient.h"
#include "platform/Clock.h"
#include "tests/mqtt/HeldPublishesSupport.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/support/MosquittoBroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

using test::LocalBroker;
using test::Payloads;
using test::THold;
using test::LoopUntil;
using test::TMosquittoBroker;
using test::TMqttTestClient;

namespace {

struct TPayloadCase {
    const char* Name;
    VARTYPE Type;
    TMQTTDataFormat Format;
    Variant Value;
    std::string Bytes;
    bool Retain;
};

} // namespace

// Each value goes out once without a hold (its topic checked then) and once
// held: both messages carry the same bytes, in the tag's byte order, and a
// retained one is what a later subscriber gets.
TEST(HeldTagPublish, LeavesWithTheBytesAndFlagsOfAnUnheldPublish)
{
    const TPayloadCase cases[] = {
        {"ui1", VT_UI1, mqttdfMSB, Variant(static_cast<unsigned char>(200)), "\xC8", true},
        {"i1", VT_I1, mqttdfMSB, Variant(static_cast<signed char>(-2)), "\xFE", false},
        {"ui2", VT_UI2, mqttdfLSB, Variant(static_cast<unsigned short>(258)), "\x02\x01", true},
        {"i2", VT_I2, mqttdfMSB, Variant(static_cast<short>(-2)), "\xFF\xFE", true},
        {"ui4", VT_UI4, mqttdfMSB, Variant(0x01020304u), "\x01\x02\x03\x04", false},
        {"i4", VT_I4, mqttdfLSB, Variant(-3), std::string("\xFD\xFF\xFF\xFF", 4), true},
        {"i8", VT_I8, mqttdfMSB, Variant(0x0102030405060708LL), "\x01\x02\x03\x04\x05\x06\x07\x08", true},
    };
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("held/#", 0));
    auto broker = LocalBroker(server.Port());
    broker->Start();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    std::vector<std::unique_ptr<TSimpleTag>> tags;
    for (const TPayloadCase& c : cases) {
        auto& tag = *tags.emplace_back(std::make_unique<TSimpleTag>());
        tag.SetvType(c.Type);
        tag.SetQuality(OPC_QUALITY_GOOD);
        tag.SetMQTTTopic(std::string("held/") + c.Name);
        tag.SetMQTTDataType(c.Type);
        tag.SetMQTTDataFormat(c.Format);
        tag.SetMQTTRetain(c.Retain);
        publisher.Publish(*broker, tag, c.Value, TickCount64());
    }
    const uint64_t tick = TickCount64() + 1;
    {
        THold hold;
        for (size_t i = 0; i < tags.size(); ++i)
            publisher.Publish(*broker, *tags[i], cases[i].Value, tick);
    }
    for (size_t i = 0; i < tags.size(); ++i) {
        const TPayloadCase& c = cases[i];
        const std::string topic = std::string("held/") + c.Name;
        ASSERT_TRUE(watcher.WaitMessages(topic, 2)) << c.Name;
        EXPECT_EQ(Payloads(watcher, topic), std::vector<std::string>(2, c.Bytes)) << c.Name;
        const TMQTTPublishState& state = TMQTTPublisher::State(*tags[i]);
        EXPECT_EQ(state.Value, c.Value) << c.Name;
        EXPECT_EQ(state.LastPublishTime, tick) << c.Name;
        EXPECT_EQ(state.LastAttemptTime, tick) << c.Name;
        EXPECT_TRUE(state.Published) << c.Name;
    }

    TMqttTestClient late;
    ASSERT_TRUE(late.Connect(server.Port()));
    ASSERT_TRUE(late.Subscribe("held/#", 0));
    ASSERT_TRUE(late.WaitMessages("held/i8", 1));
    for (const TPayloadCase& c : cases) {
        const std::vector<std::string> retained = Payloads(late, std::string("held/") + c.Name);
        EXPECT_EQ(retained, c.Retain ? std::vector<std::string>{c.Bytes} : std::vector<std::string>{}) << c.Name;
    }
    for (const auto& message : late.Messages())
        EXPECT_TRUE(message.Retain) << message.Topic;
    broker->Stop();
}

// Held values count against the cap of unsent messages as they are
// published: with the broker not reading, a held value is refused once the
// cap is reached, left due for when there is room, and the episode is
// logged once.
TEST(HeldTagPublish, StopsAtTheCapOfUnsentMessages)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server({}, false);
    auto broker = LocalBroker(server.Port());
    test::TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    // A long topic makes each message large: the network cannot take them
    // all while the broker does not read.
    TSimpleTag tag;
    tag.SetvType(VT_I4);
    tag.SetQuality(OPC_QUALITY_GOOD);
    tag.SetMQTTTopic("cap/" + std::string(1000, 't'));
    tag.SetMQTTDataType(VT_I4);
    publisher.Publish(*broker, tag, Variant(0), TickCount64());
    ASSERT_TRUE(TMQTTPublisher::State(tag).TopicPublishable);

    server.Freeze();
    int value = 0;
    {
        THold hold;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            publisher.Publish(*broker, tag, Variant(++value), TickCount64());
        } while (TMQTTPublisher::State(tag).LastAttemptTime != 0 && std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(TMQTTPublisher::State(tag).LastAttemptTime, 0u) << "the cap was never reached";
        EXPECT_TRUE(TMQTTPublisher::State(tag).Delivery.Unsent);
        EXPECT_EQ(TMQTTPublisher::State(tag).Value, Variant(value - 1)) << "the refused value is not published";
        EXPECT_TRUE(broker->Full());
        // Every message pending was accepted; none was refused before the cap.
        EXPECT_GT(value, static_cast<int>(TMQTTBroker::kMaxPendingMessages));
    }
    const std::string full = "Очередь неотправленных сообщений заполнена";
    ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Count(full) >= 1; }));
    EXPECT_EQ(log.Count(full), 1u);

    // Once the broker reads again, the held value that comes next goes out.
    server.Thaw();
    ASSERT_TRUE(LoopUntil(
        *broker,
        [&] {
            THold hold;
            publisher.Publish(*broker, tag, Variant(++value), TickCount64());
            return !TMQTTPublisher::State(tag).Delivery.Unsent;
        },
        30000));
    EXPECT_EQ(TMQTTPublisher::State(tag).Value, Variant(value));
    EXPECT_EQ(log.Count(full), 1u);
    broker->Stop();
}

} // namespace quarn
