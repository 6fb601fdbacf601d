// The serial channel end to end: a requester queues tasks the way a device
// does, the channel's thread talks through a pty pair, and the test plays
// the field device on the other side.
#include "engine/channels/DescriptorShortage.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "tests/engine/channels/ChannelTestSupport.h"
#include "tests/engine/channels/DescriptorsTaken.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace quarn {

namespace {

using test::Bytes;
using TClock = std::chrono::steady_clock;

// The cast cuts toward zero, so 59.9 ms counts as 59 and a lower bound checked with it is never
// met too early.
int64_t MsBetween(TClock::time_point from, TClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Clears the flag on every way out of a test, a failed ASSERT included, so the next test does not
// inherit a running engine. It sets false rather than the value found before, so scopes must not
// be nested.
struct TEngineRunningScope {
    TEngineRunningScope() { SetEngineRunning(true); }
    ~TEngineRunningScope() { SetEngineRunning(false); }
};

// Answers every request with its bytes, the top bit set.
void Echo(test::TPtyPeer& pty, const std::vector<uint8_t>& request)
{
    // 01 03 00 comes back as 81 83 80, so an answer cannot be mistaken for its request. An octet
    // of 0x80 or more would come back unchanged, so requests stay below that.
    std::vector<uint8_t> answer;
    for (const uint8_t b : request)
        answer.push_back(static_cast<uint8_t>(b | 0x80));
    pty.Write(answer);
}

// Each test gets its own directory, pty pair and channel. A test changes the settings it needs
// first, then sets up its device and calls StartChannel, so the channel's thread starts with these
// values and finds a peer that is ready.
class SerialChannelTest : public ::testing::Test, public test::TChannelLogFixture {
protected:
    // Times are in milliseconds: an answer is awaited for 300, a silence over 10 ends it, and no
    // pause is kept between requests. Tests that measure one of these set their own value.
    SerialChannelTest() : Peer(Dir.File("ttyMETER"))
    {
        Channel.SetName("Счётчики");
        Channel.SetPortName(Peer.LinkPath());
        Channel.SetTimeout(300);
        Channel.SetInterval(10);
        Channel.SetDelay(0);
    }
    // The body runs before any member is destroyed, so the channel is stopped while the capture
    // and the pty still exist. Tests that stop the channel themselves come here too, so a second
    // Stop must do no harm.
    ~SerialChannelTest() override { Channel.Stop(); }

    // An ASSERT in a helper leaves only the helper: if the line does not come up within 3 seconds,
    // the failure is recorded but the test body goes on.
    void StartChannel()
    {
        Channel.Start();
        Traffic.Attach(Channel);
        ASSERT_TRUE(test::WaitUntil([&] { return Channel.Connected(); }, 3000));
    }

    // The order matters: the peer's link lies in the directory and the capture attaches to the
    // channel, so each member is built after what it uses and destroyed before it.
    test::TempDir Dir;
    test::TPtyPeer Peer;
    TSerialChannel Channel;
    test::TTrafficCapture Traffic;
};

} // namespace

TEST_F(SerialChannelTest, RequestsAndAnswersPassTheLineAndShowAsTrafficRecords)
{
    test::TScriptedPeer device(Peer, Echo);
    StartChannel();
    // TIOCGEXCL reads the flag from the terminal itself, so the test's own handle shows what the
    // channel has set on its side.
    int exclusive = 0;
    ASSERT_EQ(ioctl(Peer.TerminalHandle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the port is held exclusively";

    test::TTestRequester reader(Channel), writer(Channel);
    reader.Queue(Bytes({0x01, 0x03, 0x00}));
    ASSERT_TRUE(reader.WaitDone());
    EXPECT_EQ(reader.Answer(), Bytes({0x81, 0x83, 0x80}));
    writer.Queue(Bytes({0x06}), true);
    ASSERT_TRUE(writer.WaitDone());
    EXPECT_EQ(writer.Answer(), Bytes({0x86}));
    // Tasks ended by a lost line or refused settings carry a send time of 1, so a larger value
    // shows a real send.
    EXPECT_GT(writer.Task().SendTime(), 1u);

    const std::string port = Peer.LinkPath();
    // A record gives the port, the direction, the number of octets and the octets in hex. The
    // second request is queued only after the first is done, so the order of the four records is
    // fixed.
    EXPECT_EQ(Traffic.Texts(), (std::vector<std::string>{port + ";SEND;3;01 03 00", port + ";REC;3;81 83 80",
                                                         port + ";SEND;1;06", port + ";REC;1;86"}));
    Channel.Stop();
    EXPECT_FALSE(Channel.Connected());
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Запуск потока канала \"Счётчики\""), 1u);
    EXPECT_EQ(CountContaining(lines, "Останов потока канала \"Счётчики\""), 1u);
}

TEST_F(SerialChannelTest, TheNextRequestWaitsTheDelayAndASilentDeviceTimesOut)
{
    Channel.SetDelay(60);
    Channel.SetTimeout(150);
    // Both are used by the device's handler and declared before the device: locals are destroyed
    // in reverse order, so they outlive it.
    std::mutex lock;
    std::vector<TClock::time_point> answered;
    test::TScriptedPeer device(Peer, [&](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
        if (request[0] == 0x02)
            return; // this one the device never answers
        std::lock_guard guard(lock);
        // Taken before the answer is written, so the pause measured from here can only come out
        // longer than the one the channel kept.
        answered.push_back(TClock::now());
        Echo(pty, request);
    });
    StartChannel();

    // Sends and ends are taken on the channel's side (the task's send tick,
    // the requester seeing it finished), as a busy machine may wake the
    // device late.
    test::TTestRequester requester(Channel);
    std::vector<uint64_t> sent, done;
    for (const uint8_t request : {0x01, 0x02, 0x03}) {
        requester.Queue({request});
        ASSERT_TRUE(requester.WaitDone());
        done.push_back(TickCount64());
        sent.push_back(requester.Task().SendTime());
    }
    const std::vector<test::TScriptedPeer::TSeen> seen = device.Seen();
    std::lock_guard guard(lock);
    // Three requests arrive but two are answered, so answered[0] belongs to request 1 and
    // answered[1] to request 3.
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(requester.Answer(), Bytes({0x83}));

    // After an answer: no sooner than the delay after it was taken.
    EXPECT_GE(MsBetween(answered[0], seen[1].Arrived), 60);
    // A silent device: given up once the time-out has passed since the send.
    const int64_t waited = static_cast<int64_t>(done[1] - sent[1]);
    // 148 instead of 150, as both ends are whole ticks and their difference can fall short of the
    // true time. The upper bound leaves a second for a busy machine.
    EXPECT_GE(waited, 148);
    EXPECT_LT(waited, 150 + 1000);
    // After a time-out the delay counts from the failed request's send.
    EXPECT_GE(static_cast<int64_t>(sent[2] - sent[1]), 148);
    EXPECT_TRUE(Channel.Connected()) << "a silent device is no lost line";
}

TEST_F(SerialChannelTest, AnAnswerEndsAtTheFirstSilenceLongerThanTheInterval)
{
    // The pauses below lie well to either side of 100, at 10 and 400, and the time-out is far
    // above both, so it is the interval that ends each answer.
    Channel.SetInterval(100);
    Channel.SetTimeout(1000);
    std::atomic<int> handled{0};
    test::TScriptedPeer device(Peer, [&](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
        switch (request[0]) {
        case 0x01: // two parts closer than the interval: one answer
            pty.Write({0xA1, 0xA2});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pty.Write({0xA3});
            break;
        case 0x02: // a pause longer than the interval: the first part only
            pty.Write({0xB1});
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            pty.Write({0xB2});
            break;
        default:
            pty.Write({0xC1});
        }
        // Counted after the last write, so two handled requests mean that 0xB2 has been written.
        ++handled;
    });
    StartChannel();

    test::TTestRequester requester(Channel);
    requester.Queue({0x01});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0xA1, 0xA2, 0xA3}));
    requester.Queue({0x02});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0xB1}));
    // The late part arrives before the next request and is dropped with it.
    ASSERT_TRUE(test::WaitUntil([&] { return handled == 2; }, 3000));
    // Gives the late octet time to reach the channel's side; otherwise it could land behind
    // request 3 and be taken for the start of its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    requester.Queue({0x03});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0xC1}));
}

TEST_F(SerialChannelTest, WithIntervalZeroAnAnswerIsCollectedForTheWholeTimeout)
{
    Channel.SetInterval(0);
    Channel.SetTimeout(400);
    // Written by the device's handler and read by the test, hence atomic.
    std::atomic<TClock::time_point> firstPart{};
    test::TScriptedPeer device(Peer, [&](test::TPtyPeer& pty, const std::vector<uint8_t>&) {
        firstPart = TClock::now();
        pty.Write({0x01, 0x02});
        // Longer than the fixture's interval of 10: a channel that still ended answers at a
        // silence would return 01 02 only.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.Write({0x03, 0x04, 0x05});
    });
    StartChannel();
    test::TTestRequester requester(Channel);
    requester.Queue({0x10});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Answer(), Bytes({0x01, 0x02, 0x03, 0x04, 0x05}));
    // The time-out has been running since the send, a little before the device noted this time, so
    // slightly less than 400 may be left; 5 ms are allowed for that.
    EXPECT_GE(MsBetween(firstPart.load(), TClock::now()), 395);
}

TEST_F(SerialChannelTest, AFloodingDeviceIsCutAtTheTasksSizeAndTheCutIsLoggedOnce)
{
    test::TScriptedPeer device(Peer, [](test::TPtyPeer& pty, const std::vector<uint8_t>&) {
        pty.Write(std::vector<uint8_t>(600, 0x55));
    });
    StartChannel();
    test::TTestRequester requester(Channel);
    // A task takes 32768 octets by default, so without this limit the 600 octets would not be cut.
    requester.Task().SetMaxRecSize(16);
    // Each round leaves 584 octets beyond the limit, and the next one must again end with exactly
    // 16. Three cuts also show that the log line is not repeated.
    for (int round = 0; round < 3; ++round) {
        requester.Queue({0x01});
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_EQ(requester.Task().RecSize(), 16u);
    }
    const std::vector<std::string> texts = Traffic.Texts();
    // Three rounds of one request and one answer; texts[1] is the first answer, recorded with its
    // cut length of 16.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_TRUE(texts[1].starts_with(Peer.LinkPath() + ";REC;16;55 55")) << texts[1];
    EXPECT_TRUE(Channel.Connected());
    Channel.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Ответ по каналу \"Счётчики (" + Peer.LinkPath() + ")\" длиннее 16 байт и обрезан"),
              1u);
}

TEST_F(SerialChannelTest, ALostDeviceClosesTheLineFinishesEveryTaskAndIsFoundAgain)
{
    Channel.SetTimeout(5000); // only the loss may end the awaited task
    // Only 0x05 is answered, so request 1 stays awaited on the line and request 2 stays queued
    // behind it until the port goes.
    test::TScriptedPeer device(Peer, [](test::TPtyPeer& pty, const std::vector<uint8_t>& request) {
        if (request[0] == 0x05)
            Echo(pty, request);
    });
    StartChannel();
    test::TTestRequester awaited(Channel), queued(Channel), whileAway(Channel), after(Channel);
    awaited.Queue({0x01});
    queued.Queue({0x02});
    // Once the device has seen one request, the loss meets one task already sent and one still
    // waiting, and both ways of ending are covered.
    ASSERT_TRUE(test::WaitUntil([&] { return device.SeenCount() == 1; }, 2000));

    const TClock::time_point lost = TClock::now();
    Peer.GoAway();
    ASSERT_TRUE(awaited.WaitDone(1000));
    ASSERT_TRUE(queued.WaitDone(1000));
    EXPECT_LT(MsBetween(lost, TClock::now()), 1000);
    EXPECT_FALSE(Channel.Connected());
    for (test::TTestRequester* r : {&awaited, &queued}) {
        EXPECT_EQ(r->Task().RecSize(), 0u);
        // The awaited task had been sent, yet it ends with 1 like the one that never left the
        // queue.
        EXPECT_EQ(r->Task().SendTime(), 1u);
    }

    // While the port is gone every task is finished without an answer.
    whileAway.Queue({0x03});
    ASSERT_TRUE(whileAway.WaitDone(2000));
    EXPECT_EQ(whileAway.Task().RecSize(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a few attempts to open it

    Peer.Return();
    ASSERT_TRUE(test::WaitUntil([&] { return Channel.Connected(); }, 3000));
    after.Queue({0x05});
    ASSERT_TRUE(after.WaitDone());
    EXPECT_EQ(after.Answer(), Bytes({0x85}));

    Channel.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Не удалось открыть порт канала \"Счётчики"), 1u)
        << "retries once a second do not flood the log";
}

TEST_F(SerialChannelTest, ADeviceWithSettingsOfItsOwnGetsThemForItsRequestsOnly)
{
    test::TScriptedPeer device(Peer, Echo);
    StartChannel();
    // Handed to the task by pointer, so it is declared before the requester and outlives it.
    TComPortSettings slow;
    slow.SetBaudRate(2400);
    slow.SetByteSize(7);
    slow.SetParity(2);
    test::TTestRequester own(Channel), channels(Channel);
    own.Task().SetConnectionSettings(&slow);
    own.Queue({0x01});
    ASSERT_TRUE(own.WaitDone());
    // A request without settings of its own between two that have them: the line must go back to
    // the channel's 9600 and then to 2400 again.
    channels.Queue({0x02});
    ASSERT_TRUE(channels.WaitDone());
    own.Queue({0x03});
    ASSERT_TRUE(own.WaitDone());

    const std::vector<test::TScriptedPeer::TSeen> seen = device.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Speed, static_cast<int>(B2400));
    EXPECT_EQ(seen[1].Speed, static_cast<int>(B9600));
    EXPECT_EQ(seen[2].Speed, static_cast<int>(B2400));
    EXPECT_EQ(own.Answer(), Bytes({0x83}));
}

TEST_F(SerialChannelTest, SettingsTheLineCannotTakeAreRefusedWithOneLogLine)
{
    // The missing RTS control costs one log line but does not keep the port from opening, as
    // StartChannel still expects a connection.
    Channel.SetRTSMode(1); // a pty has no modem lines
    test::TScriptedPeer device(Peer, Echo);
    StartChannel();
    TComPortSettings oneAndAHalf;
    // The value 1 means one and a half stop bits, which termios cannot express: CSTOPB chooses
    // between one and two.
    oneAndAHalf.SetStopBits(1);
    test::TTestRequester refused(Channel), fine(Channel);
    refused.Task().SetConnectionSettings(&oneAndAHalf);
    // The good request after each refused one shows that the refusal leaves the line usable with
    // the channel's settings; the second round shows that it is logged once.
    for (int round = 0; round < 2; ++round) {
        refused.Queue({0x01});
        ASSERT_TRUE(refused.WaitDone());
        EXPECT_EQ(refused.Task().RecSize(), 0u);
        EXPECT_EQ(refused.Task().SendTime(), 1u);
        fine.Queue({0x02});
        ASSERT_TRUE(fine.WaitDone());
        EXPECT_EQ(fine.Answer(), Bytes({0x82}));
    }
    EXPECT_EQ(device.SeenCount(), 2u) << "a refused request never reaches the line";
    EXPECT_TRUE(Channel.Connected());
    Channel.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "не отправлен, настройки порта не поддерживаются: 1,5 стоповых бита"), 1u);
    EXPECT_EQ(CountContaining(lines, "не поддерживает управление линией RTS"), 1u);
}

TEST_F(SerialChannelTest, PortsThatCannotServeAreRetriedWithoutFloodingTheLog)
{
    test::WriteFile(Dir.File("file"), "");
    struct TCase {
        std::string Port;
        uint8_t StopBits;
    };
    // The first port does not exist, the next two exist but are no terminals, and the last is a
    // terminal that fails only on its settings.
    const TCase cases[] = {
        {Dir.File("missing"), 0},
        {Dir.File("file"), 0},
        {"/dev/null", 0},
        {Peer.LinkPath(), 1}, // a real port, but 1.5 stop bits
    };
    // Declared before the requesters, which refer to the channels and so must be destroyed first.
    // The pointers keep each channel at its address while the vector grows.
    std::vector<std::unique_ptr<TSerialChannel>> channels;
    std::vector<std::unique_ptr<test::TTestRequester>> requesters;
    for (const TCase& c : cases) {
        auto channel = std::make_unique<TSerialChannel>();
        // The size before the insertion numbers the channels from 0, the same index the log check
        // at the end uses.
        channel->SetName("bad " + std::to_string(channels.size()));
        channel->SetPortName(c.Port);
        channel->SetStopBits(c.StopBits);
        channel->Start();
        requesters.push_back(std::make_unique<test::TTestRequester>(*channel));
        requesters.back()->Queue({0x01});
        channels.push_back(std::move(channel));
    }
    for (auto& requester : requesters) {
        ASSERT_TRUE(requester->WaitDone(2000));
        EXPECT_EQ(requester->Task().RecSize(), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200)); // two more attempts each
    for (auto& channel : channels) {
        EXPECT_FALSE(channel->Connected());
        channel->Stop();
    }
    const std::vector<std::string> lines = FinishLogs();
    for (size_t i = 0; i < channels.size(); ++i)
        EXPECT_EQ(CountContaining(lines, "Не удалось открыть порт канала \"bad " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(CountContaining(lines, "1,5 стоповых бита не поддерживаются"), 1u);
}

TEST_F(SerialChannelTest, ANewPortNameAtRunTimeMovesTheChannelToIt)
{
    test::TPtyPeer second(Dir.File("ttySECOND"));
    // This device never answers, so the pending request is still open when the port name changes.
    test::TScriptedPeer first(Peer, [](test::TPtyPeer&, const std::vector<uint8_t>&) {});
    test::TScriptedPeer other(second, Echo);
    TEngineRunningScope running;
    StartChannel();
    test::TTestRequester pending(Channel), moved(Channel);
    pending.Queue({0x01});
    ASSERT_TRUE(test::WaitUntil([&] { return first.SeenCount() == 1; }, 2000));
    // Two settings change one after the other, yet the log is to show a single change.
    Channel.SetDelay(5);
    Channel.SetPortName(second.LinkPath());
    ASSERT_TRUE(pending.WaitDone());
    EXPECT_EQ(pending.Task().RecSize(), 0u) << "the old line's task ends without an answer";
    moved.Queue({0x02});
    ASSERT_TRUE(moved.WaitDone());
    EXPECT_EQ(moved.Answer(), Bytes({0x82}));
    // Only the moved request arrives here: the pending one is not sent again on the new line.
    EXPECT_EQ(other.SeenCount(), 1u);
    Channel.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, "Смена настроек в канале Счётчики"), 1u);
}

// Ports that cannot be opened because the process is out of descriptors:
// each channel says so once a minute, not at every try, and one line counts
// them with the channels of other kinds.
TEST_F(SerialChannelTest, PortsOutOfDescriptorsSpeakOnceAndOneLineCountsThem)
{
    test::TPtyPeer second(Dir.File("ttySECOND"));
    TSerialChannel other;
    other.SetName("Второй порт");
    other.SetPortName(second.LinkPath());
    AddAppLog("Начало"); // the log file is open before the descriptors run out
    ASSERT_TRUE(WaitFor([&] { return !AllLines().empty(); }));
    // Opened beforehand, because no file can be opened while the descriptors are taken.
    const test::TLogFileWatch log(LogsDir() + "/" + LogFiles().back());
    ASSERT_TRUE(log.IsOpen());
    std::string summary;
    {
        // The block gives the descriptors back at its end, before FinishLogs needs them to read
        // the files.
        const test::TDescriptorsTaken taken;
        summary = DescriptorShortageLine(2, taken.Limit);
        // Started directly, as StartChannel would wait for a connection that cannot come.
        Channel.Start();
        other.Start();
        // A try a second each before the summary comes.
        EXPECT_TRUE(WaitFor([&] { return log.Contains(summary); }, 10000)) << summary;
        EXPECT_FALSE(Channel.Connected());
        // Both are stopped while the descriptors are still taken, so neither can open its port
        // once they are free again.
        Channel.Stop();
        other.Stop();
    }
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, summary), 1u);
    for (const char* name : {"Счётчики", "Второй порт"})
        EXPECT_EQ(CountContaining(lines, std::string("Не удалось открыть порт канала \"") + name), 1u) << name;
}

} // namespace quarn
