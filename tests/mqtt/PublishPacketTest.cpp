// QoS 0 messages encoded by the client itself and written in batches: the
// bytes follow the protocol at every length-field boundary, the checks give
// the library's own answers, and batches reach a real broker intact, also
// across a lost connection.
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTLibrary.h"
#include "mqtt/PublishPacket.h"
#include "tests/mqtt/ConnectedCount.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quarn {

namespace {

using Bytes = std::vector<uint8_t>;
using test::TMosquittoBroker;
using test::TConnectedCount;
using test::TMqttTestClient;
using test::WaitUntil;

Bytes Encoded(const std::string& topic, const std::string& payload, bool retain)
{
    Bytes out;
    AppendPublishPacket(out, topic.c_str(), payload.data(), static_cast<int>(payload.size()), retain);
    return out;
}

// The fixed header: type and flags, then the remaining length.
Bytes Header(const Bytes& packet)
{
    size_t end = 1;
    while (packet.at(end) & 0x80)
        ++end;
    return Bytes(packet.begin(), packet.begin() + static_cast<long>(end) + 1);
}

} // namespace

TEST(PublishPacket, WholePacketForAShortMessage)
{
    const Bytes expected = {0x30, 0x07, 0x00, 0x03, 'a', '/', 'b', 'h', 'i'};
    EXPECT_EQ(Encoded("a/b", "hi", false), expected);
    Bytes retained = expected;
    retained[0] = 0x31;
    EXPECT_EQ(Encoded("a/b", "hi", true), retained);
    // An empty payload is a message all the same.
    EXPECT_EQ(Encoded("t", "", false), (Bytes{0x30, 0x03, 0x00, 0x01, 't'}));
}

// A register's value written as one word gives the bytes of the general
// writer, for every payload size it takes, on both sides of a one-byte
// remaining length, and writes nothing past the slack it is given.
TEST(PublishPacket, WordPayloadPacketIsTheGeneralPacket)
{
    const uint8_t value[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const size_t topicLength : {size_t{1}, size_t{117}, size_t{118}, size_t{125}, size_t{126}}) {
        const std::string topic(topicLength, 't');
        for (int size = 0; size <= 8; ++size) {
            for (const bool retain : {false, true}) {
                const size_t packetSize = PublishPacketSize(topicLength, size);
                Bytes general(packetSize);
                WritePublishPacket(general.data(), topic.c_str(), topicLength, value, size, retain);
                Bytes word(packetSize + kWordPayloadSlack + 1, 0xEE);
                WriteWordPayloadPacket(word.data(), topic.c_str(), topicLength, value, size, retain);
                EXPECT_EQ(Bytes(word.begin(), word.begin() + static_cast<long>(packetSize)), general)
                    << topicLength << " " << size << " " << retain;
                EXPECT_EQ(word.back(), 0xEE) << topicLength << " " << size;
            }
        }
    }
}

TEST(PublishPacket, RemainingLengthAtEveryByteBoundary)
{
    struct Case {
        size_t Remaining;
        Bytes Header;
    };
    const Case cases[] = {
        {127, {0x30, 0x7F}},
        {128, {0x30, 0x80, 0x01}},
        {16383, {0x30, 0xFF, 0x7F}},
        {16384, {0x30, 0x80, 0x80, 0x01}},
        {2097151, {0x30, 0xFF, 0xFF, 0x7F}},
        {2097152, {0x30, 0x80, 0x80, 0x80, 0x01}},
    };
    const std::string topic = "t/x"; // 2 + 3 bytes of the remaining length
    for (const Case& c : cases) {
        const Bytes packet = Encoded(topic, std::string(c.Remaining - 5, 'p'), false);
        EXPECT_EQ(Header(packet), c.Header) << c.Remaining;
        EXPECT_EQ(packet.size(), c.Header.size() + c.Remaining) << c.Remaining;
    }
}

// Whatever the library refuses is refused with its code; what it would
// queue (it has no connection: MOSQ_ERR_NO_CONN) passes.
TEST(PublishPacket, ChecksGiveTheLibrarysAnswers)
{
    InitMQTTLibrary();
    mosquitto* library = mosquitto_new(nullptr, true, nullptr);
    ASSERT_NE(library, nullptr);
    mosquitto_int_option(library, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    struct Case {
        std::string Topic;
        int PayloadLen;
    };
    const Case cases[] = {
        {"plant/a", 4},
        {"plant/a", 0},
        {"", 4},
        {"plant/+", 4},
        {"plant/#", 4},
        {"#", 4},
        {"plant/\xD0\x9F", 4},      // UTF-8 Cyrillic
        {"plant/\xFF", 4},          // not UTF-8
        {"plant/\xC0\xAF", 4},      // overlong
        {"plant/ ~", 4},            // the ends of printable ASCII
        {"plant/\x01", 4},          // control characters around it
        {"plant/\x1F", 4},
        {"plant/\x7F", 4},
        {"plant/\xC2\x80", 4},      // U+0080, a control character in two bytes
        {"plant/a", -1},
        {"plant/a", 268435456},
        {std::string(65535, 'a'), 4},
    };
    for (const Case& c : cases) {
        const std::string payload(static_cast<size_t>(std::max(0, std::min(c.PayloadLen, 16))), 'x');
        int libraryResult = mosquitto_publish(library, nullptr, c.Topic.c_str(), c.PayloadLen,
                                              c.PayloadLen > 0 && c.PayloadLen <= 16 ? payload.data() : nullptr, 0,
                                              false);
        if (libraryResult == MOSQ_ERR_NO_CONN)
            libraryResult = MOSQ_ERR_SUCCESS;
        EXPECT_EQ(CheckPublish(c.Topic.c_str(), c.PayloadLen), libraryResult) << c.Topic.substr(0, 20) << " " << c.PayloadLen;
        // Once a topic has passed, the payload alone decides, the same way.
        if (CheckPublish(c.Topic.c_str(), 0) == MOSQ_ERR_SUCCESS) {
            EXPECT_EQ(CheckPublishToCheckedTopic(c.Topic.c_str(), c.PayloadLen), libraryResult)
                << c.Topic.substr(0, 20) << " " << c.PayloadLen;
        }
    }
    // A long topic leaves less room for the payload.
    const std::string longTopic(65535, 'a');
    EXPECT_EQ(CheckPublishToCheckedTopic(longTopic.c_str(), 268435455 - 2 - 65535), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(CheckPublishToCheckedTopic(longTopic.c_str(), 268435455 - 2 - 65535 + 1), MOSQ_ERR_PAYLOAD_SIZE);
    EXPECT_EQ(CheckPublish(longTopic.c_str(), 268435455 - 2 - 65535 + 1), MOSQ_ERR_PAYLOAD_SIZE);
    // Read as the library reads it, up to the first NUL.
    EXPECT_EQ(Encoded(std::string("a\0b", 3), "", false), (Bytes{0x30, 0x03, 0x00, 0x01, 'a'}));
    mosquitto_destroy(library);
}

// Batches of QoS 0 messages of every size class, one retained, mixed with
// QoS 1: each arrives whole, once, in order within its QoS, and nothing
// stays counted as unsent.
TEST(PublishPacket, BatchesReachARealBrokerIntact)
{
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("batch/#", 1));
    TConnectedCount events;
    TMQTTClient client(events, "batch-publisher");
    client.Start();
    client.RequestConnect("127.0.0.1", server.Port());
    ASSERT_TRUE(WaitUntil([&] { return events.Accepted == 1; }, 10000));

    const size_t sizes[] = {0, 1, 120, 121, 122, 16370, 16380, 300000};
    std::vector<std::string> sent;
    for (int round = 0; round < 3; ++round)
        for (size_t size : sizes) {
            std::string payload(size, static_cast<char>('a' + round));
            if (!payload.empty())
                payload.back() = static_cast<char>('0' + sent.size() % 10);
            ASSERT_EQ(client.Publish(nullptr, "batch/zero", payload.data(), static_cast<int>(payload.size()), 0,
                                     false),
                      MOSQ_ERR_SUCCESS);
            sent.push_back(payload);
        }
    ASSERT_EQ(client.Publish(nullptr, "batch/one", "q1", 2, 1, false), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(client.Publish(nullptr, "batch/kept", "last", 4, 0, true), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(client.Publish(nullptr, "batch/+", "x", 1, 0, false), MOSQ_ERR_INVAL);

    ASSERT_TRUE(watcher.WaitMessages("batch/zero", sent.size(), 20000));
    ASSERT_TRUE(watcher.WaitMessages("batch/one", 1, 10000));
    ASSERT_TRUE(watcher.WaitMessages("batch/kept", 1, 10000));
    std::vector<std::string> zero;
    for (const auto& message : watcher.Messages()) {
        if (message.Topic == "batch/zero")
            zero.push_back(message.Payload);
        if (message.Topic == "batch/one") {
            EXPECT_EQ(message.Payload, "q1");
        }
    }
    EXPECT_EQ(zero, sent);
    EXPECT_TRUE(WaitUntil([&] { return client.PendingMessages() == 0; }, 10000));

    // A late subscriber gets the retained one.
    TMqttTestClient late;
    ASSERT_TRUE(late.Connect(server.Port()));
    ASSERT_TRUE(late.Subscribe("batch/kept", 0));
    ASSERT_TRUE(late.WaitMessages("batch/kept", 1, 10000));
    EXPECT_EQ(late.LastPayload("batch/kept"), "last");
    EXPECT_TRUE(late.Messages().front().Retain);
    EXPECT_EQ(events.Lost, 0);
    client.Stop();
}

// Every acknowledged or written message stops counting as pending: after a
// burst of both kinds the count is back to none. (A message is counted
// before the network thread can see it; counted after, an acknowledgement
// or a write that came first left it pending for good, now and then on a
// busy machine.)
TEST(PublishPacket, TheCountOfPendingMessagesComesBackToNoneAfterABurst)
{
    TMosquittoBroker server;
    TConnectedCount events;
    TMQTTClient client(events, "burst-publisher");
    client.Start();
    client.RequestConnect("127.0.0.1", server.Port());
    ASSERT_TRUE(WaitUntil([&] { return events.Accepted == 1; }, 10000));
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(client.Publish(nullptr, "burst/t", "x", 1, i % 2, false), MOSQ_ERR_SUCCESS) << i;
    EXPECT_TRUE(WaitUntil([&] { return client.PendingMessages() == 0; }, 30000)) << client.PendingMessages();
    EXPECT_EQ(events.Lost, 0);
    client.Stop();
}

// A stop right after publishing: what was taken before the stop leaves
// ahead of DISCONNECT, and the stop stays short.
TEST(PublishPacket, MessagesPublishedBeforeAStopLeaveBeforeTheDisconnect)
{
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("stop/#", 0));
    TConnectedCount events;
    TMQTTClient client(events, "stop-publisher");
    client.Start();
    client.RequestConnect("127.0.0.1", server.Port());
    ASSERT_TRUE(WaitUntil([&] { return events.Accepted == 1; }, 10000));
    constexpr int kMessages = 2000;
    for (int i = 1; i <= kMessages; ++i) {
        const std::string text = std::to_string(i);
        ASSERT_EQ(client.Publish(nullptr, "stop/x", text.data(), static_cast<int>(text.size()), 0, false),
                  MOSQ_ERR_SUCCESS);
    }
    const auto started = std::chrono::steady_clock::now();
    client.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    ASSERT_TRUE(watcher.WaitMessages("stop/x", kMessages, 10000));
    EXPECT_EQ(watcher.LastPayload("stop/x"), std::to_string(kMessages));
    EXPECT_TRUE(WaitUntil([&] { return server.LogCount("Received DISCONNECT from stop-publisher") == 1; }, 5000));
}

// A connection lost in the middle of a flood: what was left unsent belongs
// to the old connection. The new one starts on a packet boundary (the
// broker drops a client that sends garbage) and its messages arrive.
TEST(PublishPacket, ALostConnectionLeavesNoHalfPacketForTheNextOne)
{
    TMosquittoBroker server;
    TConnectedCount events;
    TMQTTClient client(events, "flood-publisher");
    client.Start();
    client.RequestConnect("127.0.0.1", server.Port());
    ASSERT_TRUE(WaitUntil([&] { return events.Accepted == 1; }, 10000));

    const std::string payload(1000, 'f');
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding) {
            if (client.Publish(nullptr, "flood/x", payload.data(), static_cast<int>(payload.size()), 0, false) != 0)
                std::this_thread::yield();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return client.PendingMessages() > 100; }, 10000));
    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return events.Lost >= 1; }, 10000));
    flooding = false;
    flood.join();

    server.Restart();
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("after/#", 0));
    ASSERT_TRUE(WaitUntil(
        [&] {
            client.RequestReconnect();
            return WaitUntil([&] { return events.Accepted >= 2; }, 1000);
        },
        15000));
    EXPECT_EQ(client.PendingMessages(), 0);
    for (int i = 0; i < 50; ++i) {
        const std::string text = "after " + std::to_string(i);
        ASSERT_EQ(client.Publish(nullptr, "after/x", text.data(), static_cast<int>(text.size()), 0, false),
                  MOSQ_ERR_SUCCESS);
    }
    ASSERT_TRUE(watcher.WaitMessages("after/x", 50, 10000));
    EXPECT_EQ(watcher.LastPayload("after/x"), "after 49");
    client.Stop();
}

} // namespace quarn
