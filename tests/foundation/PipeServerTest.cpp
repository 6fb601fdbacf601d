#include "foundation/PipeServer.h"

#include "foundation/AppLog.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/QueueThread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quarn {

namespace {

using test::TLogStreamClient;

class PipeServerTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    struct TEvents {
        std::mutex Lock;
        std::vector<TPipeId> Connected, Disconnected;
        std::vector<int> Errors;
        std::vector<std::chrono::steady_clock::time_point> ErrorTimes;
        std::vector<bool> OnMainThread;
        // Every client's first message is then its own id, as the connect
        // handler wrote it: the test knows which client is which.
        bool GreetWithId = false;
    };

    std::unique_ptr<TPipeServer> MakeServer(TEvents& events, const std::string& name = "TESTPIPE")
    {
        auto server = std::make_unique<TPipeServer>(FMain.Queue());
        server->SetPipeName(name);
        TMainThreadQueue& queue = FMain.Queue();
        server->OnPipeConnect = [&events, &queue](TPipeServer& sender, TPipeId pipe) {
            std::lock_guard guard(events.Lock);
            events.Connected.push_back(pipe);
            events.OnMainThread.push_back(queue.IsMainThread());
            if (events.GreetWithId)
                sender.Write(pipe, &pipe, sizeof(pipe));
        };
        server->OnPipeDisconnect = [&events](TPipeServer&, TPipeId pipe) {
            std::lock_guard guard(events.Lock);
            events.Disconnected.push_back(pipe);
        };
        server->OnPipeError = [&events](TPipeServer&, TPipeId, TPipeContext context, int code) {
            std::lock_guard guard(events.Lock);
            if (context == pcListener) {
                events.Errors.push_back(code);
                events.ErrorTimes.push_back(std::chrono::steady_clock::now());
            }
        };
        server->SetActive(true);
        return server;
    }
    template <class T>
    static size_t Count(TEvents& events, std::vector<T> TEvents::*list)
    {
        std::lock_guard guard(events.Lock);
        return (events.*list).size();
    }
    template <class T>
    static T At(TEvents& events, std::vector<T> TEvents::*list, size_t index)
    {
        std::lock_guard guard(events.Lock);
        return (events.*list).at(index);
    }
    // The id a client greeted by the server was given.
    static std::optional<TPipeId> GreetedId(TLogStreamClient& client)
    {
        std::optional<std::vector<uint8_t>> message = client.NextMessage(5000);
        if (!message || message->size() != sizeof(TPipeId))
            return std::nullopt;
        TPipeId id;
        std::memcpy(&id, message->data(), sizeof(id));
        return id;
    }
    // The application lines holding Text; logging ends.
    size_t LoggedLines(const std::string& text)
    {
        DoneLogs();
        const std::vector<std::string> lines = AllLines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(";APPLICATION;") != std::string::npos && line.find(text) != std::string::npos;
        }));
    }
    std::string Path(const std::string& name = "TESTPIPE") const { return RunDir() + "/" + name; }
    TLogStreamClient Connect(const std::string& name = "TESTPIPE") { return TLogStreamClient::WaitConnect(Path(name)); }

    test::TQueueThread FMain;
};

std::vector<uint8_t> Bytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

} // namespace

TEST_F(PipeServerTest, EachClientHasItsOwnConnectionAndIdsAreNeverReused)
{
    TEvents events;
    events.GreetWithId = true;
    auto server = MakeServer(events);
    TLogStreamClient a = Connect();
    TLogStreamClient b = Connect();
    // What the connect handler wrote to each id reached one client each.
    const std::optional<TPipeId> idA = GreetedId(a);
    const std::optional<TPipeId> idB = GreetedId(b);
    ASSERT_TRUE(idA && idB);
    EXPECT_NE(*idA, *idB);
    {
        std::lock_guard guard(events.Lock);
        ASSERT_EQ(events.Connected.size(), 2u);
        EXPECT_EQ(std::set<TPipeId>(events.Connected.begin(), events.Connected.end()), (std::set<TPipeId>{*idA, *idB}));
        EXPECT_EQ(events.OnMainThread, (std::vector<bool>{true, true}));
    }
    EXPECT_EQ(server->ClientCount(), 2);

    ASSERT_TRUE(server->Write(*idB, "to b", 4));
    EXPECT_EQ(*b.NextMessage(), (std::vector<uint8_t>{'t', 'o', ' ', 'b'}));
    EXPECT_FALSE(a.NextMessage(100));

    a.Close();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Disconnected) == 1; }));
    EXPECT_EQ(At(events, &TEvents::Disconnected, 0), *idA);
    EXPECT_FALSE(server->Write(*idA, "gone", 4));
    TLogStreamClient c = Connect();
    const std::optional<TPipeId> idC = GreetedId(c);
    ASSERT_TRUE(idC);
    EXPECT_NE(*idC, *idA);
    EXPECT_NE(*idC, *idB);
}

TEST_F(PipeServerTest, LargeMessagesGoInPiecesBetweenControlMessages)
{
    TEvents events;
    auto server = MakeServer(events);
    TLogStreamClient client = Connect();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Connected) == 1; }));
    const TPipeId pipe = At(events, &TEvents::Connected, 0);
    struct Case {
        size_t Size;
        std::vector<size_t> Messages;
    };
    const Case cases[] = {
        {1, {1}},
        {65'534, {65'534}},
        {65'535, {16, 65'534, 1, 16}},
        {200'000, {16, 65'534, 65'534, 65'534, 3'398, 16}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> sent = Bytes(c.Size);
        ASSERT_TRUE(server->Write(pipe, sent.data(), sent.size()));
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < c.Messages.size(); ++i) {
            std::optional<std::vector<uint8_t>> message = client.NextMessage();
            ASSERT_TRUE(message) << c.Size;
            ASSERT_EQ(message->size(), c.Messages[i]) << c.Size << " message " << i;
            if (c.Messages.size() > 1 && (i == 0 || i + 1 == c.Messages.size())) {
                const std::string text(message->begin() + 4, message->end());
                EXPECT_EQ((*message)[0], 16);
                EXPECT_EQ(text, i == 0 ? "MAGCSTMBMAGC" : "MAGCETMBMAGC");
            } else {
                joined.insert(joined.end(), message->begin(), message->end());
            }
        }
        EXPECT_EQ(joined, sent) << c.Size;
    }
}

// The owner frees the server and then its main-thread queue the moment the
// server has stopped: a client's thread, counting itself out last, must not
// touch either any more (a sanitizer build tells when one does).
TEST_F(PipeServerTest, AServerAndItsQueueMayGoTheMomentTheServerHasStopped)
{
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        auto main = std::make_unique<test::TQueueThread>();
        auto server = std::make_unique<TPipeServer>(main->Queue());
        server->SetPipeName("TESTPIPE");
        std::atomic<int> connected{0};
        server->OnPipeConnect = [&connected](TPipeServer&, TPipeId) { ++connected; };
        server->SetActive(true);
        TLogStreamClient client = Connect();
        ASSERT_TRUE(WaitFor([&] { return connected == 1; }));
        client.Close();
        server.reset();
        main.reset();
    }
}

TEST_F(PipeServerTest, ClientsThatComeAndGoAtOnceLeaveNothingBehind)
{
    TEvents events;
    events.GreetWithId = true;
    auto server = MakeServer(events);
    Connect(); // the server listens
    for (int i = 0; i < 200; ++i)
        TLogStreamClient(Path()).Close();
    // Clients are taken in the order they came: once this one is greeted,
    // every one before it has been taken (and is gone or going).
    TLogStreamClient later = Connect();
    const std::optional<TPipeId> pipe = GreetedId(later);
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(WaitFor([&] {
        return server->ClientCount() == 1 &&
               Count(events, &TEvents::Connected) == Count(events, &TEvents::Disconnected) + 1;
    }));
    {
        std::lock_guard guard(events.Lock);
        EXPECT_EQ(events.Connected.size(), events.Disconnected.size() + 1);
        EXPECT_EQ(std::count(events.Disconnected.begin(), events.Disconnected.end(), *pipe), 0);
        EXPECT_TRUE(events.Errors.empty());
    }
    ASSERT_TRUE(server->Write(*pipe, "hi", 2));
    EXPECT_EQ(later.NextMessage(), (std::vector<uint8_t>{'h', 'i'}));
}

TEST_F(PipeServerTest, AClientThatNeverReadsIsDroppedWithoutHoldingUpTheOthers)
{
    TEvents events;
    auto server = MakeServer(events);
    server->SetMaxQueuedBytes(256 * 1024);
    TLogStreamClient stalled = Connect();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Connected) == 1; }));
    TLogStreamClient reader = Connect();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Connected) == 2; }));
    const TPipeId stalledId = At(events, &TEvents::Connected, 0);
    const TPipeId readerId = At(events, &TEvents::Connected, 1);

    const std::vector<uint8_t> block = Bytes(8 * 1024);
    int refusedAt = -1;
    size_t received = 0;
    for (int i = 0; i < 500; ++i) {
        if (refusedAt < 0 && !server->Write(stalledId, block.data(), block.size()))
            refusedAt = i;
        ASSERT_TRUE(server->Write(readerId, block.data(), block.size())) << i;
        if (reader.NextMessage(2000))
            ++received;
    }
    EXPECT_EQ(received, 500u);
    EXPECT_GT(refusedAt, 0);
    EXPECT_LT(refusedAt, 200); // the queue's cap and the socket's buffer, not the whole stream
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Disconnected) == 1; }));
    EXPECT_EQ(At(events, &TEvents::Disconnected, 0), stalledId);
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(PipeServerTest, WhatAClientWritesIsReadAndDropped)
{
    TEvents events;
    auto server = MakeServer(events);
    TLogStreamClient flooder = Connect();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Connected) == 1; }));
    const TPipeId pipe = At(events, &TEvents::Connected, 0);
    // A start of a multi-part message, then data without end.
    std::vector<uint8_t> start{16, 0, 0, 0, 'M', 'A', 'G', 'C', 'S', 'T', 'M', 'B', 'M', 'A', 'G', 'C'};
    ASSERT_TRUE(flooder.SendRaw(start));
    // Far more than the socket buffers hold: it all goes in only while the
    // server keeps reading. A send that finds no room for 10 s fails.
    constexpr size_t kFlood = 10u * 1024 * 1024;
    std::atomic<bool> stop{false};
    std::atomic<size_t> sentBytes{0};
    std::thread flood([&] {
        const std::vector<uint8_t> piece = Bytes(60'000);
        while ((!stop || sentBytes < kFlood) && flooder.SendRaw(piece))
            sentBytes += piece.size();
    });
    size_t received = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(server->Write(pipe, "log", 3));
        if (flooder.NextMessage(2000))
            ++received;
    }
    stop = true;
    flood.join();
    EXPECT_EQ(received, 50u);
    EXPECT_GE(sentBytes.load(), kFlood); // the server kept taking it in
    EXPECT_EQ(server->ClientCount(), 1);
    std::lock_guard guard(events.Lock);
    EXPECT_TRUE(events.Disconnected.empty());
}

TEST_F(PipeServerTest, TheSocketIsForOwnerAndGroupOnly)
{
    TEvents events;
    auto server = MakeServer(events);
    ASSERT_TRUE(Connect().Connected());
    struct stat info;
    ASSERT_EQ(lstat(Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    server.reset();
    EXPECT_NE(lstat(Path().c_str(), &info), 0); // removed when the server stops
}

TEST_F(PipeServerTest, ALiveServersSocketIsNeverTakenAndTheListenerBacksOff)
{
    TEvents firstEvents, secondEvents;
    auto first = MakeServer(firstEvents);
    TLogStreamClient early = Connect();
    ASSERT_TRUE(early.Connected());
    auto second = MakeServer(secondEvents);
    ASSERT_TRUE(WaitFor([&] { return Count(secondEvents, &TEvents::Errors) >= 3; }));
    {
        std::lock_guard guard(secondEvents.Lock);
        EXPECT_EQ(secondEvents.Errors[0], EADDRINUSE);
        // 100 ms, then 200 ms apart (a slow machine only adds to that), not a spin.
        const auto& times = secondEvents.ErrorTimes;
        EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(90));
        EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(190));
    }
    TLogStreamClient client = Connect();
    ASSERT_TRUE(WaitFor([&] { return Count(firstEvents, &TEvents::Connected) >= 2; }));
    EXPECT_EQ(Count(secondEvents, &TEvents::Connected), 0u);

    // Once the first server is gone the second one takes over the name.
    first.reset();
    TLogStreamClient late = TLogStreamClient::WaitConnect(Path(), 8000);
    ASSERT_TRUE(late.Connected());
    ASSERT_TRUE(WaitFor([&] { return Count(secondEvents, &TEvents::Connected) >= 1; }));
}

TEST_F(PipeServerTest, PipeNamesAreChecked)
{
    TPipeServer server(FMain.Queue());
    for (const std::string& bad : {std::string(), std::string("a/b"), std::string("a\\b"), std::string(257, 'x')})
        EXPECT_THROW(server.SetPipeName(bad), EPipeException) << bad;
    server.SetPipeName(std::string(256, 'x'));
    server.SetPipeName("NAME");
    EXPECT_EQ(server.PipeName(), "NAME");
    server.SetActive(true);
    EXPECT_THROW(server.SetPipeName("OTHER"), EPipeException);
    server.SetPipeName("NAME"); // unchanged: allowed
}

TEST_F(PipeServerTest, DeactivatingInsideAnEventEndsAfterTheEvent)
{
    TEvents events;
    auto server = MakeServer(events);
    bool stillActiveInHandler = false;
    server->OnPipeConnect = [&](TPipeServer& sender, TPipeId) {
        sender.SetActive(false);
        stillActiveInHandler = sender.Active();
    };
    TLogStreamClient client = Connect();
    ASSERT_TRUE(WaitFor([&] { return !server->Active(); }));
    EXPECT_TRUE(stillActiveInHandler);
    EXPECT_TRUE(client.WaitClosed(2000));
}

TEST_F(PipeServerTest, BeyondTheMostClientsTheNextAreRefusedWithOneLogLineUntilAPlaceIsFree)
{
    // 800 viewers and the server's side of 64 of them live in this process.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    InitLogs();
    TEvents events;
    events.GreetWithId = true;
    auto server = MakeServer(events);
    constexpr int kMost = TPipeServer::kDefaultMaxClients;
    std::vector<TLogStreamClient> viewers;
    for (int i = 0; i < 800; ++i) {
        viewers.push_back(Connect());
        ASSERT_TRUE(viewers.back().Connected()) << i;
    }
    std::vector<size_t> served;
    for (size_t i = 0; i < viewers.size(); ++i) {
        if (GreetedId(viewers[i]))
            served.push_back(i);
        else
            EXPECT_TRUE(viewers[i].WaitClosed(2000)) << i;
    }
    EXPECT_EQ(served.size(), static_cast<size_t>(kMost));
    EXPECT_EQ(server->ClientCount(), kMost);

    // A place frees: the next viewer is served, the one after it refused again.
    viewers[served[0]].Close();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Disconnected) == 1; }));
    TLogStreamClient next = Connect();
    EXPECT_TRUE(GreetedId(next));
    TLogStreamClient refused = Connect();
    EXPECT_FALSE(GreetedId(refused));
    EXPECT_TRUE(refused.WaitClosed(2000));
    EXPECT_EQ(server->ClientCount(), kMost);
    server.reset();
    // One line for the 736 refused in a row, one for the last.
    EXPECT_EQ(LoggedLines("TESTPIPE: уже подключено наибольшее число клиентов (64), новые подключения отклоняются"),
              2u);
}

TEST_F(PipeServerTest, AllClientsTogetherHoldNoMoreThanOneCapAndTheOneHoldingMostGoesFirst)
{
    InitLogs();
    TEvents events;
    events.GreetWithId = true;
    auto server = MakeServer(events);
    // Each client alone could hold far more than all of them together may.
    constexpr size_t kTotal = 2u << 20;
    server->SetMaxTotalQueuedBytes(kTotal);
    constexpr int kStalled = 6;
    std::vector<TLogStreamClient> stalled;
    for (int i = 0; i < kStalled; ++i)
        stalled.push_back(Connect());
    TLogStreamClient reader = Connect();
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Connected) == kStalled + 1; }));
    const std::optional<TPipeId> readerId = GreetedId(reader);
    ASSERT_TRUE(readerId);
    std::vector<TPipeId> ids;
    {
        std::lock_guard guard(events.Lock);
        for (TPipeId id : events.Connected)
            if (id != *readerId)
                ids.push_back(id);
    }

    // Large messages for the stalled ones (pieces and control messages
    // count too), small ones for the reader.
    const std::vector<uint8_t> large = Bytes(100'000), small = Bytes(8 * 1024);
    size_t most = 0, received = 0;
    for (int i = 0; i < 200; ++i) {
        for (TPipeId id : ids)
            server->Write(id, large.data(), large.size());
        ASSERT_TRUE(server->Write(*readerId, small.data(), small.size())) << i;
        most = std::max(most, server->TotalQueuedBytes());
        if (reader.NextMessage(2000))
            ++received;
    }
    EXPECT_EQ(received, 200u);
    EXPECT_LE(most, kTotal);
    ASSERT_TRUE(WaitFor([&] { return Count(events, &TEvents::Disconnected) == static_cast<size_t>(kStalled); }));
    {
        std::lock_guard guard(events.Lock);
        EXPECT_EQ(std::set<TPipeId>(events.Disconnected.begin(), events.Disconnected.end()),
                  std::set<TPipeId>(ids.begin(), ids.end()));
    }
    // Every byte taken from the shared cap went back to it.
    EXPECT_TRUE(WaitFor([&] { return server->TotalQueuedBytes() == 0; })) << server->TotalQueuedBytes();
    server.reset();
    EXPECT_EQ(LoggedLines("не успевает принимать данные и отключён"), static_cast<size_t>(kStalled));
}

TEST_F(PipeServerTest, OutOfDescriptorsTheListenerSaysSoOnceBacksOffAndTakesTheClientLater)
{
    InitLogs();
    AddAppLog("the log file is open"); // before descriptors run out
    ASSERT_TRUE(WaitFor([&] { return !LogFiles().empty(); }));
    TEvents events;
    events.GreetWithId = true;
    auto server = MakeServer(events);
    TLogStreamClient first = Connect();
    ASSERT_TRUE(GreetedId(first));

    // Every descriptor below a low limit in use but one, which the client takes.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filled;
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
        filled.push_back(fd);
    ASSERT_FALSE(filled.empty());
    close(filled.back());
    filled.pop_back();
    TLogStreamClient waiting(Path());
    const bool connected = waiting.Connected();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const size_t errors = Count(events, &TEvents::Errors);
    for (int fd : filled)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_TRUE(connected);
    // 100, 200, 400 ms apart and so on: a few tries, not a spin.
    EXPECT_GE(errors, 2u);
    EXPECT_LE(errors, 6u);
    EXPECT_EQ(At(events, &TEvents::Errors, 0), EMFILE);
    EXPECT_TRUE(GreetedId(waiting)); // taken once there are descriptors again
    server.reset();
    EXPECT_EQ(LoggedLines("TESTPIPE: не удалось принять клиента (" + std::string(std::strerror(EMFILE)) +
                          "), приём отложен"),
              1u);
}

} // namespace quarn
