// The exchange rules every channel kind shares, pass by pass on a scripted
// line and a clock that moves only when the test says so.
#include "engine/channels/Channel.h"
#include "engine/channels/ChannelLogRecord.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "tests/engine/channels/ChannelTestSupport.h"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace quarn {

namespace {

using test::Bytes;

// A line whose behaviour the test scripts: what Open gives, whether a send
// works, when an answer arrives and what it holds.
class TScriptedChannel : public TChannel {
public:
    // Writes the configured settings before the fixture starts the channel. The time-out of 100
    // holds for every test that sets no other, and the pass limits of 20 rely on it.
    TScriptedChannel() : TChannel(ctEthernet, &CreateSettings)
    {
        SetName("PLC");
        ConfigSettings<TEthSettings>().SetHost("plc");
        ConfigSettings<TEthSettings>().SetTimeout(100);
    }
    // Stops here and not in the base destructor, where a virtual call would no longer reach the
    // overrides of this class.
    ~TScriptedChannel() override { Stop(); }
    using TScriptedChannel::lrFailed;
    using TChannel::lrReady;
    using TScriptedChannel::lrRefused;
    using TChannel::TLineReady;

    std::unique_ptr<TUniqueObject> CreateSameKind() const override { return std::make_unique<TScriptedChannel>(); }
    std::string ShortDescription() const override { return Name() + " (plc:502)"; }
    std::string AddressText() const override { return "plc:502"; }
    std::string ChannelTypeString() const override { return "SCRIPTED"; }
    // Does nothing, because the tests drive the exchange themselves through Pass.
    void ProcessQueue() override {}

    // Counts only a change from closed to open, so Opens tells real openings from calls on a line
    // that is already open.
    bool Open() override
    {
        if (!Connected() && OpenWorks) {
            SetConnected(true);
            ++Opens;
        }
        return Connected();
    }
    // Counts every call, even on a closed line, unlike Opens.
    void Close() override
    {
        TChannel::Close();
        SetConnected(false);
        ++Closes;
    }

    // Runs one guarded pass on the caller's thread. The result is the pause the pass asks for,
    // such as kClosedPause.
    int Pass() { return GuardedPass(); }
    void SetHost(const std::string& host)
    {
        WriteSetting<TEthSettings>([&](TEthSettings& s) { s.SetHost(host); });
    }
    // Holds the settings lock inside a setter until Release is set.
    void HoldSettingsLock(std::atomic<bool>& held, std::atomic<bool>& release)
    {
        WriteSetting<TEthSettings>([&](TEthSettings&) {
            held = true;
            // Spins inside the setter, so the caller must set release before joining this thread.
            while (!release)
                std::this_thread::yield();
        });
    }

    // Puts the script back to a working line with no answer waiting. The records of what happened,
    // AnswerAt and the state of the line stay as they are.
    void ResetScript()
    {
        OpenWorks = SendWorks = true;
        SendThrows = ReceiveThrows = false;
        Ready = lrReady;
        DuringSend = nullptr;
        NextAnswer.reset();
    }

    // The script.
    bool OpenWorks = true;
    // When false the request is still recorded in Sent, since only the result of the send changes.
    bool SendWorks = true;
    // Raises before anything is logged or recorded, so Sent does not grow.
    bool SendThrows = false;
    // Raises on every read, whether or not an answer is due.
    bool ReceiveThrows = false;
    TLineReady Ready = lrReady;
    // Runs on the thread of the pass, in the middle of the send and before the request is
    // recorded.
    std::function<void()> DuringSend;
    // The next answer and the tick from which it is there.
    std::optional<std::vector<uint8_t>> NextAnswer;
    // Compared with the test clock; 0 means the answer is there at once.
    uint64_t AnswerAt = 0;

    // What happened.
    std::vector<std::vector<uint8_t>> Sent;
    // Holds one tick for each entry of Sent, at the same index.
    std::vector<uint64_t> SentAt;
    int Opens = 0;
    int Closes = 0;

protected:
    void ClearInput() override {}
    bool SendRequest(const TExchange& exchange) override
    {
        if (SendThrows)
            throw Exception("нет связи");
        if (DuringSend)
            DuringSend();
        LogTraffic(exchange.Request, 0, true, exchange.Secrets);
        Sent.push_back(exchange.Request);
        SentAt.push_back(TickCount64());
        // The clock stands still during a pass, so this is the same tick as the one in SentAt, and
        // a test can compare the two.
        SetSendTime(TickCount64());
        return SendWorks;
    }
    // An empty answer with a result of true means that nothing has arrived yet, not that the line
    // failed. That leaves the time-out to the shared exchange code, which is what the tests are
    // after.
    bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) override
    {
        if (ReceiveThrows)
            throw std::runtime_error("сбой чтения");
        answer.clear();
        if (NextAnswer && TickCount64() >= AnswerAt) {
            // Gives out at most maxSize bytes. The rest is lost, as the answer is dropped right
            // after: 6 bytes read with a maxSize of 4 give the first 4 only.
            answer.assign(NextAnswer->begin(), NextAnswer->begin() + std::min<size_t>(maxSize, NextAnswer->size()));
            NextAnswer.reset();
            LogAnswer(answer);
        }
        return true;
    }
    TLineReady PrepareLine(const TExchange&) override { return Ready; }

private:
    // Static because the base constructor takes it as a plain function pointer, before this
    // object's own members exist.
    static std::unique_ptr<TChannelSettings> CreateSettings() { return std::make_unique<TEthSettings>(); }
};

// Channel properties address the settings in force while it lasts.
struct TEngineRunningScope {
    TEngineRunningScope() { SetEngineRunning(true); }
    // Also runs when a failed ASSERT leaves the test early, so the running state does not leak
    // into the next test.
    ~TEngineRunningScope() { SetEngineRunning(false); }
};

class ChannelExchangeTest : public ::testing::Test, public test::TChannelLogFixture {
protected:
    ChannelExchangeTest() : FClockScope(Clock) { Channel.Start(); }
    ~ChannelExchangeTest() override { Channel.Stop(); }

    // Runs passes until Done holds, the clock moving 1 ms per pass.
    void PassUntil(const std::function<bool()>& done, int maxPasses = 10000)
    {
        // The condition is checked before each pass, so no pass runs if it already holds. When it
        // comes true, the clock stands 1 ms past the tick of the pass that made it so.
        for (int i = 0; i < maxPasses && !done(); ++i) {
            Channel.Pass();
            Clock.Advance(1);
        }
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(done());
    }
    // Answers the next request at once.
    void AnswerWith(std::vector<uint8_t> answer)
    {
        Channel.NextAnswer = std::move(answer);
        Channel.AnswerAt = 0;
    }

    // The order of these three members matters: the scope needs a finished clock, and the channel
    // is built last and destroyed first, so it lives wholly inside the scope.
    ManualClock Clock;
    ScopedProcessClock FClockScope;
    TScriptedChannel Channel;
};

} // namespace

TEST_F(ChannelExchangeTest, WriteTasksGoFirstButATaskBeingServedIsFinishedFirst)
{
    test::TTestRequester read1(Channel), read2(Channel), write1(Channel), write2(Channel);
    read1.Queue(Bytes({0x01}));
    read2.Queue(Bytes({0x02}));
    // Queued last but expected on the line first, because it goes to the write queue.
    write1.Queue(Bytes({0x11}), true);

    AnswerWith(Bytes({0xA0}));
    PassUntil([&] { return !write1.Task().Active(); });
    // While read 1 is on the line, a write arrives: read 1 still ends first.
    Channel.NextAnswer.reset();
    // With no answer scripted, read 1 has been sent and keeps waiting, which gives the write below
    // time to arrive.
    PassUntil([&] { return Channel.Sent.size() == 2; });
    write2.Queue(Bytes({0x12}), true);
    AnswerWith(Bytes({0xA1}));
    PassUntil([&] { return !read1.Task().Active(); });
    // The third answer goes to write 2, although read 2 has been queued since the start.
    AnswerWith(Bytes({0xA2}));
    PassUntil([&] { return !write2.Task().Active(); });
    AnswerWith(Bytes({0xA3}));
    PassUntil([&] { return !read2.Task().Active(); });

    ASSERT_EQ(Channel.Sent.size(), 4u);
    EXPECT_EQ(Channel.Sent[0], Bytes({0x11}));
    EXPECT_EQ(Channel.Sent[1], Bytes({0x01}));
    EXPECT_EQ(Channel.Sent[2], Bytes({0x12}));
    EXPECT_EQ(Channel.Sent[3], Bytes({0x02}));
    // The answers show who was served: 0xA1 came after write 2 was queued and still belongs to
    // read 1.
    EXPECT_EQ(read1.Answer(), Bytes({0xA1}));
    EXPECT_EQ(write2.Answer(), Bytes({0xA2}));
}

TEST_F(ChannelExchangeTest, DelayCountsFromTheLastRequestOrAnswerAndTimeoutFromTheSend)
{
    Channel.SetDelay(10);
    Channel.SetTimeout(50);
    // The engine is not marked as running, so the setters above changed the configured settings;
    // the restart puts them in force.
    Channel.Stop();
    Channel.Start();

    struct TCase {
        const char* What;
        std::optional<std::vector<uint8_t>> Answer;
        uint64_t AnswerAfter; // ms after the send
    };
    const TCase cases[] = {
        {"answered at once", Bytes({0x01}), 0},
        {"answered late", Bytes({0x02}), 30},
        {"never answered", std::nullopt, 0},
        {"answered after the time-out", Bytes({0x03}), 80},
    };
    // Zero means that no earlier exchange exists, so the first case has no delay to check.
    uint64_t lastData = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        test::TTestRequester requester(Channel);
        requester.Queue(Bytes({0x10}));
        const size_t before = Channel.Sent.size();
        PassUntil([&] { return Channel.Sent.size() > before; });
        const uint64_t sentAt = Channel.SentAt.back();
        if (lastData) {
            EXPECT_GE(sentAt - lastData, 10u) << "the delay was cut short";
        }
        // Scripted only after the send, because the answer's tick is counted from the real send
        // tick.
        Channel.NextAnswer = c.Answer;
        Channel.AnswerAt = sentAt + c.AnswerAfter;
        PassUntil([&] { return !requester.Task().Active(); });
        // One more than the tick of the finishing pass: a request sent at 100 and answered at 130
        // ends in the pass at 130 and gives 131 here.
        const uint64_t doneAt = Clock.TickCount64();
        // 50 is the time-out set above, so the answers after 0 and 30 ms count, while the one
        // after 80 ms and the missing one do not.
        if (c.Answer && c.AnswerAfter < 50) {
            EXPECT_EQ(requester.Answer(), *c.Answer);
            EXPECT_EQ(requester.Task().SendTime(), sentAt);
            lastData = doneAt - 1; // taken in the pass before the clock moved
        } else {
            EXPECT_EQ(requester.Task().RecSize(), 0u);
            EXPECT_GE(doneAt - sentAt, 50u) << "given up before the time-out";
            // A pass that gives up at sentAt + 50 reads as 51 here, so the bound leaves room for
            // one more pass.
            EXPECT_LE(doneAt - sentAt, 52u);
            lastData = sentAt; // the delay then counts from the failed send
        }
        // The answer due after 80 ms was never read; left in place it would go to the next request
        // sent.
        Channel.NextAnswer.reset();
    }
    EXPECT_TRUE(Channel.Connected()) << "a time-out is no line failure";
}

TEST_F(ChannelExchangeTest, AWithdrawnTaskIsNeverSentAndALateAnswerNeverReachesIt)
{
    test::TTestRequester byFlag(Channel), byWithdraw(Channel), awaited(Channel);
    byFlag.Queue(Bytes({0x01}));
    byWithdraw.Queue(Bytes({0x02}));
    byFlag.Task().SetActive(false); // a device that only clears the flag
    byWithdraw.Task().Withdraw();
    Channel.Pass();
    Channel.Pass();
    EXPECT_TRUE(Channel.Sent.empty());
    for (test::TTestRequester* r : {&byFlag, &byWithdraw}) {
        // A send time of 1 with no received bytes marks a task that ended without an exchange.
        EXPECT_EQ(r->Task().SendTime(), 1u);
        EXPECT_EQ(r->Task().RecSize(), 0u);
        EXPECT_EQ(r->Task().Queue(), nullptr);
    }

    // Given up while its answer is awaited: the answer is dropped.
    awaited.Queue(Bytes({0x03}));
    PassUntil([&] { return Channel.Sent.size() == 1; });
    awaited.Task().SetActive(false);
    AnswerWith(Bytes({0xEE}));
    Channel.Pass();
    Channel.Pass();
    EXPECT_EQ(awaited.Task().RecSize(), 0u);
    // This request did go out, yet the task ends with the same 1 as those never sent.
    EXPECT_EQ(awaited.Task().SendTime(), 1u);
    EXPECT_EQ(Channel.ReadQueue().Count(), 0);
}

TEST_F(ChannelExchangeTest, ALineThatDoesNotOpenFinishesEveryTaskAndWaitsASecond)
{
    Channel.OpenWorks = false;
    // Open reports success on a connected line whatever OpenWorks says, so the line has to be
    // closed first.
    Channel.Close();
    test::TTestRequester read(Channel), write(Channel);
    read.Queue(Bytes({0x01}));
    write.Queue(Bytes({0x02}), true);
    // A single pass must empty both queues, the write task as well as the read task.
    EXPECT_EQ(Channel.Pass(), TChannel::kClosedPause);
    EXPECT_FALSE(Channel.Connected());
    EXPECT_FALSE(read.Task().Active());
    EXPECT_FALSE(write.Task().Active());
    EXPECT_EQ(write.Task().SendTime(), 1u);
    EXPECT_TRUE(Channel.Sent.empty());
}

TEST_F(ChannelExchangeTest, FailuresCloseTheLineAndTheLoopGoesOn)
{
    struct TCase {
        const char* What;
        std::function<void(TScriptedChannel&)> Break;
        // Null where the case looks for no log text.
        const char* LogText;
    };
    const TCase cases[] = {
        {"a send that fails", [](TScriptedChannel& c) { c.SendWorks = false; }, nullptr},
        {"a send that raises", [](TScriptedChannel& c) { c.SendThrows = true; }, "Ошибка в канале PLC: нет связи"},
        {"a line that cannot be readied", [](TScriptedChannel& c) { c.Ready = TScriptedChannel::lrFailed; }, nullptr},
        {"an error escaping the pass", [](TScriptedChannel& c) { c.ReceiveThrows = true; },
         "Channel: PLC, Exception: сбой чтения"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Channel.ResetScript();
        test::TTestRequester first(Channel), queued(Channel);
        first.Queue(Bytes({0x01}));
        queued.Queue(Bytes({0x02}));
        c.Break(Channel);
        // 20 passes move the clock by 20 ms, well under the time-out of 100, so the task can only
        // have ended through the failure.
        PassUntil([&] { return !first.Task().Active(); }, 20);
        EXPECT_FALSE(Channel.Connected());
        EXPECT_FALSE(queued.Task().Active()) << "a queued task waits for a closed line";
        EXPECT_EQ(queued.Task().RecSize(), 0u);

        // Mended, the next pass opens the line again and serves new tasks.
        Channel.ResetScript();
        test::TTestRequester again(Channel);
        again.Queue(Bytes({0x03}));
        AnswerWith(Bytes({0x33}));
        // Leaves up to 2000 ms of test clock for reopening the line and for the exchange itself.
        PassUntil([&] { return !again.Task().Active(); }, 2000);
        EXPECT_EQ(again.Answer(), Bytes({0x33}));
        EXPECT_TRUE(Channel.Connected());
    }
    const std::vector<std::string> lines = FinishLogs();
    for (const TCase& c : cases)
        if (c.LogText) {
            // Counted over the log of all four cases, so a failure logged twice, or logged by the
            // wrong case as well, is caught too.
            EXPECT_EQ(CountContaining(lines, c.LogText), 1u) << c.LogText;
        }
}

// The counterpart of lrFailed: a refusal ends only the task concerned, while a failure closes the
// line and ends the queued tasks too.
TEST_F(ChannelExchangeTest, ATaskTheLineCannotTakeIsFinishedUnsentAndTheLineStaysOpen)
{
    test::TTestRequester refused(Channel), next(Channel);
    refused.Queue(Bytes({0x01}));
    Channel.Ready = TScriptedChannel::lrRefused;
    // The limit of 20 ms stays below the time-out, so it is the refusal that ends the task.
    PassUntil([&] { return !refused.Task().Active(); }, 20);
    EXPECT_EQ(refused.Task().SendTime(), 1u);
    EXPECT_EQ(refused.Task().RecSize(), 0u);
    EXPECT_TRUE(Channel.Sent.empty());
    EXPECT_TRUE(Channel.Connected());
    EXPECT_EQ(Channel.Closes, 0);

    Channel.Ready = TScriptedChannel::lrReady;
    next.Queue(Bytes({0x02}));
    AnswerWith(Bytes({0x22}));
    PassUntil([&] { return !next.Task().Active(); }, 20);
    EXPECT_EQ(next.Answer(), Bytes({0x22}));
}

TEST_F(ChannelExchangeTest, ARunTimeChangeIsNoticedOnceAndAnAddressChangeReopensTheLine)
{
    // Held in an optional so that the running state can end before the test does, for the check of
    // the configured delay below.
    std::optional<TEngineRunningScope> running(std::in_place);
    Channel.Pass();
    ASSERT_TRUE(Channel.Connected());
    Channel.SetDelay(25);
    for (int i = 0; i < 5; ++i)
        Channel.Pass();
    EXPECT_TRUE(Channel.Connected());
    EXPECT_EQ(Channel.Closes, 0) << "a timing change keeps the line open";

    test::TTestRequester queued(Channel);
    queued.Queue(Bytes({0x01}));
    Channel.SendWorks = true;
    Channel.NextAnswer.reset();
    // The limit of 50 passes covers the new delay of 25 ms. The request then stays unanswered, so
    // the address changes while a task is being served.
    PassUntil([&] { return Channel.Sent.size() == 1; }, 50);
    Channel.SetHost("plc2");
    Channel.Pass();
    EXPECT_EQ(Channel.Closes, 1) << "an address change closes the line";
    EXPECT_FALSE(queued.Task().Active());
    EXPECT_EQ(queued.Task().RecSize(), 0u);
    Channel.Pass();
    // One opening from the first pass and one after the address change.
    EXPECT_EQ(Channel.Opens, 2);
    EXPECT_TRUE(Channel.Connected());

    // The configured settings are untouched by run-time changes.
    running.reset();
    // The 25 went to the settings in force only, so the configured delay is still 0.
    EXPECT_EQ(Channel.Delay(), 0u);
    const std::vector<std::string> lines = FinishLogs();
    // One record for the delay and one for the host. The five passes after the delay change must
    // not log it again.
    EXPECT_EQ(CountContaining(lines, "Смена настроек в канале PLC"), 2u);
}

TEST_F(ChannelExchangeTest, ASetterHoldingTheSettingsLockNeverHoldsUpTheLoop)
{
    std::atomic<bool> held{false}, release{false};
    std::thread setter([&] { Channel.HoldSettingsLock(held, release); });
    // The passes may start only once the lock is really held, or the test would prove nothing.
    while (!held)
        std::this_thread::yield();
    test::TTestRequester requester(Channel);
    requester.Queue(Bytes({0x01}));
    AnswerWith(Bytes({0x11}));
    // Run on a thread of their own, so that a blocked loop shows as a wait of 5 real seconds that
    // runs out, not as a test that hangs.
    auto passes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20 && requester.Task().Active(); ++i)
            Channel.Pass();
    });
    const bool finished = passes.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Release and join come before the ASSERT. Leaving the test with a joinable std::thread would
    // end the process, and the destructor of the future would wait for passes that are still
    // blocked.
    release = true;
    setter.join();
    ASSERT_TRUE(finished) << "the loop waited for the settings lock";
    EXPECT_FALSE(requester.Task().Active());
}

TEST_F(ChannelExchangeTest, QueueingNeverWaitsForTheLine)
{
    // While the request is being written a device queues another task: the
    // queues are not held during the line's work.
    test::TTestRequester first(Channel), second(Channel);
    first.Queue(Bytes({0x01}));
    bool queuedDuringSend = false;
    Channel.DuringSend = [&] {
        // Queued from another thread, because a recursive lock held by the pass would let its own
        // thread through and hide the wait.
        auto add = std::async(std::launch::async, [&] { second.Queue(Bytes({0x02})); });
        queuedDuringSend = add.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    PassUntil([&] { return Channel.Sent.size() == 1; }, 20);
    // The function refers to locals of this test, while the channel outlives them.
    Channel.DuringSend = nullptr;
    EXPECT_TRUE(queuedDuringSend);
    // A task stays in the queue while it is served, so the first one, still waiting for its
    // answer, counts along with the second.
    EXPECT_EQ(Channel.ReadQueue().Count(), 2);
}

TEST_F(ChannelExchangeTest, TrafficRecordsShowBothDirectionsAndMaskSecrets)
{
    test::TTrafficCapture traffic;
    traffic.Attach(Channel);
    test::TTestRequester requester(Channel);
    // A session request whose last four bytes are a password.
    const std::vector<uint8_t> request = Bytes({0x01, 0x01, 0x31, 0x32, 0x33, 0x34});
    requester.Task().SetSendBuff(request.data(), 6);
    // Start and length: bytes 2 to 5 are secret. The mark has to follow SetSendBuff, as a new
    // request forgets the old marks.
    requester.Task().MarkSecret(2, 4);
    // Added by hand so that the mark is in place before the channel can see the task.
    Channel.ReadQueue().Add(&requester.Task());
    AnswerWith(Bytes({0x01, 0x00}));
    PassUntil([&] { return !requester.Task().Active(); }, 20);

    EXPECT_EQ(Channel.Sent[0], request) << "the line gets the real bytes";
    // Each secret byte shows as 2A and still counts in the size, so the length stays 6.
    EXPECT_EQ(traffic.Texts(), (std::vector<std::string>{"plc:502;SEND;6;01 01 2A 2A 2A 2A", "plc:502;REC;2;01 00"}));
    EXPECT_EQ(traffic.Codes(), (std::vector<uint32_t>{lskChannel, lskChannel}));
    EXPECT_EQ(traffic.Sources()[0], "PLC");

    // A new request forgets the marks of the old one.
    requester.Queue(Bytes({0x31}));
    AnswerWith(Bytes({0x00}));
    PassUntil([&] { return !requester.Task().Active(); }, 20);
    EXPECT_EQ(traffic.Texts()[2], "plc:502;SEND;1;31");
}

TEST_F(ChannelExchangeTest, AnAnswerThatRepeatsTheRequestHasTheSecretMaskedWhereItRepeats)
{
    test::TTrafficCapture traffic;
    traffic.Attach(Channel);
    test::TTestRequester requester(Channel);
    const std::vector<uint8_t> request = Bytes({0x01, 0x01, 0x31, 0x32, 0x33, 0x34});
    requester.Task().SetSendBuff(request.data(), 6);
    requester.Task().MarkSecret(2, 4);
    Channel.ReadQueue().Add(&requester.Task());
    // The line hands the request back before the device's answer.
    std::vector<uint8_t> echoed = request;
    echoed.insert(echoed.end(), {0x01, 0x00});
    AnswerWith(echoed);
    PassUntil([&] { return !requester.Task().Active(); }, 20);

    const std::span<const uint8_t> answer = requester.Task().RecBuff();
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.end()), echoed) << "the device gets the real bytes";
    // The echo takes bytes 0 to 5, so the secret is masked at 2 to 5 again, and the two bytes of
    // the real answer stay readable.
    EXPECT_EQ(traffic.Texts(), (std::vector<std::string>{"plc:502;SEND;6;01 01 2A 2A 2A 2A",
                                                         "plc:502;REC;8;01 01 2A 2A 2A 2A 01 00"}));
}

TEST(ChannelLogRecordTest, SecretsAreFoundWhereAnAnswerRepeatsTheRequest)
{
    const std::vector<uint8_t> request = Bytes({0x05, 0x01, 0x31, 0x32, 0x33, 0xAA, 0xBB});
    // Start 2 and length 3 cover 31 32 33 in the request.
    const std::vector<TSecretRange> secrets{{2, 3}};
    struct TCase {
        const char* Label;
        std::vector<uint8_t> Answer;
        // Ranges count from the start of the answer, not of the request. One byte of noise moves
        // {2, 3} to {3, 3}, an echo cut after 4 bytes leaves {2, 2}, and a second copy starting at
        // byte 7 gives {9, 3}.
        std::vector<TSecretRange> Echoed;
    } cases[] = {
        {"echo, then the answer", Bytes({0x05, 0x01, 0x31, 0x32, 0x33, 0xAA, 0xBB, 0x05, 0x00}), {{2, 3}}},
        {"the answer alone", Bytes({0x05, 0x00, 0x31, 0x32}), {}},
        {"a byte of noise before the echo", Bytes({0xFF, 0x05, 0x01, 0x31, 0x32, 0x33, 0xAA, 0xBB}), {{3, 3}}},
        {"an echo cut inside the secret", Bytes({0x05, 0x01, 0x31, 0x32}), {{2, 2}}},
        {"an echo cut before the secret", Bytes({0x00, 0x05, 0x01}), {}},
        {"the request sent twice", Bytes({0x05, 0x01, 0x31, 0x32, 0x33, 0xAA, 0xBB, 0x05, 0x01, 0x31, 0x32, 0x33, 0xAA, 0xBB}),
         {{2, 3}, {9, 3}}},
        {"nothing", {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // The answer alone holds 31 32 at the secret's own place but differs from the request in
        // its second byte, so it is no echo and nothing is masked.
        EXPECT_EQ(EchoedSecrets(request, secrets, c.Answer), c.Echoed);
    }
    // A request without secrets has nothing to mask, echoed or not.
    EXPECT_TRUE(EchoedSecrets(request, {}, request).empty());
}

TEST(ChannelLogRecordTest, TheTextShowsTheBytesAsTheyWereWhenLoggedToEveryReader)
{
    // The text is made when first read: it must come from the record's own
    // masked copy, not from the line's buffer, which the next exchange reuses.
    std::vector<uint8_t> buffer = Bytes({0x01, 0x31, 0x32, 0x0D});
    const std::vector<TSecretRange> secrets{{1, 2}};
    const TChannelLogRecord record("PLC", "plc:502", true, buffer, secrets, 1.0);
    // Stands for the next exchange reusing the buffer; a record that still pointed into it would
    // now show FF.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});

    std::vector<std::string> seen(4);
    std::vector<std::thread> readers;
    // Several threads may ask for the first text at once. Each writes its own element of seen,
    // which no longer grows, so the references stay valid.
    for (std::string& text : seen)
        readers.emplace_back([&record, &text] { text = record.GetLogString(); });
    for (std::thread& reader : readers)
        reader.join();
    for (const std::string& text : seen)
        EXPECT_EQ(text, "plc:502;SEND;4;01 2A 2A 0D");
    EXPECT_EQ(record.GetLogLine(), LogLineText(1.0, "PLC", "plc:502;SEND;4;01 2A 2A 0D"));
}

// The sizes 255 to 257 lie around 256, with 1 and 4000 far to either side.
TEST(ChannelLogRecordTest, ShortAndLongRecordsKeepEveryByteWithTheSecretsMasked)
{
    // Short records keep their bytes in the record, long ones apart: both
    // must show every byte, masked where secret, after the line's buffer changed.
    for (const size_t size : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{4000}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> buffer(size);
        // The values stay within 0 to 199, so none equals the 0xFF written over the buffer later.
        for (size_t i = 0; i < size; ++i)
            buffer[i] = static_cast<uint8_t>(i % 200);
        // The last byte is secret, and a mark that reaches past the end is cut.
        const std::vector<TSecretRange> secrets{{static_cast<uint32_t>(size - 1), 10}};
        std::vector<uint8_t> expected = buffer;
        // For a size of 256 the mark asks for 10 bytes from 255 on, but only one is left; for a
        // size of 1 the whole record is masked.
        expected.back() = 0x2A;
        const TChannelLogRecord record("PLC", "plc:502", false, buffer, secrets, 1.0);
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});

        TTrafficParts parts;
        ASSERT_TRUE(record.GetTrafficParts(parts));
        EXPECT_EQ(std::vector<uint8_t>(parts.Shown.begin(), parts.Shown.end()), expected);
        EXPECT_EQ(parts.Address, "plc:502");
        EXPECT_FALSE(parts.Sent);
        // The expected bytes are masked already, so the text built from them must match the
        // record's own.
        EXPECT_EQ(record.GetLogString(), TrafficText("plc:502", false, expected));
    }
}

} // namespace quarn
