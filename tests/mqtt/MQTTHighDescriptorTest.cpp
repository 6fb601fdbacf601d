// A broker connection whose socket gets a descriptor above 1023 (a server
// with a thousand channels), where select cannot wait: it connects,
// subscribes, publishes and receives like any other, a silent broker is
// given up with its reason, and a wait that fails is logged once.
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "mqtt/MQTTBroker.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/OpenFilesLimit.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/support/HeldDescriptors.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/ThreadWakeUps.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace quarn {

namespace {

using test::LocalBroker;
using test::LoopUntil;
using test::TBrokerLog;
using test::THeldDescriptors;
using test::TMosquittoBroker;
using test::TMqttTestClient;

constexpr int kHeld = 1100;

// What a client reported, as text, in order.
class TClientEvents : public IMQTTClientEvents {
public:
    void ClientConnectCalled(bool, int result) override { Add("called " + std::to_string(result)); }
    void ClientConnected(int code) override { Add("connected " + std::to_string(code)); }
    void ClientDisconnected(int code) override { Add("disconnected " + std::to_string(code)); }
    void ClientMessage(int, const char*, const void*, int, int, bool) override { Add("message"); }
    void ClientClosing() override { Add("closing"); }
    void ClientWaitFailed(int error) override { Add("wait failed " + std::to_string(error)); }

    std::vector<std::string> Items() const
    {
        std::lock_guard guard(FLock);
        return FItems;
    }
    size_t Count(const std::string& item) const
    {
        const std::vector<std::string> items = Items();
        return static_cast<size_t>(std::count(items.begin(), items.end(), item));
    }

private:
    void Add(std::string item)
    {
        std::lock_guard guard(FLock);
        FItems.push_back(std::move(item));
    }
    mutable std::mutex FLock;
    std::vector<std::string> FItems;
};

} // namespace

TEST(MQTTHighDescriptor, ABrokerConnectionAboveDescriptor1023WorksBothWays)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/out", 0));
    RaiseOpenFilesLimit();
    THeldDescriptors held(kHeld, false);
    ASSERT_EQ(held.Count(), kHeld) << "the hard limit of open files is too low for this test";
    ASSERT_GT(THeldDescriptors::Next(), 1023);

    auto broker = LocalBroker(server.Port());
    TSimpleTag in;
    broker->AddTopicSubscriber("plant/in", &in, 1);
    std::vector<std::string> received;
    std::mutex receivedLock;
    broker->SetMessagesHandler([&](TMQTTBroker&, TMQTTMessage& message) {
        std::lock_guard guard(receivedLock);
        received.emplace_back(message.Msg().payload.begin(), message.Msg().payload.end());
    });
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); })) << server.LogText();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return server.LogCount("Sending SUBACK to " + broker->ID()) >= 1; }));

    TSimpleTag out;
    out.SetvType(VT_I4);
    out.SetValue(Variant(258));
    out.SetQuality(OPC_QUALITY_GOOD);
    out.SetMQTTTopic("plant/out");
    out.SetMQTTDataType(VT_I4);
    publisher.Publish(*broker, out);
    ASSERT_TRUE(watcher.WaitMessages("plant/out", 1));
    EXPECT_EQ(watcher.Messages().front().Payload, std::string("\x02\x01\0\0", 4));

    ASSERT_TRUE(watcher.Publish("plant/in", "hello", 1));
    ASSERT_TRUE(LoopUntil(*broker, [&] {
        std::lock_guard guard(receivedLock);
        return !received.empty();
    }));
    EXPECT_EQ(received.front(), "hello");

    const long long elapsed = test::ElapsedMs([&] { broker->Stop(); });
    EXPECT_LT(elapsed, 1000);
    EXPECT_TRUE(test::WaitUntil(
        [&] { return server.LogCount("Received DISCONNECT from " + broker->ID()) == 1; }, 5000));
}

// A broker that takes the TCP connection and never answers CONNECT: the
// CONNECT goes out, and after the keep-alive the connection is given up
// once, with the keep-alive as the reason (the broker then logs
// "Отключение от брокера (reason is Keepalive timeout)" and reconnects after
// its period).
TEST(MQTTHighDescriptor, ABrokerThatNeverAnswersConnectIsGivenUpAfterTheKeepAlive)
{
    InitMQTTLibrary();
    test::TTcpDevicePeer silent(false, [](test::TTcpDevicePeer&, const test::TBytes&) {});
    RaiseOpenFilesLimit();
    THeldDescriptors held(kHeld, false);
    ASSERT_EQ(held.Count(), kHeld);
    TClientEvents events;
    constexpr int kKeepAlive = 5; // s, the least the library takes
    TMQTTClient client(events, "quarn-silent-" + std::to_string(getpid()), kKeepAlive);
    client.Start();
    client.RequestConnect("127.0.0.1", silent.Port());
    ASSERT_TRUE(test::WaitUntil([&] { return silent.BytesSeen() > 0; }, 3000)) << "CONNECT never left";
    ASSERT_TRUE(test::WaitUntil([&] { return events.Items().size() >= 2; }, (kKeepAlive + 4) * 1000));
    const std::string keepAlive = "disconnected " + std::to_string(MOSQ_ERR_KEEPALIVE);
    EXPECT_EQ(events.Items(), (std::vector<std::string>{"called 0", keepAlive}));
    EXPECT_EQ(MQTTErrorText(MOSQ_ERR_KEEPALIVE), "Keepalive timeout");
    EXPECT_LT(test::ElapsedMs([&] { client.Stop(); }), 1000);
    EXPECT_EQ(events.Count(keepAlive), 1u);
}

// An idle accepted connection: the client sleeps until the keep-alive is
// due, pings then, reads the answer and sleeps until the next one; the
// broker never drops it, and in between the client's thread hardly wakes.
TEST(MQTTHighDescriptor, AnIdleConnectionSleepsUntilItsPingIsDue)
{
    InitMQTTLibrary();
    TMosquittoBroker server;
    TClientEvents events;
    constexpr int kKeepAlive = 5; // s, the least the library takes
    const std::string id = "quarn-idle-" + std::to_string(getpid());
    TMQTTClient client(events, id, kKeepAlive);
    client.Start();
    client.RequestConnect("127.0.0.1", server.Port());
    ASSERT_TRUE(test::WaitUntil([&] { return events.Count("connected 0") == 1; }, 5000)) << server.LogText();
    const std::string ping = "Received PINGREQ from " + id;
    ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount(ping) >= 1; }, (kKeepAlive + 4) * 1000))
        << server.LogText();
    const long long from = test::ThreadWakeUps("MQTT client");
    ASSERT_GE(from, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount(ping) >= 2; }, (kKeepAlive + 4) * 1000))
        << server.LogText();
    // A wait of one short step would wake it about a hundred times here.
    EXPECT_LT(test::ThreadWakeUps("MQTT client") - from, 20);
    EXPECT_EQ(events.Items(), (std::vector<std::string>{"called 0", "connected 0"}));
    EXPECT_LT(test::ElapsedMs([&] { client.Stop(); }), 1000);
}

// Holds the soft limit of open files at one, below the two descriptors the
// client's wait watches, so that the next wait fails; restored at the end.
class TSqueezedOpenFiles {
public:
    TSqueezedOpenFiles()
    {
        FOk = getrlimit(RLIMIT_NOFILE, &FSaved) == 0;
        rlimit one = FSaved;
        one.rlim_cur = 1;
        FOk = FOk && setrlimit(RLIMIT_NOFILE, &one) == 0;
    }
    ~TSqueezedOpenFiles()
    {
        if (FOk)
            setrlimit(RLIMIT_NOFILE, &FSaved);
    }
    bool Ok() const { return FOk; }

private:
    rlimit FSaved{};
    bool FOk = false;
};

// The wait on the socket failing (here: poll refused while the soft limit
// of open files is below the two descriptors it waits on) is reported once,
// however many steps fail, and again only after a wait has succeeded. A
// message published wakes the client from its wait; one published after the
// limit came back reaches the watcher only through a wait that succeeded.
TEST(MQTTHighDescriptor, AFailingWaitIsReportedOnceUntilAWaitSucceeds)
{
    InitMQTTLibrary();
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/nudge", 0));
    TClientEvents events;
    TMQTTClient client(events, "quarn-wait-" + std::to_string(getpid()));
    client.Start();
    client.RequestConnect("127.0.0.1", server.Port());
    ASSERT_TRUE(test::WaitUntil([&] { return events.Count("connected 0") == 1; }, 5000)) << server.LogText();

    const std::string failed = "wait failed " + std::to_string(EINVAL);
    for (size_t round = 1; round <= 2; ++round) {
        {
            TSqueezedOpenFiles squeezed;
            ASSERT_TRUE(squeezed.Ok());
            ASSERT_EQ(client.Publish(nullptr, "plant/nudge", "x", 1, 0, false), MOSQ_ERR_SUCCESS);
            EXPECT_TRUE(test::WaitUntil([&] { return events.Count(failed) >= round; }, 5000))
                << ::testing::PrintToString(events.Items());
            // The steps that keep failing meanwhile report nothing more.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * TMQTTClient::kLoopStep));
        }
        EXPECT_EQ(events.Count(failed), round);
        // Written only after a wait that succeeded.
        ASSERT_EQ(client.Publish(nullptr, "plant/nudge", "ok", 2, 0, false), MOSQ_ERR_SUCCESS);
        ASSERT_TRUE(watcher.WaitMessages("plant/nudge", 2 * round)) << "no wait succeeded after the limit came back";
    }
    EXPECT_LT(test::ElapsedMs([&] { client.Stop(); }), 1000);
}

// The broker's own line for it.
TEST(MQTTHighDescriptor, TheBrokerLogsAFailingWaitWithTheSystemsText)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    auto broker = LocalBroker(server.Port());
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
    TSimpleTag out;
    out.SetvType(VT_I4);
    out.SetValue(Variant(7));
    out.SetQuality(OPC_QUALITY_GOOD);
    out.SetMQTTTopic("plant/out");
    const std::string line = "Соединение с брокером не может продолжаться: \"Invalid argument\"";
    {
        TSqueezedOpenFiles squeezed;
        ASSERT_TRUE(squeezed.Ok());
        // The publish wakes the client, and its next wait fails.
        publisher.Publish(*broker, out);
        EXPECT_TRUE(LoopUntil(*broker, [&] { return log.Count(line) >= 1; }));
    }
    broker->Stop();
    EXPECT_EQ(log.Count(line), 1u) << ::testing::PrintToString(log.Texts());
}

} // namespace quarn
