// The TCP client channel end to end: the channel list starts the TCP thread,
// a requester queues tasks the way a device does, and a loopback peer plays
// the device (or a converter) on the other side.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/DescriptorShortage.h"
#include "engine/channels/EthernetChannel.h"
#include "platform/Clock.h"
#include "platform/Epoll.h"
#include "platform/Exception.h"
#include "platform/HostLookup.h"
#include "platform/TcpSocket.h"
#include "platform/Wakeup.h"
#include "tests/engine/channels/ChannelTestSupport.h"
#include "tests/engine/channels/DescriptorsTaken.h"
#include "tests/support/NetPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quarn {

namespace {

using test::Bytes;
using test::TBytes;
using test::TTcpDevicePeer;

// Answers every request with its bytes, the top bit set.
void Echo(TTcpDevicePeer& peer, const TBytes& request)
{
    // The top bit makes an answer differ from its request, 0x01 becoming 0x81, so a test cannot
    // take its own bytes for the reply as long as they are below 0x80.
    TBytes answer;
    for (const uint8_t b : request)
        answer.push_back(static_cast<uint8_t>(b | 0x80));
    peer.Write(answer);
}

// Given to Start as the predicate on channels; it accepts each one, so that no channel is left out
// for want of a user.
bool InUse(const TChannel&) { return true; }

// Counts its exchange passes.
class TCountingChannel : public TEthernetChannel {
public:
    // Atomic because the TCP thread counts while the test thread reads. Connecting takes passes
    // too, so tests compare the count before and after a step and not its absolute value.
    std::atomic<int> Passes{0};
    void ProcessQueue() override
    {
        ++Passes;
        TEthernetChannel::ProcessQueue();
    }
};

class EthernetChannelTest : public ::testing::Test, public test::TChannelLogFixture {
protected:
    // The thread has to stop while the channels still exist. The body runs before the members are
    // destroyed, so this also covers a test that an ASSERT has left early.
    ~EthernetChannelTest() override { List.Stop(); }

    // Builds a channel of the wanted kind with short times, hands it to the fixture and returns it
    // typed. Tests change further settings through the reference, mostly before List.Start; a
    // change made after that is one at run time.
    template <class TKind = TEthernetChannel>
    TKind& Add(const std::string& name, const std::string& host, uint16_t port, bool ipv4 = true)
    {
        auto channel = std::make_unique<TKind>();
        TKind& added = *channel;
        channel->SetName(name);
        channel->SetHost(host);
        channel->SetPort(port);
        channel->SetIPv4(ipv4);
        // Short enough for a lost line to come back well within the five seconds the tests wait
        // for a connection.
        channel->SetReconnectPeriod(200);
        channel->SetTimeout(1000);
        channel->SetInterval(10);
        channel->SetDelay(0);
        // Channels owns the object and the list gets a raw pointer. The returned reference stays
        // good when the vector grows, since only the unique_ptr moves and the channel itself stays
        // in place on the heap.
        Channels.push_back(std::move(channel));
        List.Add(Channels.back().get());
        return added;
    }

    std::vector<std::unique_ptr<TEthernetChannel>> Channels;
    TChannelsList List{false};
};

// A device peer for many connections at once: every chunk read is sent
// back with the top bit of each byte set.
class TManyConnectionsPeer {
public:
    TManyConnectionsPeer()
    {
        if (!FListener.Listen(0))
            throw Exception("the peer cannot listen");
        // Keys tell the events apart: 0 is the listener, 1 the stop signal, and a connection has
        // its index plus 2.
        FPoller.Add(FListener.Handle(), seReadable, 0);
        FPoller.Add(FStop.Handle(), seReadable, 1);
        // The thread starts last, once both handles are registered, so Run never waits on a
        // half-built poller.
        FThread = std::thread([this] { Run(); });
    }
    ~TManyConnectionsPeer()
    {
        // Run waits without a time-out, so the signal has to come before the join or the join
        // would never return.
        FStop.Signal();
        FThread.join();
    }
    uint16_t Port() const { return FListener.LocalPort(); }
    int Accepted() const { return FAccepted.load(); }

private:
    void Run()
    {
        std::vector<TEpoll::TEvent> events;
        uint8_t buffer[256];
        for (;;) {
            FPoller.Wait(events, -1);
            for (const TEpoll::TEvent& event : events) {
                if (event.Key == 1)
                    return;
                if (event.Key == 0) {
                    // Accepts until no open socket comes back, because one readiness report may
                    // stand for many waiting connections.
                    for (TTcpSocket socket = FListener.Accept(); socket.IsOpen(); socket = FListener.Accept()) {
                        // Taken before the push: the first connection gets key 2 and lands at
                        // index 0, where event.Key - 2 finds it again.
                        const uint64_t key = FConnections.size() + 2;
                        FPoller.Add(socket.Handle(), seReadable, key);
                        FConnections.push_back(std::move(socket));
                        ++FAccepted;
                    }
                    continue;
                }
                TTcpSocket& connection = FConnections[event.Key - 2];
                size_t received = 0;
                if (connection.Receive(buffer, sizeof(buffer), received) != TSocketIo::Done) {
                    // The closed socket keeps its slot. Erasing it would shift the later
                    // connections away from the indexes their keys stand for.
                    connection.Close();
                    continue;
                }
                for (size_t i = 0; i < received; ++i)
                    buffer[i] |= 0x80;
                size_t sent = 0;
                connection.Send(buffer, received, sent);
            }
        }
    }

    TTcpListener FListener;
    TEpoll FPoller;
    TWakeup FStop;
    std::vector<TTcpSocket> FConnections;
    std::atomic<int> FAccepted{0};
    std::thread FThread;
};

// The channel throws from its pass while told to, as a broken step would.
class TThrowingChannel : public TEthernetChannel {
public:
    // Set by the test thread and read by the TCP thread, hence atomic.
    std::atomic<bool> Throw{false};
    void ProcessQueue() override
    {
        // Throws before the base pass runs, so a broken pass does no exchange work at all.
        if (Throw.load())
            throw Exception("broken pass");
        TEthernetChannel::ProcessQueue();
    }
};

} // namespace

TEST_F(EthernetChannelTest, PollsALoopbackPeerOverIPv4AndIPv6AndSurvivesItsClosingAndReturning)
{
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        TTcpDevicePeer peer(ipv6, Echo);
        const std::string host = ipv6 ? "::1" : "127.0.0.1";
        TEthernetChannel channel;
        channel.SetName(ipv6 ? "Шесть" : "Четыре");
        channel.SetHost(host);
        channel.SetIPv4(!ipv6);
        channel.SetPort(peer.Port());
        channel.SetReconnectPeriod(200);
        channel.SetTimeout(1000);
        channel.SetInterval(10);
        // Each round has its own list, and so its own start and stop of the TCP thread. It is
        // declared after the channel and is therefore destroyed first.
        TChannelsList list(false);
        list.Add(&channel);
        list.Start(InUse);
        test::TTrafficCapture traffic;
        traffic.Attach(channel);
        ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));

        test::TTestRequester requester(channel);
        requester.Queue(Bytes({0x01, 0x02, 0x03}));
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_EQ(requester.Answer(), Bytes({0x81, 0x82, 0x83}));
        // A SendTime of 1 marks a task that ended without being sent, as the lost line below
        // shows; a larger value is a real time of sending.
        EXPECT_GT(requester.Task().SendTime(), 1u);

        peer.GoAway();
        // The request is queued only once the loss has been noticed, so it meets a channel known
        // to be closed and not a line about to break.
        ASSERT_TRUE(test::WaitUntil([&] { return !channel.Connected(); }, 5000));
        requester.Queue(Bytes({0x04}));
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_TRUE(requester.Answer().empty()) << "no device waits for a lost line";
        EXPECT_EQ(requester.Task().SendTime(), 1u);

        peer.Return();
        ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
        requester.Queue(Bytes({0x05}));
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_EQ(requester.Answer(), Bytes({0x85}));
        // One connection at the start and one after the return; a needless reconnection in between
        // would make it more.
        EXPECT_EQ(peer.Accepted(), 2);
        list.Stop();
        EXPECT_FALSE(channel.Connected());

        const std::string address = host + ":" + std::to_string(peer.Port());
        const std::vector<std::string> texts = traffic.Texts();
        ASSERT_GE(texts.size(), 2u);
        // The capture is attached before the first request, so the first two entries are that
        // request and its answer, each with address, direction, byte count and hex bytes.
        EXPECT_EQ(texts[0], address + ";SEND;3;01 02 03");
        EXPECT_EQ(texts[1], address + ";REC;3;81 82 83");
    }
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Запуск потока управления TCP каналами"), 2u);
    EXPECT_EQ(CountContaining(lines, "Останов потока управления TCP каналами"), 2u);
    // Two address families, each with a first connection and one after the return, give four
    // lines.
    EXPECT_EQ(CountContaining(lines, "успешно установлено"), 4u);
    // Only the peer's going away is logged as a break. The list also closes a live line when it
    // stops, and that must not add a second one.
    EXPECT_EQ(CountContaining(lines, "Разрыв соединения с сервером по каналу \"Шесть (::1:"), 1u);
    EXPECT_EQ(CountContaining(lines, "Разрыв соединения с сервером по каналу \"Четыре (127.0.0.1:"), 1u);
}

// The answer and the end of the stream often come in one readiness report:
// the lost line is still seen at once, with no more traffic on it.
TEST_F(EthernetChannelTest, APeerThatAnswersAndHangsUpAtOnceIsSeenGone)
{
    TTcpDevicePeer peer(false, [](TTcpDevicePeer& p, const TBytes& request) {
        Echo(p, request);
        p.CloseConnection();
    });
    TEthernetChannel& channel = Add("Прощание", "127.0.0.1", peer.Port());
    List.Start(InUse);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
        test::TTestRequester requester(channel);
        requester.Queue({0x11, 0x22});
        // The loss is awaited before the task, with nothing more sent, so it must be noticed from
        // the hang-up alone. What the answer holds is not checked here, only that the task ends.
        ASSERT_TRUE(test::WaitUntil([&] { return !channel.Connected(); }, 5000));
        ASSERT_TRUE(requester.WaitDone());
    }
    List.Stop();
    // One line for each of the three rounds, so a single hang-up must not be reported twice.
    EXPECT_EQ(CountContaining(FinishLogs(), "Разрыв соединения с сервером по каналу \"Прощание"), 3u);
}

TEST_F(EthernetChannelTest, FailedAttemptsAreLoggedAndRepeatedOnlyAfterTheReconnectPeriod)
{
    struct TCase {
        const char* Name;
        std::string Host;
        uint16_t Port;
        bool IPv4;
        const char* Line;
    };
    // Three ways to fail before a connection exists: a port where nobody listens, a name under the
    // reserved .invalid domain, and an IPv6 address on a channel set to IPv4. The last two fail
    // while the address is looked up, so their port 502 is never tried.
    const TCase cases[] = {
        {"Отказ", "127.0.0.1", test::FreeTcpPort(), true, "Ошибка при установке соединения по каналу \"Отказ (127.0.0.1:"},
        {"Нет имени", "quarn-no-such-host.invalid", 502, true,
         "Ошибка при получении IP адреса по каналу \"Нет имени (quarn-no-such-host.invalid:502)\""},
        {"Не то семейство", "::1", 502, true, "Ошибка при получении IP адреса по каналу \"Не то семейство (::1:502)\""},
    };
    std::vector<std::unique_ptr<test::TTestRequester>> requesters;
    for (const TCase& c : cases) {
        TEthernetChannel& channel = Add(c.Name, c.Host, c.Port, c.IPv4);
        // Replaces the 200 ms set by Add. Attempts then fall at about 0, 300, 600 and 900 ms of
        // the 1100 ms slept below, which is four; the upper bound of five leaves room for one
        // more.
        channel.SetReconnectPeriod(300);
    }
    List.Start(InUse);
    for (auto& channel : Channels) {
        requesters.push_back(std::make_unique<test::TTestRequester>(*channel));
        requesters.back()->Queue(Bytes({0x01}));
    }
    for (auto& requester : requesters) {
        // The task ends although its channel never connects: a device must not hang on a line that
        // cannot be opened.
        ASSERT_TRUE(requester->WaitDone());
        EXPECT_TRUE(requester->Answer().empty());
        EXPECT_EQ(requester->Task().SendTime(), 1u) << "nothing was sent";
    }
    // About four attempts fit in this time; one per cycle would be hundreds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    List.Stop();
    for (auto& channel : Channels)
        EXPECT_FALSE(channel->Connected());
    const std::vector<std::string> lines = FinishLogs();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t attempts = CountContaining(lines, c.Line);
        EXPECT_GE(attempts, 1u);
        EXPECT_LE(attempts, 5u);
    }
}

TEST_F(EthernetChannelTest, ChannelsOutOfDescriptorsSpeakOnceAndOneLineCountsThem)
{
    // Nobody listens here, so the channels never connect and keep asking for a new socket every 20
    // ms or so.
    const uint16_t port = test::FreeTcpPort();
    for (const char* name : {"Без дескриптора 1", "Без дескриптора 2"})
        Add(name, "127.0.0.1", port).SetReconnectPeriod(20);
    AddAppLog("Начало"); // the log file is open before the descriptors run out
    ASSERT_TRUE(WaitFor([&] { return !AllLines().empty(); }));
    // Read through a descriptor taken beforehand: none is left to open it later.
    const test::TLogFileWatch log(LogsDir() + "/" + LogFiles().back());
    ASSERT_TRUE(log.IsOpen());
    // The thread is started before the descriptors are taken, so the shortage meets a thread
    // already running and hits the sockets of its channels.
    List.Start(InUse);
    std::string summary;
    {
        // The inner scope gives the descriptors back before the list is stopped and the log files
        // are opened for reading.
        const test::TDescriptorsTaken taken;
        // The expected text is built from the lowered limit in force during the shortage, not the
        // one the process started with, and from the two channels shut out.
        summary = DescriptorShortageLine(2, taken.Limit);
        // Hundreds of attempts each before the summary comes.
        EXPECT_TRUE(WaitFor([&] { return log.Contains(summary); }, 10000)) << summary;
    }
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, summary), 1u);
    // The wait of ten seconds at most is shorter than the minute between two lines of one channel,
    // so hundreds of failures still leave one line each.
    for (const char* name : {"Без дескриптора 1", "Без дескриптора 2"})
        EXPECT_EQ(CountContaining(lines, std::string("Ошибка при создании сокета по каналу \"") + name), 1u) << name;
}

TEST_F(EthernetChannelTest, ASlowNameLookupNeverHoldsUpTheOtherChannels)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    // Stands in for a name server that does not answer: it blocks until the test releases it, or
    // for 20 seconds so that a failed test still ends. The empty address together with the error
    // text reports a failed lookup, and that text ends the log line expected below.
    SetHostResolver([&](const std::string& host, bool, std::string& error) {
        std::unique_lock guard(lock);
        released.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
        error = "no answer for " + host;
        return std::string();
    });
    // Puts the standard resolver back on every way out, also when an ASSERT returns early, so
    // later tests do not call a lambda whose captures are gone.
    struct TRestore {
        ~TRestore() { SetHostResolver(nullptr); }
    } restore;

    TTcpDevicePeer peer(false, Echo);
    Add("Медленное имя", "slow.example", 502);
    TEthernetChannel& live = Add("Живой", "127.0.0.1", peer.Port());
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return live.Connected(); }, 5000));
    test::TTestRequester requester(live);
    // All five exchanges finish while the lookup is still blocked, since release is set only after
    // the loop. A lookup made on the TCP thread itself would stall them.
    for (uint8_t i = 0; i < 5; ++i) {
        requester.Queue({i});
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_EQ(requester.Answer(), TBytes{static_cast<uint8_t>(i | 0x80)});
    }
    {
        std::lock_guard guard(lock);
        // Changed under the mutex, so that the resolver cannot miss the wake-up between testing
        // the flag and going to sleep.
        release = true;
    }
    released.notify_all();
    const std::string line =
        "Ошибка при получении IP адреса по каналу \"Медленное имя (slow.example:502)\": no answer for slow.example";
    EXPECT_TRUE(WaitFor([&] { return CountContaining(AllLines(), line) == 1; }));
    List.Stop();
}

TEST_F(EthernetChannelTest, AnAnswerEndsAtTheFirstPauseOfTheInterval)
{
    TTcpDevicePeer peer(false, [](TTcpDevicePeer& p, const TBytes& request) {
        if (request[0] == 0x01) { // two parts closer than the interval: one answer
            p.Write({0xA1, 0xA2});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            p.Write({0xA3});
        } else { // a pause longer than the interval ends the answer
            // The answer is complete about 200 ms after this byte, while the next one leaves after
            // 600 ms, too late to belong to it.
            p.Write({0xB1});
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            p.Write({0xB2});
        }
    });
    TEthernetChannel& channel = Add("Части", "127.0.0.1", peer.Port());
    // Chosen well between the two pauses of the peer, 10 ms and 600 ms, so that a slow machine
    // does not turn one case into the other. The time-out of 2000 ms is longer than either answer
    // takes.
    channel.SetInterval(200);
    channel.SetTimeout(2000);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));

    test::TTestRequester requester(channel);
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0xA1, 0xA2, 0xA3}));
    requester.Queue({0x02});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0xB1}));
}

TEST_F(EthernetChannelTest, PartsOfAnAnswerStillComingCostNoPass)
{
    TTcpDevicePeer peer(false, [](TTcpDevicePeer& p, const TBytes&) {
        // The parts are 20 ms apart, far below the interval of 200 ms, so all four make one
        // answer.
        for (uint8_t part = 1; part <= 4; ++part) {
            p.Write({part});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    TCountingChannel& channel = Add<TCountingChannel>("По частям", "127.0.0.1", peer.Port());
    channel.SetInterval(200);
    channel.SetTimeout(3000);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));

    test::TTestRequester requester(channel);
    // Read after the connection is up, so the passes spent on connecting are not counted.
    const int before = channel.Passes.load();
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({1, 2, 3, 4}));
    // One pass sends, one takes the answer once it is complete; at most one more.
    EXPECT_LE(channel.Passes.load() - before, 3);
}

TEST_F(EthernetChannelTest, APeerThatFloodsTheLineFillsTheInputBufferAndNoMore)
{
    TTcpDevicePeer peer(false, [](TTcpDevicePeer& p, const TBytes&) {
        for (int i = 0; i < 5; ++i)
            p.Write(TBytes(20000, 0xC3));
    });
    TEthernetChannel& channel = Add("Поток", "127.0.0.1", peer.Port());
    // Loopback may pause a long transfer now and then: a generous interval
    // keeps the flood one answer.
    channel.SetInterval(1000);
    channel.SetTimeout(5000);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    test::TTestRequester requester(channel);
    // Above the 100000 bytes the peer writes (5 times 20000), so the task's own limit does not
    // shorten the answer and the input buffer alone decides.
    requester.Task().SetMaxRecSize(200000);
    requester.Queue({0x03});
    ASSERT_TRUE(requester.WaitDone(10000));
    // What fitted: the chunks that came while there was room, whole.
    const TBytes answer = requester.Answer();
    EXPECT_GT(answer.size(), 0u);
    EXPECT_LE(answer.size(), TSocketChannel::kInputSize);
    EXPECT_EQ(answer, TBytes(answer.size(), 0xC3));
    // An overfull buffer costs the surplus bytes, not the connection.
    EXPECT_TRUE(channel.Connected());
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Количество байт в канале Поток превышает размер приемного буфера"), 1u)
        << "one line per request, not one per chunk";
}

TEST_F(EthernetChannelTest, ARequestLongerThanTheSendBufferIsRefusedAndTheLineStays)
{
    // Without a handler the peer reads and counts bytes but answers nothing.
    TTcpDevicePeer peer(false, nullptr);
    TEthernetChannel& channel = Add("Длинный", "127.0.0.1", peer.Port());
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    test::TTestRequester requester(channel);
    for (int i = 0; i < 2; ++i) {
        // One byte over the limit. It is refused twice so that the log check at the end can show
        // that the second refusal adds no second line.
        requester.Queue(TBytes(TSocketChannel::kSendBufferSize + 1, 0x11));
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_EQ(requester.Task().SendTime(), 1u) << "not sent";
    }
    EXPECT_TRUE(channel.Connected());
    // The peer will not answer, so the accepted request ends by its time-out; a short one saves
    // the wait.
    channel.SetTimeout(50);
    // A request of exactly the buffer size is still allowed, so the limit is inclusive.
    requester.Queue(TBytes(TSocketChannel::kSendBufferSize, 0x22));
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_GT(requester.Task().SendTime(), 1u);
    // The count equals the accepted request alone, which shows that no part of the two refused
    // ones went out.
    ASSERT_TRUE(test::WaitUntil([&] { return peer.BytesSeen() == TSocketChannel::kSendBufferSize; }, 5000));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Запрос по каналу \"Длинный (127.0.0.1:"), 1u);
}

TEST_F(EthernetChannelTest, APeerThatStopsReadingNeverBlocksTheThreadAndFailsTheLineInTime)
{
    TTcpDevicePeer stuck(false, nullptr);
    TTcpDevicePeer live(false, Echo);
    TEthernetChannel& channel = Add("Не читает", "127.0.0.1", stuck.Port());
    TEthernetChannel& other = Add("Соседний", "127.0.0.1", live.Port());
    channel.SetTimeout(300);
    // Keeps the failed channel closed for the rest of the test; a quick reconnection could hide
    // the loss that is waited for below.
    channel.SetReconnectPeriod(100000);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected() && other.Connected(); }, 5000));
    // Reading stops only after both lines are up. From here on the bytes sent pile up in the
    // kernel's buffers at both ends.
    stuck.SetReading(false);

    // Requests the device gives up once they are sent pile up in the socket
    // buffers until the channel cannot hand a request over any more.
    test::TTestRequester requester(channel);
    test::TTestRequester neighbour(other);
    const TBytes request(TSocketChannel::kSendBufferSize, 0x5A);
    int sent = 0;
    for (; sent < 1000 && channel.Connected(); ++sent) {
        // Cleared so that the wait below sees the mark of this request and not the one left by the
        // previous.
        requester.Task().SetSendTime(0);
        requester.Queue(request);
        // Either the request has gone out or it has ended without leaving; the second happens once
        // the line is full, so both must end the wait.
        ASSERT_TRUE(test::WaitUntil([&] { return requester.Task().SendTime() != 0 || !requester.Task().Active(); },
                                    3000));
        // Gives up the answer that will never come, which frees the channel for the next request
        // without waiting for the time-out.
        requester.Task().Withdraw();
        if (sent % 50 == 0) {
            // The neighbour is served all along.
            neighbour.Queue({0x07});
            ASSERT_TRUE(neighbour.WaitDone(3000));
            EXPECT_EQ(neighbour.Answer(), Bytes({0x87}));
        }
    }
    // A request that cannot leave is no request sent: the line closes.
    requester.Queue(request);
    // Holds whether the line broke inside the loop or breaks on this request: the task ends with
    // no answer in both cases.
    ASSERT_TRUE(requester.WaitDone(3000));
    EXPECT_TRUE(requester.Answer().empty());
    ASSERT_TRUE(test::WaitUntil([&] { return !channel.Connected(); }, 3000));
    neighbour.Queue({0x08});
    ASSERT_TRUE(neighbour.WaitDone(3000));
    EXPECT_EQ(neighbour.Answer(), Bytes({0x88}));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    // One line for the failed send, however many requests were handed over before it.
    EXPECT_EQ(CountContaining(lines, "Ошибка при отправке запроса по каналу \"Не читает (127.0.0.1:"), 1u);
}

TEST_F(EthernetChannelTest, ARequestTheSocketTakesInPartsReachesThePeerWholeAndInOrder)
{
    // Zero keeps the peer silent while the buffers are being filled. Once set, it is the total at
    // which the peer has seen every byte and answers, so an answer proves that nothing was lost.
    std::atomic<size_t> expected{0};
    TTcpDevicePeer peer(false, [&](TTcpDevicePeer& p, const TBytes&) {
        if (expected.load() && p.BytesSeen() == expected.load())
            p.Write({0x55});
    });
    TCountingChannel& channel = Add<TCountingChannel>("Медленный", "127.0.0.1", peer.Port());
    channel.SetTimeout(5000);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    // A small send buffer: the last request surely waits for room.
    const int small = 4096;
    ASSERT_EQ(setsockopt(channel.Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    peer.SetReading(false);

    // Requests the device gives up once they are sent fill the socket
    // buffers until the channel's socket takes nothing more.
    test::TTestRequester requester(channel);
    size_t total = 0;
    bool full = false;
    for (int i = 0; i < 1000 && !full; ++i) {
        requester.Task().SetSendTime(0);
        // Each request is filled with its own number, modulo 256, so that the order can be checked
        // byte by byte afterwards.
        requester.Queue(TBytes(TSocketChannel::kSendBufferSize, static_cast<uint8_t>(i)));
        ASSERT_TRUE(test::WaitUntil([&] { return requester.Task().SendTime() != 0; }, 3000));
        requester.Task().Withdraw();
        total += TSocketChannel::kSendBufferSize;
        pollfd fd{channel.Socket(), POLLOUT, 0};
        // poll returns 0 when the socket had no room for 20 ms, which is taken as both ends being
        // full.
        full = poll(&fd, 1, 20) == 0;
    }
    ASSERT_TRUE(full);
    ASSERT_TRUE(channel.Connected());
    const TBytes last(TSocketChannel::kSendBufferSize, 0xEE);
    // Set before the request is queued and before the peer reads again, so the handler cannot pass
    // the total unnoticed.
    expected = total + last.size();
    requester.Queue(last);
    // Gives the thread time to take the request and find the socket full, so that it has to wait
    // for room before the peer starts to read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.SetReading(true);
    ASSERT_TRUE(requester.WaitDone(10000));
    EXPECT_EQ(requester.Answer(), Bytes({0x55}));
    EXPECT_TRUE(channel.Connected());
    // Chunk by chunk, the bytes came in the order they were sent.
    const std::vector<TBytes> seen = peer.Seen();
    TBytes all;
    for (const TBytes& chunk : seen)
        all.insert(all.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(all.size(), expected.load());
    for (size_t i = 0; i < all.size(); ++i) {
        // Byte k of the filling belongs to request k / kSendBufferSize; from total on it is the
        // last request, 0xEE. The cast wraps just as it did when the requests were filled, so
        // request 256 holds zeros again.
        const uint8_t want = i >= total ? 0xEE : static_cast<uint8_t>(i / TSocketChannel::kSendBufferSize);
        if (all[i] != want) {
            ADD_FAILURE() << "byte " << i << " is " << int(all[i]);
            // Stops at the first wrong byte, since one shift would otherwise report every byte
            // after it.
            break;
        }
    }

    // Once the bytes are out, room on the socket wakes the thread no more,
    // and the next request goes out at once and is answered.
    const int before = channel.Passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(channel.Passes.load() - before, 2) << "nothing was due";
    // The handler falls silent again, so the test itself writes the reply, and only after it has
    // seen the request arrive.
    expected = 0;
    requester.Queue({0x01});
    ASSERT_TRUE(test::WaitUntil([&] { return peer.BytesSeen() == total + last.size() + 1; }, 5000));
    peer.Write({0x56});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x56}));
}

TEST_F(EthernetChannelTest, AnErrorEscapingOneChannelsPassClosesThatChannelOnly)
{
    TTcpDevicePeer brokenPeer(false, Echo);
    TTcpDevicePeer peer(false, Echo);
    auto broken = std::make_unique<TThrowingChannel>();
    broken->SetName("Сломанный");
    broken->SetHost("127.0.0.1");
    broken->SetPort(brokenPeer.Port());
    broken->SetReconnectPeriod(100);
    TThrowingChannel& brokenChannel = *broken;
    // The list and the fixture share this object: the list gets the raw pointer while Channels
    // takes ownership on the next line, all before the thread starts.
    List.Add(broken.get());
    Channels.push_back(std::move(broken));
    TEthernetChannel& healthy = Add("Исправный", "127.0.0.1", peer.Port());
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return brokenChannel.Connected() && healthy.Connected(); }, 5000));

    // Switched on only after both channels are connected, so it is a working line that breaks.
    brokenChannel.Throw = true;
    test::TTestRequester lost(brokenChannel); // brings a pass, which breaks
    lost.Queue({0x00});
    // The task is ended with an empty answer when its channel breaks; otherwise the device would
    // wait for a pass that never succeeds.
    ASSERT_TRUE(lost.WaitDone());
    EXPECT_TRUE(lost.Answer().empty());
    ASSERT_TRUE(test::WaitUntil([&] { return !brokenChannel.Connected(); }, 5000));
    test::TTestRequester requester(healthy);
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x81})) << "the thread goes on";
    brokenChannel.Throw = false;
    // Nothing is restarted by hand: once the passes work again, the channel returns on its own
    // reconnect period of 100 ms.
    ASSERT_TRUE(test::WaitUntil([&] { return brokenChannel.Connected(); }, 5000));
    test::TTestRequester again(brokenChannel);
    again.Queue({0x02});
    ASSERT_TRUE(again.WaitDone());
    EXPECT_EQ(again.Answer(), Bytes({0x82}));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    // At least one and not exactly one: while Throw is set the channel may reconnect and break
    // again.
    EXPECT_GE(CountContaining(lines, "Channel: Сломанный, Exception: broken pass"), 1u);
    EXPECT_GE(CountContaining(lines, "Ошибка в потоке управления TCP каналами: broken pass"), 1u);
    // A single stop line, the one from List.Stop, shows that the exception did not end the thread.
    EXPECT_EQ(CountContaining(lines, "Останов потока управления TCP каналами"), 1u);
}

TEST_F(EthernetChannelTest, ANewAddressAtRunTimeClosesTheLineAndConnectsThere)
{
    TTcpDevicePeer first(false, Echo);
    // The second peer answers 0x22 and does not echo, so the same request 0x01 tells which device
    // replied: 0x81 from the first, 0x22 from the second.
    TTcpDevicePeer second(false, [](TTcpDevicePeer& p, const TBytes&) { p.Write({0x22}); });
    TEthernetChannel& channel = Add("Переезд", "127.0.0.1", first.Port());
    channel.SetReconnectPeriod(100);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    test::TTestRequester requester(channel);

    channel.SetDelay(5); // taken over without a new connection
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x81}));
    EXPECT_EQ(first.Accepted(), 1);

    channel.SetPort(second.Port());
    // Connected alone could still mean the old line, so the second peer must have accepted as
    // well.
    ASSERT_TRUE(test::WaitUntil([&] { return second.Accepted() == 1 && channel.Connected(); }, 5000));
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x22}));
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    // One line for the delay and one for the port. The reconnect period was set before the start
    // and is not a change at run time.
    EXPECT_EQ(CountContaining(lines, "Смена настроек в канале Переезд"), 2u);
}

TEST_F(EthernetChannelTest, AConnectedChannelWithNothingDueIsNotVisitedAndWakesForATask)
{
    TTcpDevicePeer peer(false, Echo);
    auto counting = std::make_unique<TCountingChannel>();
    counting->SetName("Тихий");
    counting->SetHost("127.0.0.1");
    counting->SetPort(peer.Port());
    counting->SetTimeout(1000);
    counting->SetInterval(0);
    TCountingChannel& channel = *counting;
    List.Add(counting.get());
    Channels.push_back(std::move(counting));
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 5000));
    test::TTestRequester requester(channel);
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());

    const int before = channel.Passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Two passes are allowed for work left over from the exchange; a thread that polled its
    // channels would make far more in 500 ms.
    EXPECT_LE(channel.Passes.load() - before, 2) << "nothing was due for half a second";

    // Sleeping costs no time to a task that comes.
    for (uint8_t i = 2; i < 12; ++i) {
        const auto queued = std::chrono::steady_clock::now();
        requester.Queue({i});
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_EQ(requester.Answer(), Bytes({static_cast<uint8_t>(i | 0x80)}));
        // A task has to wake the thread itself. If it waited for the next timer, this limit would
        // be passed.
        EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(500));
    }
}

TEST_F(EthernetChannelTest, TimeOutsAndDelaysFallDueWhileTheThreadSleeps)
{
    TTcpDevicePeer silent(false, nullptr);
    TTcpDevicePeer peer(false, Echo);
    TEthernetChannel& mute = Add("Немой", "127.0.0.1", silent.Port());
    TEthernetChannel& slow = Add("С паузой", "127.0.0.1", peer.Port());
    mute.SetTimeout(300);
    slow.SetDelay(200);
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil([&] { return mute.Connected() && slow.Connected(); }, 5000));

    // No answer: the time-out alone ends the task.
    test::TTestRequester unanswered(mute);
    // Taken before the task is queued, so the measured time includes the whole time-out. The check
    // allows 290 ms for a time-out of 300 ms, leaving 10 ms for rounding between clocks.
    const auto sent = std::chrono::steady_clock::now();
    unanswered.Queue({0x01});
    ASSERT_TRUE(unanswered.WaitDone(3000));
    EXPECT_TRUE(unanswered.Answer().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(290));

    // The second request waits out the delay after the first answer.
    test::TTestRequester first(slow), second(slow);
    // Both tasks are queued at once, so the second is ready as soon as the first is answered and
    // only the delay holds it back.
    first.Queue({0x02});
    second.Queue({0x03});
    ASSERT_TRUE(first.WaitDone(3000));
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.WaitDone(3000));
    EXPECT_EQ(second.Answer(), Bytes({0x83}));
    // Compares the times of sending recorded in the tasks, so a slow test thread does not distort
    // the gap of at least 200 ms.
    EXPECT_GE(second.Task().SendTime() - first.Task().SendTime(), 200u);
    // The upper bound shows that the delay itself wakes the thread, and that the second request
    // does not wait for some later event.
    EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(1500));
}

TEST_F(EthernetChannelTest, FiveThousandChannelsAllDueInTheSameMillisecondAreEachAnswered)
{
    constexpr int kChannels = 5000;
    // Both ends live in this process: past 4,096 descriptors by far.
    ASSERT_TRUE(test::RaiseDescriptorLimit(2 * kChannels + 512));
    // Devices behind several ports, so that no listener's backlog of
    // half-open connections holds the start up.
    constexpr int kPeers = 5;
    std::vector<std::unique_ptr<TManyConnectionsPeer>> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(std::make_unique<TManyConnectionsPeer>());
    for (int i = 0; i < kChannels; ++i) {
        TEthernetChannel& channel = Add("Много" + std::to_string(i), "127.0.0.1", peers[i % kPeers]->Port());
        channel.SetTimeout(5000);
        channel.SetInterval(0);
    }
    List.Start(InUse);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return std::all_of(Channels.begin(), Channels.end(), [](auto& c) { return c->Connected(); }); }, 30000));
    // i % kPeers deals the channels out evenly, so each peer must have accepted exactly 1000, with
    // no connection made twice.
    for (auto& peer : peers)
        EXPECT_EQ(peer->Accepted(), kChannels / kPeers);

    std::vector<std::unique_ptr<test::TTestRequester>> requesters;
    for (auto& channel : Channels)
        requesters.push_back(std::make_unique<test::TTestRequester>(*channel));
    // All requests are queued before any answer is awaited, so that the channels fall due
    // together. The request is the channel number, low byte first: 300 is 0x012C, sent as 2C 01
    // and answered as AC 81.
    for (int i = 0; i < kChannels; ++i)
        requesters[i]->Queue({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    for (int i = 0; i < kChannels; ++i) {
        ASSERT_TRUE(requesters[i]->WaitDone(10000)) << i;
        ASSERT_EQ(requesters[i]->Answer(),
                  Bytes({static_cast<uint8_t>(i | 0x80), static_cast<uint8_t>((i >> 8) | 0x80)}))
            << i;
    }
    // The peers are local to this test, so the thread is stopped here, before they are destroyed
    // and all the lines would break at once.
    List.Stop();
}

} // namespace quarn
