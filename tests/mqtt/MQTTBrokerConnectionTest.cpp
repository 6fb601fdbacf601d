/*
 * Drives a TMQTTBroker against a mosquitto server and checks connecting, subscribing, receiving,
 * publishing, reconnecting and stopping. Two threads meet here: the network thread connects and
 * queues what arrives, while the test's thread runs the passes (Loop, LoopUntil, LoopFor) that
 * start attempts and hand queued messages to the handler. A wait through test::WaitUntil runs no
 * pass, which lets a test look at the queue before it is emptied. The outcome is read from three
 * sides: the broker's own log and state, mosquitto's log, and separate clients that send or watch.
 * The handler is set before Start and the log attached right after it, in time for the first
 * attempt.
 */
#include "engine/MQTTBrokerLink.h"
#include "engine/SimpleTag.h"
#include "engine/TagQuality.h"
#include "mqtt/MQTTBroker.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/Clock.h"
#include "platform/HostLookup.h"
#include "platform/Network.h"
#include "platform/TextEncoding.h"
#include "tests/mqtt/MQTTBrokerTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/NetPeers.h"
#include "tests/support/TcpForwarder.h"
#include "tests/support/ThreadWakeUps.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <thread>

namespace quarn {

using test::LocalBroker;
using test::LoopFor;
using test::LoopUntil;
using test::TBrokerLog;
using test::TMosquittoBroker;
using test::TMqttTestClient;

namespace {

// Lines are counted by a part of their text, with case kept. "Подключение" with its capital is not
// found inside "Переподключение" or "Успешное подключение", so a count of first attempts takes in
// neither the later attempts nor the successes.
constexpr const char* kAttempt = "Подключение к брокеру";
constexpr const char* kReattempt = "Переподключение к брокеру";
constexpr const char* kSuccess = "Успешное подключение к брокеру";
// Cut off before the reason, so that it fits whichever reason code follows.
constexpr const char* kLost = "Отключение от брокера (reason is ";

// What a broker's message handler was given, as "topic=payload@qos".
class TReceived {
public:
    void Attach(TMQTTBroker& broker)
    {
        // The handler keeps a pointer to this object, so the object must live until the broker
        // runs no more passes.
        broker.SetMessagesHandler([this](TMQTTBroker&, TMQTTMessage& message) {
            const TMosquittoMessage& m = message.Msg();
            std::lock_guard guard(FLock);
            // The payload is copied by its range and not as a C string, so zero bytes inside it
            // are kept. A message "one" on plant/q1/a that came with QoS 1 is kept as
            // "plant/q1/a=one@1".
            FItems.push_back(m.topic + "=" + std::string(m.payload.begin(), m.payload.end()) + "@" +
                             std::to_string(m.qos));
        });
    }
    std::vector<std::string> Items() const
    {
        // Hands out a copy made under the lock, so a caller can sort or walk it while messages
        // still come in.
        std::lock_guard guard(FLock);
        return FItems;
    }
    size_t Count() const { return Items().size(); }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FItems;
};

// Messages the network thread has queued and no pass has taken yet. The cast lets tests compare
// with plain int literals.
int QueuedCount(TMQTTBroker& broker) { return static_cast<int>(broker.ReceivedMessages().Count()); }

// True when another thread can use the broker's queue within a second.
bool QueueLockIsFree(TMQTTBroker& broker)
{
    // The count itself does not matter, since the comparison holds for whatever number comes back;
    // what is tested is that the call returns. It runs on another thread because the calling one
    // may be the very thread that left the lock held.
    auto taken = std::async(std::launch::async, [&broker] { return QueuedCount(broker) >= 0; });
    return taken.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

// Waits (running passes) until mosquitto has acknowledged Count subscriptions of the client.
bool WaitSubscribed(TMQTTBroker& broker, const TMosquittoBroker& server, size_t count = 1)
{
    // Looks for the client's own ID, so subscriptions of the watching clients are not counted. The
    // broker sends one SUBSCRIBE per QoS in use, so Count is the number of different QoS values
    // among the topics, not the number of topics.
    return LoopUntil(broker, [&] { return server.LogCount("Sending SUBACK to " + broker.ID()) >= count; });
}

// A broker on Server whose tags subscribe Topics with QoS 1, what it hands
// over and logs recorded; connected and subscribed once Ready holds.
struct TListeningBroker {
    TListeningBroker(const TMosquittoBroker& server, const std::vector<std::string>& topics)
        : Broker(LocalBroker(server.Port())), Tags(topics.size())
    {
        // Tags got its full size in the initializer list and must not grow afterwards: the broker
        // is given the addresses of its elements.
        for (size_t i = 0; i < topics.size(); ++i)
            Broker->AddTopicSubscriber(topics[i], &Tags[i], 1);
        Received.Attach(*Broker);
        Broker->Start();
        Log.Attach(*Broker);
    }
    // Stops before the members go. Received and Log are declared after Broker and so are destroyed
    // before it, and a pass or a log line after that would reach dead objects.
    ~TListeningBroker() { Broker->Stop(); }
    bool Ready(const TMosquittoBroker& server)
    {
        // Being connected is not enough: a message sent before the SUBACK could miss the
        // subscription and would not be delivered later.
        return LoopUntil(*Broker, [&] { return Broker->Connected(); }) && WaitSubscribed(*Broker, server);
    }

    std::unique_ptr<TMQTTBroker> Broker;
    std::vector<TSimpleTag> Tags;
    TReceived Received;
    TBrokerLog Log;
};

// Sets a name resolver for the lifetime of the object.
class ScopedResolver {
public:
    // The resolver is one setting for the whole process, so the destructor clears it and the next
    // test does not inherit it. Declare this object before the broker, so that it outlives it.
    explicit ScopedResolver(THostResolver resolver) { SetHostResolver(std::move(resolver)); }
    ~ScopedResolver() { SetHostResolver(nullptr); }
};

// Counts both wordings, because a retry is logged as a first connect or as a reconnect depending
// on how the attempt before it ended.
int Attempts(const TBrokerLog& log) { return static_cast<int>(log.Count(kAttempt) + log.Count(kReattempt)); }

// A Good 32-bit integer tag that publishes to Topic (none: set it later).
void MakePublishingInt32(TSimpleTag& tag, const std::string& topic = {})
{
    // The tag's own type and its MQTT type are the same, so a payload is the four bytes of the
    // value. Tests below compare those bytes directly with an int in memory.
    tag.SetvType(VT_I4);
    tag.SetQuality(OPC_QUALITY_GOOD);
    if (!topic.empty())
        tag.SetMQTTTopic(topic);
    tag.SetMQTTDataType(VT_I4);
}

} // namespace

// Follows one connection from the first attempt to the goodbye and compares what the broker logged
// with what mosquitto saw on the wire.
TEST(MQTTBrokerConnection, ConnectsAndSubscribesEveryTopicOncePerQos)
{
    TMosquittoBroker server;
    auto broker = LocalBroker(server.Port());
    TSimpleTag a, b, c, wild;
    // The QoS 2 topic is added between QoS 1 topics on purpose: the requests must be grouped by
    // QoS, not sent in the order the topics were added.
    broker->AddTopicSubscriber("plant/q1/a", &a, 1);
    broker->AddTopicSubscriber("plant/q2", &b, 2);
    broker->AddTopicSubscriber("plant/q1/b", &c, 1);
    broker->AddTopicSubscriber("plant/+/wild", &wild, 1);
    TReceived received;
    received.Attach(*broker);
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);

    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); })) << server.LogText();
    // Two SUBACKs for four topics: three topics share the QoS 1 request and one goes with QoS 2.
    ASSERT_TRUE(WaitSubscribed(*broker, server, 2));
    // MQTT 3.1.1 (p2), clean session, keep-alive 30 s; one SUBSCRIBE per QoS
    // present (none for QoS 0), QoS 1 first.
    const std::string serverLog = server.LogText();
    EXPECT_NE(serverLog.find("as " + broker->ID() + " (p2, c1, k30)"), std::string::npos) << serverLog;
    EXPECT_EQ(server.LogCount("Received SUBSCRIBE from " + broker->ID()), 2u);
    const size_t q1 = serverLog.find("\tplant/q1/a (QoS 1)");
    const size_t q1b = serverLog.find("\tplant/q1/b (QoS 1)");
    const size_t q2 = serverLog.find("\tplant/q2 (QoS 2)");
    ASSERT_NE(q1, std::string::npos);
    ASSERT_NE(q1b, std::string::npos);
    ASSERT_NE(q2, std::string::npos);
    EXPECT_LT(q1, q2);
    EXPECT_LT(q1b, q2);

    // Every message arrives with the QoS its topic was subscribed with; a
    // wildcard filter is subscribed as written.
    TMqttTestClient sender;
    // Everything is sent with QoS 2 and a delivery uses the lower of the sender's and the
    // subscription's QoS, so "one" arrives with 1 and "two" with 2. Nobody subscribed plant/other.
    ASSERT_TRUE(sender.Connect(server.Port()));
    ASSERT_TRUE(sender.Publish("plant/q1/a", "one", 2));
    ASSERT_TRUE(sender.Publish("plant/q2", "two", 2));
    ASSERT_TRUE(sender.Publish("plant/x/wild", "three", 2));
    ASSERT_TRUE(sender.Publish("plant/other", "none", 2));
    ASSERT_TRUE(LoopUntil(*broker, [&] { return received.Count() >= 3; }));
    // Three messages are already there. These further passes give a wrongly delivered fourth one,
    // such as plant/other, time to show up.
    LoopFor(*broker, 100);
    // QoS 2 takes more round trips: arrival order across QoS is not fixed.
    std::vector<std::string> items = received.Items();
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"plant/q1/a=one@1", "plant/q2=two@2", "plant/x/wild=three@1"}));

    const std::vector<std::string> texts = log.Texts();
    // At least the attempt, the success and the three received messages.
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], kAttempt);
    EXPECT_EQ(texts[1], kSuccess);
    EXPECT_TRUE(log.Has("Получение данных от брокера, топик: \"plant/q1/a\", кол-во байт: 3"));
    EXPECT_TRUE(log.Has("Получение данных от брокера, топик: \"plant/x/wild\", кол-во байт: 5"));
    for (const TBrokerLog::TLine& line : log.Lines()) {
        EXPECT_EQ(line.Code, 4u);
        EXPECT_EQ(line.Source, "Тест");
    }
    EXPECT_EQ(log.FullLines()[0], "Тест (127.0.0.1) - Подключение к брокеру");

    broker->Stop();
    EXPECT_TRUE(log.Has("Отключение от брокера"));
    // The broker logs what it got a little later.
    EXPECT_TRUE(test::WaitUntil(
        [&] { return server.LogCount("Received DISCONNECT from " + broker->ID()) == 1; }, 5000));
    // The unsubscription is sent ahead of the DISCONNECT on the same connection, so once the
    // server has logged the latter this count is final. One request covers the topics of both QoS
    // values.
    EXPECT_EQ(server.LogCount("Received UNSUBSCRIBE from " + broker->ID()), 1u);
    EXPECT_EQ(broker->BuffLogSource(), nullptr);
    EXPECT_FALSE(broker->Connected());
}

// Puts refused filters between two good ones of the same QoS. They would share one SUBSCRIBE, so a
// single bad filter left in it could cost the good ones their subscription.
TEST(MQTTBrokerConnection, InvalidFiltersAreLoggedAndTheOthersOfTheirQosStillSubscribed)
{
    TMosquittoBroker server;
    auto broker = LocalBroker(server.Port());
    TSimpleTag tag;
    // Among them are a "#" that is not the last level, a "+" that does not fill its level, and
    // bytes that are not UTF-8.
    const std::string invalid[] = {"bad/#/x", "", "bad+", std::string("bad/\xff\xfe")};
    broker->AddTopicSubscriber("ok/1", &tag, 0);
    for (const std::string& topic : invalid)
        broker->AddTopicSubscriber(topic, &tag, 0);
    broker->AddTopicSubscriber("ok/2", &tag, 0);
    TReceived received;
    received.Attach(*broker);
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);

    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
    ASSERT_TRUE(WaitSubscribed(*broker, server));
    for (const std::string& topic : invalid) {
        // The expected text is built from the client's own check of the filter, so the test does
        // not fix error numbers. The code must not be 0, or the filter would be a valid one and
        // prove nothing.
        const int code = TMQTTClient::CheckSubscription(topic);
        EXPECT_NE(code, 0) << topic;
        EXPECT_TRUE(log.Has("Ошибка при подключении подписки топика \"" + topic + "\": \"" + MQTTErrorText(code) +
                            "\""))
            << topic;
    }
    // This line would mean that the request for the whole list failed, that is, that a bad filter
    // had not been taken out beforehand.
    EXPECT_FALSE(log.Has("Ошибка при подключении подписки списка топиков"));

    TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    ASSERT_TRUE(sender.Publish("ok/1", "1", 1));
    ASSERT_TRUE(sender.Publish("ok/2", "2", 1));
    ASSERT_TRUE(LoopUntil(*broker, [&] { return received.Count() >= 2; }));
    broker->Stop();
}

TEST(MQTTBrokerConnection, AMessageWithoutPayloadIsOnlyLogged)
{
    TMosquittoBroker server;
    TListeningBroker listening(server, {"plant/r"});
    ASSERT_TRUE(listening.Ready(server));

    TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    ASSERT_TRUE(sender.Publish("plant/r", "", 1));
    // Works as a marker: it follows the empty message on the same topic, so once it has been
    // handed over the empty one has been dealt with as well.
    ASSERT_TRUE(sender.Publish("plant/r", "x", 1));
    ASSERT_TRUE(LoopUntil(*listening.Broker, [&] { return listening.Received.Count() >= 1; }));
    EXPECT_EQ(listening.Received.Items(), (std::vector<std::string>{"plant/r=x@1"}));
    EXPECT_TRUE(listening.Log.Has("Получение данных от брокера, топик: \"plant/r\", кол-во байт: 0"));
}

// Tries several wrong logins on a server that knows one user, then the right one. The last part
// shows that the refusals came from the credentials and not from the setup.
TEST(MQTTBrokerConnection, ARefusedConnectionStaysDisconnectedAndNeverSubscribes)
{
    const std::string password = "Pa55-word-9";
    TMosquittoBroker server({{"alice", password}});
    struct Case {
        std::string User;
        std::string Password;
    };
    const Case refused[] = {{"alice", "wrong-one"}, {"", ""}, {"bob", password}, {"alice", ""}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.User + "/" + c.Password);
        // A short reconnect period, so that the second refusal the test waits for comes soon.
        auto broker = LocalBroker(server.Port(), 150);
        TSimpleTag tag;
        broker->AddTopicSubscriber("plant/t", &tag, 0);
        broker->SetUser(c.User);
        broker->SetPassword(c.Password);
        TBrokerLog log;
        broker->Start();
        log.Attach(*broker);

        bool everConnected = false;
        // Return code 5 of a CONNACK in MQTT 3.1.1 means not authorized.
        const std::string refusal = "Брокер отклонил подключение: \"" + MQTTConnackText(5) + "\"";
        ASSERT_TRUE(LoopUntil(*broker, [&] {
            // Looked at again each time the condition is tried, so a connection that came up for a
            // moment between two refusals is noticed as well.
            everConnected = everConnected || broker->Connected();
            return log.Count(refusal) >= 2;
        })) << server.LogText();
        EXPECT_FALSE(everConnected);
        EXPECT_FALSE(log.Has(kSuccess));
        EXPECT_GE(log.Count(kReattempt), 1u) << "a refused broker is tried again after the period";
        EXPECT_EQ(server.LogCount("Received SUBSCRIBE from " + broker->ID()), 0u);
        broker->Stop();
        // Neither the right password nor the one that was tried may appear in a log line, whatever
        // the outcome of the login.
        for (const std::string& line : log.FullLines())
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        // An empty text is found in every string, so the search would fail for such a case without
        // meaning anything.
        if (!c.Password.empty()) {
            for (const std::string& line : log.FullLines())
                EXPECT_EQ(line.find(c.Password), std::string::npos) << line;
        }
    }

    auto broker = LocalBroker(server.Port());
    broker->SetUser("alice");
    broker->SetPassword(password);
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); })) << server.LogText();
    broker->Stop();
    for (const std::string& line : log.FullLines())
        EXPECT_EQ(line.find(password), std::string::npos) << line;
}

// Runs on a clock that moves only by Advance, so the reconnect period can be checked to the
// millisecond without waiting for it.
TEST(MQTTBrokerConnection, AttemptsOnAnUnreachablePortFollowTheReconnectPeriod)
{
    ManualClock clock;
    ScopedProcessClock scoped(clock);
    // A port that was free a moment ago, so nothing is expected to listen on it.
    auto broker = LocalBroker(test::FreeTcpPort(), 10000);
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);

    // The first attempt comes at once and fails, by the call or by the lost connection.
    ASSERT_TRUE(LoopUntil(*broker, [&] {
        return broker->State() == mqttNoneState || broker->State() == mqttDisconnected;
    }));
    EXPECT_EQ(log.Texts()[0], kAttempt);
    EXPECT_TRUE(log.Has("Ошибка при подключении к брокеру: \"") || log.Has(kLost)) << log.Texts().back();
    // The period is counted from the failure, and the manual clock has not moved since the start.
    EXPECT_EQ(broker->ReconnectTime(), clock.TickCount64());

    LoopFor(*broker, 200);
    EXPECT_EQ(Attempts(log), 1) << "the clock stood still";
    // One millisecond short of the 10000 of the period: passes run, but no attempt may come. The
    // single millisecond added further down completes it and brings the second attempt.
    clock.Advance(9999);
    LoopFor(*broker, 100);
    EXPECT_EQ(Attempts(log), 1);
    clock.Advance(1);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return Attempts(log) == 2; }));
    // The second failure starts a new period, so with the clock standing still again there is no
    // third attempt.
    LoopFor(*broker, 200);
    EXPECT_EQ(Attempts(log), 2);
    EXPECT_FALSE(log.Has(kSuccess));
    broker->Stop();
}

TEST(MQTTBrokerConnection, AnUnresolvableHostIsLoggedAndTriedAgainAsAFirstConnect)
{
    // Atomic, because a lookup need not run on the thread that reads the count.
    std::atomic<int> lookups{0};
    ScopedResolver resolver([&lookups](const std::string&, bool, std::string& errorText) {
        ++lookups;
        errorText = "Name or service not known";
        // An empty address together with an error text reports a failed lookup.
        return std::string();
    });
    ManualClock clock;
    ScopedProcessClock scoped(clock);
    auto broker = LocalBroker(1883, 5000);
    broker->SetHost("no-such-host.invalid");
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);

    const std::string error = "Ошибка при подключении к брокеру: \"Name or service not known\"";
    ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Has(error); }));
    // The state falls back to the one from before the first connect, not to "disconnected". That
    // is why the retry is logged with the wording of a first attempt and the reconnect count stays
    // 0.
    EXPECT_EQ(broker->State(), mqttNoneState);
    EXPECT_EQ(lookups.load(), 2) << "IPv4, then IPv6";
    clock.Advance(5000);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Count(error) == 2; }));
    EXPECT_EQ(log.Count(kAttempt), 2u);
    EXPECT_EQ(log.Count(kReattempt), 0u);
    broker->Stop();
}

// Brings a fresh broker into each of four states and measures how long Stop takes there. The
// states that wait on something outside (a silent peer, a slow name server) are those where a
// careless join would hang.
TEST(MQTTBrokerConnection, StopIsBoundedInEveryState)
{
    TMosquittoBroker server;
    // Takes the connection and the bytes but never answers, so the client stays waiting for its
    // CONNACK.
    test::TTcpDevicePeer silent(false, [](test::TTcpDevicePeer&, const test::TBytes&) {});
    // A name server that does not answer for a long time.
    ScopedResolver slowResolver([](const std::string& host, bool ipv6, std::string& errorText) {
        // Three seconds is well over the one second a stop may take, so the case passes only if
        // Stop does not wait for the lookup to end. Other names are resolved as usual.
        if (host == "slow.example")
            std::this_thread::sleep_for(std::chrono::seconds(3));
        return ResolveHostAddress(host, ipv6, errorText);
    });

    struct Case {
        const char* Name;
        std::string Host;
        uint16_t Port;
        std::function<bool(TMQTTBroker&)> Reached;
    };
    const Case cases[] = {
        {"connected", "127.0.0.1", server.Port(), [](TMQTTBroker& b) { return b.Connected(); }},
        {"waiting for the broker's answer", "127.0.0.1", silent.Port(),
         [&silent](TMQTTBroker& b) { return b.State() == mqttConnecting && silent.BytesSeen() > 0; }},
        {"looking up the name", "slow.example", server.Port(),
         [](TMQTTBroker& b) { return b.State() == mqttConnecting; }},
        {"broker unreachable", "127.0.0.1", test::FreeTcpPort(),
         [](TMQTTBroker& b) { return b.State() == mqttDisconnected || b.State() == mqttNoneState; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // With a period of a minute, no new attempt changes the state between reaching it and the
        // stop.
        auto broker = LocalBroker(c.Port, 60000);
        broker->SetHost(c.Host);
        broker->Start();
        ASSERT_TRUE(LoopUntil(*broker, [&] { return c.Reached(*broker); }));
        const long long elapsed = test::ElapsedMs([&] { broker->Stop(); });
        EXPECT_LT(elapsed, 1000);
        EXPECT_TRUE(broker->State() == mqttDisconnecting || broker->State() == mqttDisconnected);
        EXPECT_TRUE(QueueLockIsFree(*broker));
        // Stopped means stopped: passes do nothing, a second stop too.
        broker->Loop();
        EXPECT_LT(test::ElapsedMs([&] { broker->Stop(); }), 50);
    }
}

// Stops the broker while its network thread is queueing messages, then checks that the queue can
// still be used and that the same object can connect once more.
TEST(MQTTBrokerConnection, AStopWhileMessagesFloodInLeavesNoLockHeldAndStartsAgain)
{
    TMosquittoBroker server;
    auto broker = LocalBroker(server.Port());
    TSimpleTag tag;
    broker->AddTopicSubscriber("flood", &tag, 0);
    TReceived received;
    received.Attach(*broker);
    broker->Start();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
    ASSERT_TRUE(WaitSubscribed(*broker, server));

    TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    std::atomic<bool> sending{true};
    // The flag ends the flood early; the limit of 20000 messages ends it in any event.
    std::thread flood([&] {
        for (int i = 0; sending && i < 20000; ++i)
            sender.Publish("flood", "0123456789", 0, false, 0);
    });
    ASSERT_TRUE(LoopUntil(*broker, [&] { return received.Count() > 50; }));
    // The network thread is busy queueing while the stop comes.
    const long long elapsed = test::ElapsedMs([&] { broker->Stop(); });
    sending = false;
    flood.join();
    EXPECT_LT(elapsed, 1000);
    EXPECT_TRUE(QueueLockIsFree(*broker));

    broker->Start();
    // Read before a pass has run, so a count above 0 could only be messages left from the stopped
    // connection.
    EXPECT_EQ(QueuedCount(*broker), 0) << "a new start begins with an empty queue";
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
    broker->Stop();
}

// The broker still sends at the stop (messages on a subscribed topic, the
// answer to the closing unsubscription): the DISCONNECT still reaches it.
// The library read after its DISCONNECT is queued closes without writing it,
// and a socket closed while the broker's packets come is reset, upon which
// mosquitto drops the connection without reading what it already had.
TEST(MQTTBrokerConnection, AStopSaysGoodbyeWhileTheBrokerStillSends)
{
    // Without a line per message: its log stays small while the flood runs.
    TMosquittoBroker server({}, false);
    TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    // Whether the server's packets cross with the closing is a matter of timing, so the stop is
    // repeated. The goodbye line is expected once per client ID, which requires a different ID in
    // each round.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto broker = LocalBroker(server.Port());
        TSimpleTag tag;
        broker->AddTopicSubscriber("flood", &tag, 0);
        TReceived received;
        received.Attach(*broker);
        broker->Start();
        ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

        std::atomic<bool> sending{true};
        std::thread flood([&] {
            while (sending)
                sender.Publish("flood", "0123456789", 0, false, 0);
        });
        // Subscribed, and the messages flow.
        const bool flowing = LoopUntil(*broker, [&] { return received.Count() > 50; });
        broker->Stop();
        sending = false;
        flood.join();
        // Checked only after the join. Leaving the test earlier would destroy a std::thread that
        // is still running, and that ends the process.
        ASSERT_TRUE(flowing);
        // Its line for a connection that ended with a DISCONNECT.
        const std::string goodbye = "Client " + broker->ID() + " disconnected.";
        ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount(goodbye) == 1; }, 5000))
            << "the broker logged: " << server.LogCount("closed its connection") << " closed, "
            << server.LogCount("disconnected: ") << " dropped";
    }
}

// Kills the server while messages wait in the queue, watches the retries while it is away, and
// checks that the new connection starts afresh, with subscriptions but without the old messages.
TEST(MQTTBrokerConnection, MessagesQueuedBeforeALostConnectionAreNeverAppliedAndTheBrokerComesBack)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    const int64_t period = 300;
    auto broker = LocalBroker(server.Port(), period);
    TSimpleTag subscriber, bound;
    broker->AddTopicSubscriber("plant/t", &subscriber, 1);
    broker->AddTag(&bound);
    // A made-up last published value. Connecting must set it back to null, so that no value counts
    // as already published on the new connection. The same is done with 7 before the reconnect.
    TMQTTPublisher::EditState(bound).Value = Variant(5);
    TReceived received;
    received.Attach(*broker);
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
    EXPECT_TRUE(TMQTTPublisher::State(bound).Value.IsNull()) << "a connection resets the last published values";
    ASSERT_TRUE(WaitSubscribed(*broker, server));

    // Messages arrive and are queued by the network thread between passes;
    // then the broker dies before the next pass: the loss empties the
    // queue, and nothing of it is applied.
    TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    for (const char* payload : {"1", "2", "3"})
        ASSERT_TRUE(sender.Publish("plant/t", payload, 1));
    // Waits without running passes. A pass would hand the three messages to the handler, and there
    // would be nothing left in the queue to lose.
    ASSERT_TRUE(test::WaitUntil([&] { return QueuedCount(*broker) == 3; }, 5000));
    server.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return log.Has(kLost); }, 5000));
    // No pass has run since the loss, so the queue was emptied by the loss itself and not by the
    // polling thread.
    EXPECT_EQ(QueuedCount(*broker), 0);

    broker->Loop();
    EXPECT_EQ(received.Count(), 0u);
    EXPECT_EQ(broker->State(), mqttDisconnected);

    // While the broker is away, attempts come no closer than the period.
    TMQTTPublisher::EditState(bound).Value = Variant(7);
    LoopFor(*broker, 1000);
    server.Restart();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); })) << server.LogText();
    EXPECT_TRUE(TMQTTPublisher::State(bound).Value.IsNull());
    const auto attempts = log.Times(kReattempt);
    ASSERT_GE(attempts.size(), 2u);
    // 1000 / 300 gives 3 in whole numbers, so at most 6 attempts: three for the second without a
    // server and some room for those around the restart.
    EXPECT_LE(attempts.size(), 1000 / period + 3);
    // Compares neighbouring attempts. Each gap must be at least 295 ms, the period of 300 less 5
    // ms for the rounding of the clocks.
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]).count(),
                  period - 5);
    EXPECT_EQ(log.Count(kSuccess), 2u);

    // The subscriptions come back with the connection.
    ASSERT_TRUE(WaitSubscribed(*broker, server));
    // The first sender lost its connection when the server was killed, so a new client sends the
    // message.
    TMqttTestClient again;
    ASSERT_TRUE(again.Connect(server.Port()));
    ASSERT_TRUE(again.Publish("plant/t", "4", 1));
    ASSERT_TRUE(LoopUntil(*broker, [&] { return received.Count() == 1; }));
    EXPECT_EQ(received.Items(), std::vector<std::string>{"plant/t=4@1"});
    EXPECT_LT(test::ElapsedMs([&] { broker->Stop(); }), 1000);
}

// A message above the bound is never queued and is logged once per topic
// and burst; a flood the polling thread has not taken yet keeps within the
// queue's bounds, the oldest going first, and the next pass says how many went.
TEST(MQTTBrokerConnection, WhatArrivesIsBoundedInSizeCountAndBytes)
{
    TMosquittoBroker server;
    TListeningBroker listening(server, {"plant/a", "plant/b"});
    ASSERT_TRUE(listening.Ready(server));
    TMQTTBroker* broker = listening.Broker.get();
    TReceived& received = listening.Received;
    TBrokerLog& log = listening.Log;

    TMqttTestClient sender;
    ASSERT_TRUE(sender.Connect(server.Port()));
    // One byte over the bound, and below it a message of exactly the bound, which must still pass.
    const std::string over(TMQTTBroker::kMaxMessageSize + 1, 'o');
    const std::string most(TMQTTBroker::kMaxMessageSize, 'm');
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.Publish("plant/a", over, 1, false, 20000));
    ASSERT_TRUE(sender.Publish("plant/b", over, 1, false, 20000));
    ASSERT_TRUE(sender.Publish("plant/a", most, 1, false, 20000));
    // Sent last, so when it is in the queue the four oversized ones before it have been handled. A
    // count of 1 then says that none of those was queued.
    ASSERT_TRUE(test::WaitUntil([&] { return QueuedCount(*broker) == 1; }, 20000));
    const std::string line = "Сообщение топика \"plant/a\" размером " + std::to_string(over.size()) +
                             " байт больше предела " + std::to_string(TMQTTBroker::kMaxMessageSize) +
                             " байт и отброшено";
    EXPECT_EQ(log.Count(line), 1u);
    EXPECT_EQ(log.Count("Сообщение топика \"plant/b\" размером"), 1u);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return received.Count() == 1; }));
    EXPECT_EQ(received.Items()[0].size(), std::string("plant/a=@1").size() + most.size());

    // More than the byte bound, with no pass between: the newest stay.
    const int flood = static_cast<int>(TMQTTReceivedQueue::kMaxBytes / most.size()) + 8;
    // The number takes the place of the first eight characters, so the payload stays within the
    // size bound and still tells which message it is.
    for (int i = 0; i < flood; ++i)
        ASSERT_TRUE(sender.Publish("plant/b", std::to_string(i) + most.substr(8), 1, false, 20000));
    // Every one of them is in the queue or counted as dropped (the network
    // thread logs a message before it queues it).
    const TMQTTReceivedQueue& queue = broker->ReceivedMessages();
    ASSERT_TRUE(test::WaitUntil([&] { return queue.Count() + queue.Dropped() == static_cast<uint64_t>(flood); },
                                20000));
    // The one extra line is the oversized message sent to plant/b earlier: its arrival was logged
    // too, although it was never queued.
    EXPECT_EQ(log.Count("Получение данных от брокера, топик: \"plant/b\""), static_cast<size_t>(flood) + 1);
    EXPECT_LE(broker->ReceivedMessages().Bytes(), TMQTTReceivedQueue::kMaxBytes);
    broker->Loop();
    const std::vector<std::string> items = received.Items();
    ASSERT_GT(items.size(), 1u);
    // The first item is the message of plant/a from before the flood, so it is not counted.
    const size_t kept = items.size() - 1;
    EXPECT_LT(kept, static_cast<size_t>(flood));
    // The last message sent must be among those kept, which shows that the old ones were dropped
    // and not the new ones.
    EXPECT_TRUE(items.back().starts_with("plant/b=" + std::to_string(flood - 1))) << items.back().substr(0, 20);
    EXPECT_EQ(log.Count("Очередь принятых сообщений переполнена, отброшено самых старых сообщений: " +
                        std::to_string(flood - kept)),
              1u);
}

// Puts a forwarder between the broker and the server so that the connection can be cut without a
// DISCONNECT. The watcher connects directly and is not touched by the cut.
TEST(MQTTBrokerConnection, TheWillReachesOthersWhenTheConnectionIsCutOnly)
{
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("quarn/will/#", 2));

    struct Case {
        std::string Topic;
        std::string Text;
        bool Will;
    };
    const Case cases[] = {
        {"quarn/will/a", "нет связи", true},
        {"", "нет связи", false},
        {"quarn/will/c", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Topic + "/" + c.Text);
        test::TTcpForwarder line(server.Port());
        auto broker = LocalBroker(line.Port(), 100);
        // The will travels in the CONNECT packet, so its settings have to be made before Start.
        broker->SetWillName(c.Topic);
        broker->SetWillValue(c.Text);
        broker->SetWillQos(1);
        broker->SetWillRetain(true);
        TBrokerLog log;
        broker->Start();
        log.Attach(*broker);
        ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
        const size_t before = watcher.Messages().size();

        line.Cut();
        // Back on a new connection: a will would have been sent by then.
        ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Count(kSuccess) == 2 && broker->Connected(); }));
        if (c.Will) {
            ASSERT_TRUE(watcher.WaitMessages(c.Topic, 1));
            const TMqttTestClient::TMessage will = watcher.Messages().back();
            EXPECT_EQ(will.Payload, Utf8ToAnsi(c.Text)) << "the will text goes in the ANSI code page";
            // The will is sent with QoS 1 and the watcher subscribed with 2; the lower one counts.
            EXPECT_EQ(will.Qos, 1);
        } else {
            EXPECT_EQ(watcher.Messages().size(), before);
        }
        // A stop says goodbye: no will.
        const size_t beforeStop = watcher.Messages().size();
        broker->Stop();
        ASSERT_TRUE(test::WaitUntil([&] { return server.LogCount("Received DISCONNECT from " + broker->ID()) >= 1; },
                                    5000));
        // The server has read the DISCONNECT by now. A will sent in spite of it gets this time to
        // reach the watcher before the messages are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(watcher.Messages().size(), beforeStop);
    }

    // The will was retained: a late subscriber gets it too.
    TMqttTestClient late;
    ASSERT_TRUE(late.Connect(server.Port()));
    ASSERT_TRUE(late.Subscribe("quarn/will/a", 1));
    ASSERT_TRUE(late.WaitMessages("quarn/will/a", 1));
    // The flag is set on a message that the server had stored and gives to a new subscriber, so
    // this is not a fresh delivery.
    EXPECT_TRUE(late.Messages().front().Retain);
}

// An MQTT server closes the older connection when a second client comes with the same ID. The
// broker must take that as an ordinary loss and reconnect, which in turn throws out the twin.
TEST(MQTTBrokerConnection, ADuplicateClientIdIsSurvived)
{
    TMosquittoBroker server;
    auto broker = LocalBroker(server.Port(), 200);
    TBrokerLog log;
    broker->Start();
    log.Attach(*broker);
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    // Another client with our ID takes the session over; we take it back
    // after the reconnect period.
    TMqttTestClient twin(broker->ID());
    ASSERT_TRUE(twin.Connect(server.Port()));
    ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Has(kLost); }));
    ASSERT_TRUE(LoopUntil(*broker, [&] { return log.Count(kSuccess) >= 2 && broker->Connected(); }));
    EXPECT_TRUE(twin.WaitDisconnected(5000));
    EXPECT_LT(test::ElapsedMs([&] { broker->Stop(); }), 1000);
}

// Calls both forms of Publish before and after the connection is up, and follows the publish state
// of the tag along with what the watcher receives.
TEST(MQTTBrokerConnection, PublishesOnlyWhileConnected)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/out", 1));

    auto broker = LocalBroker(server.Port());
    TSimpleTag tag;
    tag.SetvType(VT_UI2);
    tag.SetValue(Variant(258));
    tag.SetQuality(OPC_QUALITY_GOOD);
    tag.SetMQTTTopic("plant/out");
    tag.SetMQTTPUBQOS(1);
    broker->Start();

    publisher.Publish(*broker, tag);
    publisher.Publish(*broker, tag, Variant(static_cast<unsigned short>(772)), TickCount64());
    // Both calls came without a connection and must leave no trace, or the tag would look as if
    // its value had already gone out.
    EXPECT_EQ(TMQTTPublisher::State(tag).LastPublishTime, 0u);
    EXPECT_FALSE(TMQTTPublisher::State(tag).Published);

    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));
    publisher.Publish(*broker, tag);
    EXPECT_NE(TMQTTPublisher::State(tag).LastPublishTime, 0u);
    EXPECT_TRUE(TMQTTPublisher::State(tag).Published);
    EXPECT_EQ(TMQTTPublisher::State(tag).Value, Variant(static_cast<unsigned short>(258)));
    ASSERT_TRUE(watcher.WaitMessages("plant/out", 1));
    // 258 is 0x0102 and goes out with the low byte first, as 02 01. In the same way 772, which is
    // 0x0304, arrives as 04 03 below.
    EXPECT_EQ(watcher.Messages().front().Payload, std::string("\x02\x01", 2));

    // A value a change report hands over is the one sent and remembered as published.
    const uint64_t attempt = TickCount64() - 5;
    publisher.Publish(*broker, tag, Variant(static_cast<unsigned short>(772)), attempt);
    // The tag still holds 258. The state must show the value that was handed over, not the tag's
    // current one.
    EXPECT_EQ(TMQTTPublisher::State(tag).Value, Variant(static_cast<unsigned short>(772)));
    EXPECT_EQ(TMQTTPublisher::State(tag).LastPublishTime, attempt);
    EXPECT_EQ(TMQTTPublisher::State(tag).LastAttemptTime, attempt);
    ASSERT_TRUE(watcher.WaitMessages("plant/out", 2));
    EXPECT_EQ(watcher.Messages().at(1).Payload, std::string("\x04\x03", 2));
    broker->Stop();
}

// A tag's topic is checked once, and again whenever it changes (alone or
// with the other settings): a topic the library refuses never reaches the
// broker, and the tag's next valid topic publishes again.
TEST(MQTTBrokerConnection, ATopicIsCheckedAgainWhenItChanges)
{
    test::TScopedPublisher publisher;
    test::TAppLogCapture log;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/#", 1));
    auto broker = LocalBroker(server.Port());
    TSimpleTag tag;
    MakePublishingInt32(tag, "plant/a");
    broker->Start();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    struct Step {
        std::string Topic;
        bool WholeSettings; // through SetMQTTSettings rather than SetMQTTTopic
    };
    // The repeated topic covers a check that is not needed again; the wildcard topics are valid
    // for subscribing but not for publishing. Both ways of setting a topic meet a refused one and
    // then a good one.
    const Step steps[] = {{"plant/a", false}, {"plant/a", false}, {"plant/+", false}, {"plant/b", false},
                          {"plant/#", true},  {"plant/c", true}};
    std::vector<std::pair<std::string, int>> expected;
    int value = 0;
    for (const Step& step : steps) {
        if (step.WholeSettings) {
            TTagMQTTSettings settings = tag.MQTTSettings();
            settings.Topic = step.Topic;
            tag.SetMQTTSettings(settings);
        } else {
            tag.SetMQTTTopic(step.Topic);
        }
        // The value goes up on refused steps too, so the gaps show what was held back: expected
        // are 1 and 2 on plant/a, 4 on plant/b and 6 on plant/c.
        publisher.Publish(*broker, tag, Variant(++value), TickCount64());
        if (step.Topic.find_first_of("+#") == std::string::npos)
            expected.emplace_back(step.Topic, value);
    }
    // plant/c belongs to the last step, so when it has arrived the earlier messages are there as
    // well.
    ASSERT_TRUE(watcher.WaitMessages("plant/c", 1));
    std::vector<std::pair<std::string, int>> received;
    for (const auto& message : watcher.Messages()) {
        int32_t payload = 0;
        ASSERT_EQ(message.Payload.size(), sizeof(payload));
        std::memcpy(&payload, message.Payload.data(), sizeof(payload));
        received.emplace_back(message.Topic, payload);
    }
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(broker->Connected()) << "nothing the broker would refuse was sent";
    const std::vector<std::string> texts = log.Texts();
    // Both refusals give the same line, which a tag logs once.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) {
                                return text.find("Ошибка при публикации тега") != std::string::npos;
                            }),
              1);
    broker->Stop();
}

// Far more values than may wait unsent: the ones the network has taken make
// room again, so publishing never stalls, and the last value goes out.
TEST(MQTTBrokerConnection, PublishingGoesOnPastTheLimitOfUnsentMessages)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/out", 0));
    auto broker = LocalBroker(server.Port());
    TSimpleTag tag;
    MakePublishingInt32(tag, "plant/out");
    broker->Start();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    // Half as many again as may wait unsent, so the run cannot succeed by filling the allowance
    // once.
    const int total = static_cast<int>(TMQTTBroker::kMaxPendingMessages) * 3 / 2;
    int sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 1; i <= total && std::chrono::steady_clock::now() < deadline;) {
        tag.SetValue(Variant(i));
        // A mark that is not 0. Publish sets the time to 0 when it puts a value off, so a 0 after
        // the call can only come from this call.
        TMQTTPublisher::EditState(tag).LastPublishTime = 1;
        publisher.Publish(*broker, tag);
        if (TMQTTPublisher::State(tag).LastPublishTime == 0) {
            // Deferred: the network catches up meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The counter is left as it is, so the same value is tried again. No value is skipped,
            // and the watcher must end up with the full total.
            continue;
        }
        ++sent;
        ++i;
    }
    // Fewer means that the 20 seconds ran out, that is, that publishing stalled.
    EXPECT_EQ(sent, total);
    ASSERT_TRUE(watcher.WaitMessages("plant/out", static_cast<size_t>(total), 20000));
    const std::string last = watcher.Messages().back().Payload;
    EXPECT_EQ(last, std::string(reinterpret_cast<const char*>(&total), 4));
    broker->Stop();
}

// Values published on a thread that defers the wake-ups (the polling pass)
// wake the network thread once, at the flush, and all go out.
TEST(MQTTBrokerConnection, APassOfPublishesWakesTheNetworkThreadOnceAtTheFlush)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/out", 0));
    auto broker = LocalBroker(server.Port());
    TSimpleTag tag;
    MakePublishingInt32(tag, "plant/out");
    broker->Start();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    constexpr int kValues = 300;
    // Counts how often the network thread, found by its name, has woken so far; a negative result
    // means that the count could not be read.
    const long long from = test::ThreadWakeUps("MQTT client");
    ASSERT_GE(from, 0);
    {
        TDeferredPublishWakes deferred;
        for (int i = 1; i <= kValues; ++i) {
            tag.SetValue(Variant(i));
            publisher.Publish(*broker, tag);
            // Spread out as a pass's publishes are, between device steps.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    // One wake-up is allowed for something unrelated to the messages. If publishes woke the
    // thread, the 300 of them, spread over time, would give far more.
    EXPECT_LE(test::ThreadWakeUps("MQTT client") - from, 1) << "woken by the messages before the flush";
    // Asked for by hand, because this test installs no broker list whose brokers the end of the
    // deferral could flush.
    broker->FlushPublished();
    ASSERT_TRUE(watcher.WaitMessages("plant/out", kValues));
    EXPECT_EQ(watcher.Messages().back().Payload, std::string(reinterpret_cast<const char*>(&kValues), 4));
    broker->Stop();
}

// Whichever way a message published on a thread that defers the wake-ups
// leaves the deferral (at its end, by an error, out of nested ones), or
// when it is published on another thread meanwhile, it goes out with no
// flush asked for by hand: the installed list's brokers are flushed.
TEST(MQTTBrokerConnection, NoDeferredPublishIsLeftWithoutAWakeUp)
{
    test::TScopedPublisher publisher;
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("plant/#", 0));
    TMQTTBrokersList brokers(true);
    // The list is given the raw pointer, and the test keeps it only to use the broker; it does not
    // delete it.
    TMQTTBroker* broker = LocalBroker(server.Port()).release();
    brokers.AddBroker(broker);
    // The end of a deferral finds the brokers to flush through this installed list, so without it
    // the cases below would wait for a flush that never comes.
    SetMQTTBrokers(&brokers);
    broker->Start();
    ASSERT_TRUE(LoopUntil(*broker, [&] { return broker->Connected(); }));

    TSimpleTag tag;
    MakePublishingInt32(tag);
    const auto publish = [&](const std::string& topic) {
        tag.SetMQTTTopic(topic);
        tag.SetValue(Variant(7));
        publisher.Publish(*broker, tag);
    };
    struct TCase {
        const char* Topic;
        std::function<void(const std::string&)> Way;
    };
    const TCase cases[] = {
        {"plant/ended", [&](const std::string& topic) {
             TDeferredPublishWakes deferred;
             publish(topic);
         }},
        {"plant/thrown", [&](const std::string& topic) {
             try {
                 // Leaving the block by the exception runs the destructor of the deferral, and
                 // that has to flush just as a normal end does.
                 TDeferredPublishWakes deferred;
                 publish(topic);
                 throw std::runtime_error("step failed");
             } catch (const std::runtime_error&) {
             }
         }},
        {"plant/nested", [&](const std::string& topic) {
             TDeferredPublishWakes outer;
             {
                 TDeferredPublishWakes inner;
                 publish(topic);
             }
             EXPECT_TRUE(PublishWakesDeferred()) << "the inner end is not the end of the outer one";
         }},
        {"plant/other-thread", [&](const std::string& topic) {
             TDeferredPublishWakes deferred;
             // Deferral belongs to the thread that asked for it, so this publish is not deferred.
             // The join makes sure that it has been made before the wait begins.
             std::thread([&] { publish(topic); }).join();
             // Still inside the deferral here: only its own wake-up sends it.
             EXPECT_TRUE(watcher.WaitMessages(topic, 1)) << "a message of another thread waited for the flush";
         }},
    };
    for (const TCase& c : cases) {
        c.Way(c.Topic);
        EXPECT_FALSE(PublishWakesDeferred()) << c.Topic;
        EXPECT_TRUE(watcher.WaitMessages(c.Topic, 1)) << c.Topic;
    }
    // Taken out before the list goes out of scope, so that no later flush reaches a list that is
    // gone.
    SetMQTTBrokers(nullptr);
    broker->Stop();
}

// Start, passes and Stop must all leave a switched-off broker alone. The server's log is the
// witness, since it notes a new connection before any login.
TEST(MQTTBrokerConnection, ABrokerNotInUseNeverConnects)
{
    TMosquittoBroker server;
    auto broker = LocalBroker(server.Port());
    broker->SetInUse(false);
    broker->Start();
    EXPECT_EQ(broker->BuffLogSource(), nullptr);
    LoopFor(*broker, 200);
    EXPECT_EQ(broker->State(), mqttNoneState);
    EXPECT_EQ(server.LogCount("New connection"), 0u);
    broker->Stop();
    // Checked again after the stop, which must not open a connection just to say goodbye.
    EXPECT_EQ(server.LogCount("New connection"), 0u);
}

} // namespace quarn
