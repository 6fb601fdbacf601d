// Messages a thread holds (a device's step) join the client's batch
// together at the release: in the order published, counted as pending for
// the holding thread all along, and never sent on a connection other than
// the one they were published for.
#include "mqtt/MQTTClient.h"
#include "tests/mqtt/ConnectedCount.h"
#include "tests/mqtt/HeldPublishesSupport.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/PtyPeer.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace quarn {

using test::Payloads;
using test::THold;
using test::TMosquittoBroker;
using test::TConnectedCount;
using test::TMqttTestClient;

namespace {

// A client connected to Server, published through by the test's thread.
struct TPublisher {
    explicit TPublisher(const TMosquittoBroker& server, const std::string& id) : Client(Events, id)
    {
        Client.Start();
        Client.RequestConnect("127.0.0.1", server.Port());
    }
    ~TPublisher() { Client.Stop(); }
    bool Ready() const { return test::WaitUntil([&] { return Events.Accepted >= 1; }, 10000); }
    int Publish(const std::string& topic, const std::string& payload)
    {
        return Client.Publish(nullptr, topic.c_str(), payload.data(), static_cast<int>(payload.size()), 0, false);
    }
    // What another thread sees pending.
    int64_t PendingElsewhere()
    {
        return std::async(std::launch::async, [this] { return Client.PendingMessages(); }).get();
    }

    TConnectedCount Events;
    TMQTTClient Client;
};

} // namespace

TEST(HeldPublishes, LeaveInOrderAtTheOutermostReleaseAndCountOnlyForTheHoldingThread)
{
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("held/#", 0));
    TPublisher publisher(server, "held-publisher");
    ASSERT_TRUE(publisher.Ready());

    constexpr int kMessages = 50;
    std::vector<std::string> sent;
    THold outer;
    {
        THold inner;
        for (int i = 1; i <= kMessages; ++i) {
            sent.push_back(std::to_string(i));
            ASSERT_EQ(publisher.Publish("held/x", sent.back()), MOSQ_ERR_SUCCESS);
        }
        EXPECT_EQ(publisher.Client.PendingMessages(), kMessages) << "the cap must see every held message";
        EXPECT_EQ(publisher.PendingElsewhere(), 0);
    }
    EXPECT_EQ(publisher.PendingElsewhere(), 0) << "an inner release let them go";

    // Published later by a thread that holds nothing: it goes at once, and
    // on the same connection, so the held ones would have arrived first.
    std::async(std::launch::async, [&] { publisher.Publish("held/other", "now"); }).get();
    ASSERT_TRUE(watcher.WaitMessages("held/other", 1, 10000));
    EXPECT_TRUE(Payloads(watcher, "held/x").empty());

    outer.Release();
    ASSERT_TRUE(watcher.WaitMessages("held/x", kMessages, 10000));
    EXPECT_EQ(Payloads(watcher, "held/x"), sent);
    EXPECT_TRUE(test::WaitUntil([&] { return publisher.Client.PendingMessages() == 0; }, 10000));
}

TEST(HeldPublishes, ManyHeldBytesGoOutBeforeTheReleaseAndTheRestAfterInOrder)
{
    TMosquittoBroker server;
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("big/#", 0));
    TPublisher publisher(server, "big-publisher");
    ASSERT_TRUE(publisher.Ready());

    // Enough for the eager size and some more.
    const size_t messages = TMQTTClient::kEagerWakeBytes / 1000 + 10;
    std::vector<std::string> sent;
    THold hold;
    for (size_t i = 0; i < messages; ++i) {
        sent.push_back(std::string(1000, 'a') + std::to_string(i));
        ASSERT_EQ(publisher.Publish("big/x", sent.back()), MOSQ_ERR_SUCCESS);
    }
    ASSERT_TRUE(watcher.WaitMessages("big/x", TMQTTClient::kEagerWakeBytes / 1100, 10000))
        << "a large hold waited for its release";
    hold.Release();
    ASSERT_TRUE(watcher.WaitMessages("big/x", messages, 10000));
    EXPECT_EQ(Payloads(watcher, "big/x"), sent);
}

TEST(HeldPublishes, WhatWasHeldForALostConnectionIsNeverSentOnTheNextOne)
{
    TMosquittoBroker server;
    TPublisher publisher(server, "lost-publisher");
    ASSERT_TRUE(publisher.Ready());

    THold hold;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(publisher.Publish("lost/x", "old " + std::to_string(i)), MOSQ_ERR_SUCCESS);
    server.Kill();
    ASSERT_TRUE(test::WaitUntil([&] { return publisher.Events.Lost >= 1; }, 10000));
    server.Restart();
    TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("lost/#", 0));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            publisher.Client.RequestReconnect();
            return test::WaitUntil([&] { return publisher.Events.Accepted >= 2; }, 1000);
        },
        15000));
    hold.Release();

    ASSERT_EQ(publisher.Publish("lost/after", "new"), MOSQ_ERR_SUCCESS);
    ASSERT_TRUE(watcher.WaitMessages("lost/after", 1, 10000));
    EXPECT_TRUE(Payloads(watcher, "lost/x").empty());
    EXPECT_TRUE(test::WaitUntil([&] { return publisher.Client.PendingMessages() == 0; }, 10000));
}

} // namespace quarn
