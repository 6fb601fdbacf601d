// The TCP server channel end to end: the channel list starts the TCP thread
// and the servers' reactor, test clients connect to the channel's loopback
// port the way modems dial in, and a requester queues tasks like a device.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/DescriptorShortage.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/TCPServer.h"
#include "platform/SystemError.h"
#include "platform/TcpSocket.h"
#include "tests/engine/channels/ChannelTestSupport.h"
#include "tests/engine/channels/DescriptorsTaken.h"
#include "tests/support/NetPeers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quarn {

namespace {

using test::Bytes;
using test::TBytes;
using test::TTcpTestClient;

// Says yes to whatever channel it is asked about, so every test passes it to List.Start and no
// channel is turned down by it.
bool InUse(const TChannel&) { return true; }

// Each test builds its channels through Add, starts List, waits for the port with WaitListening,
// and only then connects clients. The fixture owns the channels while List gets raw pointers to
// them, so the list has to be stopped before the channels go.
class EthernetServerChannelTest : public ::testing::Test, public test::TChannelLogFixture {
protected:
    // Stops the list while List and Channels are both still alive, also when a failed ASSERT
    // leaves the test body early. A test that has already stopped the list reaches Stop a second
    // time here.
    ~EthernetServerChannelTest() override { List.Stop(); }

    // Gives the channel quick defaults (1000 ms for an answer, a 50 ms pause to end it, no delay),
    // which a test may change afterwards through the returned reference. The channel is fully set
    // up before the list learns of it.
    TEthernetServerChannel& Add(const std::string& name, uint16_t port)
    {
        auto channel = std::make_unique<TEthernetServerChannel>();
        channel->SetName(name);
        channel->SetPort(port);
        channel->SetTimeout(1000);
        channel->SetInterval(50);
        channel->SetDelay(0);
        // The vector may move its pointers as it grows, but the channels stay where they are on
        // the heap, so the list's raw pointers and the references handed out earlier remain valid.
        Channels.push_back(std::move(channel));
        List.Add(Channels.back().get());
        return *Channels.back();
    }

    // Connects a client and waits until the server counts it.
    std::unique_ptr<TTcpTestClient> Connect(TEthernetServerChannel& channel, uint16_t port, int expectedClients)
    {
        // expectedClients is the exact total on the server, not a minimum, so clients are
        // connected one at a time and the count passed grows with them. The checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value. Server() is used
        // without a null check, so WaitListening has to come first.
        auto client = std::make_unique<TTcpTestClient>(port);
        EXPECT_TRUE(client->Connected());
        EXPECT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == expectedClients; }, 5000));
        return client;
    }

    // Right after List.Start the channel may have no server object yet, hence the null check
    // before Binded.
    bool WaitListening(TEthernetServerChannel& channel)
    {
        return test::WaitUntil([&] { return channel.Server() && channel.Server()->Binded(); }, 5000);
    }

    // Clients the log tells of: each on a line of its own, or counted in the
    // line of a burst of short-lived ones. Every client is told exactly once.
    static size_t ToldClients(const std::vector<std::string>& lines)
    {
        // The burst wording does not contain the phrase counted below, so no line is counted
        // twice. The number is read from right after the colon: a line with one client adds 1, a
        // burst line ending in "2 с): 200" adds 200.
        const std::string burst = "кратковременных подключений TCP клиентов (короче 2 с): ";
        size_t told = CountContaining(lines, "Подключение TCP клиента");
        for (const std::string& line : lines)
            if (const size_t at = line.find(burst); at != std::string::npos)
                told += std::stoul(line.substr(at + burst.size()));
        return told;
    }

    // Declared before List, so it is destroyed after it and the list never outlives the channels
    // it points to.
    std::vector<std::unique_ptr<TEthernetServerChannel>> Channels;
    TChannelsList List{false};
};

} // namespace

TEST_F(EthernetServerChannelTest, EveryRequestGoesToAllClientsAndAnAnswerFromAnyOfThemIsTaken)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Модемы", port);
    List.Start(InUse);
    test::TTrafficCapture traffic;
    // Attached before any request is queued, so the first two texts captured are the first request
    // and its answer.
    traffic.Attach(channel);
    ASSERT_TRUE(WaitListening(channel));
    std::vector<std::unique_ptr<TTcpTestClient>> clients;
    for (int i = 1; i <= 3; ++i)
        clients.push_back(Connect(channel, port, i));
    // The server's client count and the channel's own connected state are separate, so seeing
    // three clients is not enough to start sending.
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));

    test::TTestRequester requester(channel);
    requester.Queue(Bytes({0x01, 0x03, 0x00}));
    for (auto& client : clients)
        EXPECT_EQ(client->Read(3000), Bytes({0x01, 0x03, 0x00}));
    // Only the second client answers; the requester must finish without waiting for the other two.
    clients[1]->Write({0x42, 0x43});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x42, 0x43}));

    // Bytes of several clients make one answer until the first pause (one
    // far longer than the test's own between its two writes).
    channel.SetTimeout(10000);
    // The new pause must be far above the 20 ms sleep below. With the default 50 ms a busy machine
    // could stretch the gap and split the answer after 0xA1.
    channel.SetInterval(1000);
    requester.Queue(Bytes({0x02}));
    for (auto& client : clients)
        EXPECT_EQ(client->Read(3000), Bytes({0x02}));
    clients[0]->Write({0xA1});
    // Lets 0xA1 arrive first, as the expected answer depends on the order in which two separate
    // connections deliver their bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clients[2]->Write({0xC1});
    // The wait exceeds the 10 s time-out and the 1 s pause together, so a slow run ends by the
    // channel's rules and not by the test's.
    ASSERT_TRUE(requester.WaitDone(30000));
    EXPECT_EQ(requester.Answer(), Bytes({0xA1, 0xC1}));

    const std::string address = "*:" + std::to_string(port);
    const std::vector<std::string> texts = traffic.Texts();
    ASSERT_GE(texts.size(), 2u);
    // The fields are the address, the direction, the byte count and the bytes in hex: three bytes
    // 01 03 00 give "SEND;3;01 03 00".
    EXPECT_EQ(texts[0], address + ";SEND;3;01 03 00");
    EXPECT_EQ(texts[1], address + ";REC;2;42 43");
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Подключение TCP клиента \"127.0.0.1:"), 3u);
    EXPECT_EQ(CountContaining(lines, "\" к каналу \"Модемы\""), 3u);
    EXPECT_EQ(CountContaining(lines, "Канал \"Модемы\": Порт " + std::to_string(port) + " успешно открыт"), 1u);
}

TEST_F(EthernetServerChannelTest, TheLineIsUpOnlyWhileAClientIsConnected)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Ожидание", port);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    // Listening alone does not bring the line up; that takes a client.
    EXPECT_FALSE(channel.Connected());
    test::TTestRequester requester(channel);
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    // A send time of 1 marks a task that ended without being sent.
    // ASoleClientThatStopsReadingIsDroppedOnceTheTimeOutPasses relies on the same mark when it
    // waits for a value above 1.
    EXPECT_EQ(requester.Task().SendTime(), 1u) << "nobody to send to";

    auto client = Connect(channel, port, 1);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    // A client that comes while a request is awaited gets the next one only.
    requester.Queue({0x02});
    // Reading the request before the second client connects proves it had already left, so the
    // newcomer cannot be among its receivers.
    EXPECT_EQ(client->Read(3000), Bytes({0x02}));
    auto late = Connect(channel, port, 2);
    client->Write({0x82});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x82}));
    requester.Queue({0x03});
    // This is the late client's first read: had the earlier request reached it too, 0x02 would
    // show up here.
    EXPECT_EQ(late->Read(3000), Bytes({0x03}));
    late->Write({0x83});
    ASSERT_TRUE(requester.WaitDone());

    client->Close();
    late->Close();
    ASSERT_TRUE(test::WaitUntil([&] { return !channel.Connected(); }, 5000));
    List.Stop();
    // One line per client, none for its going.
    const std::vector<std::string> lines = FinishLogs();
    // Either client may have lived less than two seconds and been told in a burst line, so
    // ToldClients is used and not a plain count of connection lines.
    EXPECT_EQ(ToldClients(lines), 2u);
    EXPECT_EQ(CountContaining(lines, "TCP client disconnect"), 0u);
    EXPECT_EQ(CountContaining(lines, "Отключение TCP клиента"), 0u);
}

TEST_F(EthernetServerChannelTest, APortInUseIsLoggedOnceAndTakenWhenItFrees)
{
    // Port 0 lets the system choose a free port, and the listener keeps it occupied until Close.
    TTcpListener other;
    ASSERT_TRUE(other.Listen(0));
    const uint16_t port = other.LocalPort();
    TEthernetServerChannel& channel = Add("Занят", port);
    List.Start(InUse);
    // Long enough for a few attempts a second apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_FALSE(channel.Server()->Binded());
    other.Close();
    ASSERT_TRUE(WaitListening(channel));
    auto client = Connect(channel, port, 1);
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    // One line although several tries failed: a repeated failure for the same reason is not logged
    // again.
    EXPECT_EQ(CountContaining(lines, "Канал \"Занят\": Address already in use"), 1u);
    EXPECT_EQ(CountContaining(lines, "Канал \"Занят\": Порт " + std::to_string(port) + " успешно открыт"), 1u);
}

TEST_F(EthernetServerChannelTest, ClientsSilentLongerThanTheInactivityPeriodAreDropped)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Тишина", port);
    // Three seconds: the talking client speaks every 0.2 s at most.
    channel.SetInactivityPeriod(3);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    auto silent = Connect(channel, port, 1);
    auto talking = Connect(channel, port, 2);
    bool dropped = false;
    // At most 150 turns of 200 ms give 30 s, while the drop is due after about 3 s, or some 15
    // turns. No request is ever queued, so the bytes written here are unasked for and still count
    // as activity.
    for (int turn = 0; turn < 150 && !dropped; ++turn) {
        talking->Write({0x00});
        // The wait for the silent client's end is also the pause between two writes of the talking
        // one.
        dropped = silent->WaitClosed(200);
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(channel.Server()->ClientsCount(), 1);
    EXPECT_TRUE(channel.Connected());
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "No activity from TCP client 127.0.0.1:"), 1u);
    EXPECT_EQ(CountContaining(lines, "sec. (более 3)"), 1u);
    EXPECT_EQ(CountContaining(lines, "Forced disconnecting with TCP client 127.0.0.1:"), 1u);
}

TEST_F(EthernetServerChannelTest, AnInactivityPeriodSetWhileRunningAppliesAtOnce)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Настройка", port);
    channel.SetInactivityPeriod(0); // nobody is dropped
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    auto silent = Connect(channel, port, 1);
    channel.SetInactivityPeriod(1); // as a client writes the channel's settings tag
    // The client connected while the period was 0, so its drop shows that the new period covers
    // clients already there, not just later ones.
    EXPECT_TRUE(silent->WaitClosed(5000));
    EXPECT_EQ(channel.Server()->ClientsCount(), 0);
}

TEST_F(EthernetServerChannelTest, AClientThatFallsFarBehindIsDroppedAndTheOthersAreServed)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Глухой", port);
    channel.SetTimeout(300);
    // With no pause to wait out after each answer the rounds stay short: 50 ms each would add 50 s
    // over 1000 rounds.
    channel.SetInterval(0);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    auto deaf = Connect(channel, port, 1);
    auto reader = Connect(channel, port, 2);
    test::TTestRequester requester(channel);
    // The largest request the send buffer holds makes the unread bytes of the deaf client pile up
    // in the fewest rounds.
    const TBytes request(TSocketChannel::kSendBufferSize, 0x3C);
    int served = 0;
    // Runs until the client count leaves 2. The limit of 1000 rounds only keeps the test from
    // running forever if nobody is dropped.
    for (; served < 1000 && channel.Server()->ClientsCount() == 2; ++served) {
        requester.Queue(request);
        TBytes got;
        // TCP keeps no message borders, so one request may arrive in several parts. An empty part
        // means nothing came for 3 s, and the round fails.
        while (got.size() < request.size()) {
            const TBytes part = reader->Read(3000, 0);
            ASSERT_FALSE(part.empty()) << "request " << served;
            got.insert(got.end(), part.begin(), part.end());
        }
        ASSERT_EQ(got, request);
        reader->Write({0x01});
        ASSERT_TRUE(requester.WaitDone());
        ASSERT_EQ(requester.Answer(), Bytes({0x01}));
    }
    EXPECT_LT(served, 1000) << "the deaf client was never dropped";
    EXPECT_EQ(channel.Server()->ClientsCount(), 1);
    EXPECT_TRUE(deaf->WaitClosed(5000));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "does not read the requests sent to it"), 1u);
    EXPECT_EQ(CountContaining(lines, "Forced disconnecting with TCP client 127.0.0.1:"), 1u);
}

TEST_F(EthernetServerChannelTest, ARequestAClientHasNotTakenWithinTheTimeOutDropsIt)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Медленный", port);
    channel.SetTimeout(400);
    channel.SetInterval(0);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    auto deaf = Connect(channel, port, 1);
    auto reader = Connect(channel, port, 2);
    test::TTestRequester requester(channel);
    const TBytes request(TSocketChannel::kSendBufferSize, 0x3D);
    // Until the deaf client's socket takes no more and a request waits for it.
    for (int i = 0; i < 1000 && channel.Server()->OwedBytes() == 0; ++i) {
        requester.Queue(request);
        TBytes got;
        while (got.size() < request.size()) {
            const TBytes part = reader->Read(3000, 0);
            ASSERT_FALSE(part.empty());
            got.insert(got.end(), part.begin(), part.end());
        }
        reader->Write({0x01});
        ASSERT_TRUE(requester.WaitDone());
    }
    ASSERT_GT(channel.Server()->OwedBytes(), 0u);
    const auto owedSince = std::chrono::steady_clock::now();
    // No more requests are queued from here on, so the drop has to come from the time-out and not
    // from a further send.
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == 1; }, 5000));
    // The clock starts a little after the bytes became owed, because the answer and WaitDone came
    // in between. If that took 150 ms, only 250 of the 400 ms are left to measure, hence the bound
    // of 200.
    EXPECT_GE(std::chrono::steady_clock::now() - owedSince, std::chrono::milliseconds(200))
        << "it had the time-out to take the request";
    EXPECT_EQ(channel.Server()->OwedBytes(), 0u);
    EXPECT_TRUE(deaf->WaitClosed(5000));
    EXPECT_TRUE(channel.Connected()) << "the reader is still there";
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "does not read the requests sent to it"), 1u);
}

TEST_F(EthernetServerChannelTest, ASoleClientThatStopsReadingIsDroppedOnceTheTimeOutPasses)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Один глухой", port);
    channel.SetTimeout(400);
    channel.SetInterval(0);
    List.Start(InUse);
    test::TTrafficCapture traffic;
    traffic.Attach(channel);
    ASSERT_TRUE(WaitListening(channel));
    // It answers every request but never reads one; nothing else happens on
    // the port, so only the deadline can wake whoever drops it.
    auto deaf = std::make_unique<TTcpTestClient>(port, 4096);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    test::TTestRequester requester(channel);
    const TBytes request(TSocketChannel::kSendBufferSize, 0x3E);
    // Counts the SEND lines captured so far, which tells the loop below that the current request
    // has gone through.
    auto sends = [&] {
        const std::vector<std::string> texts = traffic.Texts();
        return std::count_if(texts.begin(), texts.end(),
                             [](const std::string& text) { return text.find(";SEND;") != std::string::npos; });
    };
    for (int i = 0; i < 1000; ++i) {
        // Marked once the request has left or is owed to the client.
        requester.Task().SetSendTime(0);
        requester.Queue(request);
        ASSERT_TRUE(test::WaitUntil([&] { return requester.Task().SendTime() > 1; }, 30000)) << i;
        ASSERT_TRUE(test::WaitUntil([&] { return sends() == i + 1; }, 30000)) << i;
        // Owed bytes, or a client dropped for them already: nothing happened
        // on the port since the send, so the deadline alone drops it.
        if (channel.Server()->OwedBytes() > 0 || channel.Server()->ClientsCount() == 0)
            break; // from here on the client is silent too
        // Written only after the check for owed bytes: an answer is an event on the port and would
        // wake the reactor, hiding whether the deadline does so by itself.
        deaf->Write({0x01});
        ASSERT_TRUE(requester.WaitDone(30000));
    }
    // Generous waits: a busy machine can hold the reactor back, not the rule.
    EXPECT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == 0; }, 10000))
        << "a request not taken within 400 ms drops the client";
    EXPECT_TRUE(deaf->WaitClosed(10000));
    EXPECT_TRUE(test::WaitUntil([&] { return !channel.Connected(); }, 10000));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "does not read the requests sent to it"), 1u);
}

TEST_F(EthernetServerChannelTest, AFloodOfConnectionsIsCutAtTheClientLimitAndTheClientsKeptAreServed)
{
    constexpr int kFlood = 1500;
    // Both ends of each connection live in this process, so 1500 connections take up to 3000
    // descriptors; 512 more are left for everything else.
    ASSERT_TRUE(test::RaiseDescriptorLimit(2 * kFlood + 512));
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Наплыв", port);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    std::vector<std::unique_ptr<TTcpTestClient>> clients;
    for (int i = 0; i < kFlood; ++i) {
        clients.push_back(std::make_unique<TTcpTestClient>(port));
        ASSERT_TRUE(clients.back()->Connected()) << i;
        // Connections come in the order they were made.
        if (i < TTCPServer::kMaxClients) {
            // Waiting for each of the first kMaxClients fixes who is kept: indexes below the limit
            // stay, and the later ones must all see their connection closed.
            ASSERT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == i + 1; }, 5000));
        }
    }
    for (int i = TTCPServer::kMaxClients; i < kFlood; ++i)
        ASSERT_TRUE(clients[i]->WaitClosed(5000)) << i;
    EXPECT_EQ(channel.Server()->ClientsCount(), TTCPServer::kMaxClients);

    test::TTestRequester requester(channel);
    requester.Queue({0x5A});
    for (int i = 0; i < TTCPServer::kMaxClients; ++i)
        ASSERT_EQ(clients[i]->Read(3000, 0), Bytes({0x5A})) << i;
    clients[7]->Write({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x01}));

    // Once a place frees, a new client is taken again.
    clients[0]->Close();
    // The place has to be free before the new client connects, or it would be closed like the rest
    // of the flood.
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == TTCPServer::kMaxClients - 1; }, 5000));
    TTcpTestClient late(port);
    EXPECT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == TTCPServer::kMaxClients; }, 5000));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "256 clients are connected, new connections are closed"), 1u)
        << "one line for the whole flood";
    // The clients kept plus the late one, 256 + 1 = 257. Connections closed at the limit are not
    // told as clients.
    EXPECT_EQ(ToldClients(lines), size_t{TTCPServer::kMaxClients + 1});
}

TEST_F(EthernetServerChannelTest, StormsOfConnectsAndDisconnectsLeaveTheServerServing)
{
    const uint16_t port = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Шторм", port);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    auto steady = Connect(channel, port, 1);
    test::TTestRequester requester(channel);
    constexpr int kRounds = 20, kPerRound = 10;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<TTcpTestClient>> storm;
        for (int i = 0; i < kPerRound; ++i) {
            storm.push_back(std::make_unique<TTcpTestClient>(port));
            // Every second client leaves a byte behind, so the server meets connections that close
            // with data and without.
            if (i % 2)
                storm.back()->Write({0xEE});
        }
        // Closes all ten at once, possibly before the server has accepted them, and the request
        // below follows straight away.
        storm.clear();
        requester.Queue({static_cast<uint8_t>(round)});
        ASSERT_EQ(steady->Read(3000), TBytes{static_cast<uint8_t>(round)});
        steady->Write({0x77});
        // The answer's bytes are not compared, since an 0xEE from the storm may end up in the same
        // answer as 0x77.
        ASSERT_TRUE(requester.WaitDone());
    }
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Server()->ClientsCount() == 1; }, 5000));
    EXPECT_TRUE(channel.Connected());
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    // Every accept is told, the storm's as a burst: a line or two, not a few per connection.
    EXPECT_EQ(ToldClients(lines), size_t{kRounds * kPerRound + 1});
    // The phrase is the beginning of both the single and the burst wording, so this limits the two
    // kinds of line together.
    EXPECT_LE(CountContaining(lines, "TCP клиент"), 3u);
}

TEST_F(EthernetServerChannelTest, ANewPortAtRunTimeDropsTheClientsAndListensThere)
{
    const uint16_t first = test::FreeTcpPort();
    TEthernetServerChannel& channel = Add("Новый порт", first);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(channel));
    auto old = Connect(channel, first, 1);
    // Chosen while the server already listens on the first port, so the two cannot be the same.
    const uint16_t second = test::FreeTcpPort();
    channel.SetPort(second);
    EXPECT_TRUE(old->WaitClosed(5000));
    // Both conditions are needed: Binded may still speak of the old port, and the new number may
    // be set before that port is open.
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Server()->Port() == second && channel.Server()->Binded(); },
                                5000));
    // The expected count is 1, not 2, so the old client must be gone from the server's count as
    // well.
    auto fresh = Connect(channel, second, 1);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    test::TTestRequester requester(channel);
    requester.Queue({0x10});
    EXPECT_EQ(fresh->Read(3000), Bytes({0x10}));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Смена настроек в канале Новый порт"), 1u);
    EXPECT_EQ(CountContaining(lines, "Порт " + std::to_string(second) + " успешно открыт"), 1u);
}

TEST_F(EthernetServerChannelTest, TwoServerChannelsShareTheReactorAndKeepTheirClientsApart)
{
    const uint16_t portA = test::FreeTcpPort();
    TEthernetServerChannel& a = Add("А", portA);
    const uint16_t portB = test::FreeTcpPort();
    TEthernetServerChannel& b = Add("Б", portB);
    List.Start(InUse);
    ASSERT_TRUE(WaitListening(a) && WaitListening(b));
    auto clientA = Connect(a, portA, 1);
    auto clientB = Connect(b, portB, 1);
    ASSERT_TRUE(test::WaitUntil([&] { return a.Connected() && b.Connected(); }, 5000));
    test::TTestRequester toA(a), toB(b);
    // Different bytes for each channel, so a request or answer that strays to the other one shows
    // up as a wrong value.
    toA.Queue({0xAA});
    toB.Queue({0xBB});
    EXPECT_EQ(clientA->Read(3000), Bytes({0xAA}));
    EXPECT_EQ(clientB->Read(3000), Bytes({0xBB}));
    // Answered in the opposite order to the requests, so neither channel can depend on the other
    // finishing first.
    clientB->Write({0x0B});
    clientA->Write({0x0A});
    ASSERT_TRUE(toA.WaitDone());
    ASSERT_TRUE(toB.WaitDone());
    EXPECT_EQ(toA.Answer(), Bytes({0x0A}));
    EXPECT_EQ(toB.Answer(), Bytes({0x0B}));
}

// Ports that cannot be listened on because the process is out of
// descriptors: each channel says so once a minute, not at every try, and
// one line counts them with the channels of other kinds.
TEST_F(EthernetServerChannelTest, PortsOutOfDescriptorsSpeakOnceAndOneLineCountsThem)
{
    const char* const names[] = {"Без дескриптора 1", "Без дескриптора 2"};
    // Each port is held by another listener until the descriptors run out.
    TTcpListener holders[2];
    std::vector<TEthernetServerChannel*> channels;
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(holders[i].Listen(0));
        channels.push_back(&Add(names[i], holders[i].LocalPort()));
    }
    List.Start(InUse);
    // The log file is open (the ports' first failures) before the descriptors run out.
    ASSERT_TRUE(WaitFor([&] { return CountContaining(AllLines(), "Address already in use") == 2; }));
    // Opened while descriptors are still to be had, since the log must be read later when no new
    // file can be opened.
    const test::TLogFileWatch log(LogsDir() + "/" + LogFiles().back());
    ASSERT_TRUE(log.IsOpen());
    // Also opened ahead of the shortage; it is what replaces the holders' sockets below.
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nothing, 0);
    std::string summary;
    {
        // The descriptors are held until the end of this block, and the channels can open their
        // ports only after it.
        const test::TDescriptorsTaken taken;
        summary = DescriptorShortageLine(2, taken.Limit);
        // The ports free up without a descriptor coming free.
        for (const TTcpListener& holder : holders)
            ASSERT_EQ(dup2(nothing, holder.Handle()), holder.Handle());
        // Tries a second apart each before the summary comes.
        EXPECT_TRUE(WaitFor([&] { return log.Contains(summary); }, 10000)) << summary;
    }
    close(nothing);
    for (TEthernetServerChannel* channel : channels)
        ASSERT_TRUE(WaitListening(*channel));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, summary), 1u);
    for (size_t i = 0; i < channels.size(); ++i) {
        const std::string prefix = std::string("Канал \"") + names[i] + "\": ";
        // Several tries failed during the shortage, but each channel may name the error once only,
        // and then report its port open once.
        EXPECT_EQ(CountContaining(lines, prefix + SysErrorMessage(EMFILE)), 1u) << names[i];
        EXPECT_EQ(CountContaining(lines, prefix + "Порт " + std::to_string(channels[i]->Port()) + " успешно открыт"),
                  1u)
            << names[i];
    }
}

} // namespace quarn
