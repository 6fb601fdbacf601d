// The request pool pass by pass: devices' tasks go through it to a line the
// test scripts, the channel's exchange step runs when the test says so, and
// the clock moves only when the test moves it.
#include "drivers/modbus/ModbusTasksPool.h"

#include "engine/channels/Channel.h"
#include "engine/channels/ComPortSettings.h"
#include "platform/Clock.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace quarn {

namespace {

using test::Concat;
using test::RTUFrame;
using test::TBytes;
using test::TCPFrame;

// Milliseconds. The timeout tests step the clock by this value or just past it, so the line's
// timeout and those steps must stay the same number.
constexpr uint32_t kTimeout = 100;

// A line whose answers the test scripts: each request gets at once what
// Answer gives for it, or silence.
class TScriptedLine : public TChannel {
public:
    // Interval and delay are 0 so that no pass waits for a clock that stands still. Open comes
    // last, after the settings; called from the constructor, it runs this class's own version.
    // With up false the line is started but stays unconnected.
    explicit TScriptedLine(bool up = true) : TChannel(ctEthernet, &CreateSettings), Up(up)
    {
        SetName("Линия");
        SetTimeout(kTimeout);
        SetInterval(0);
        SetDelay(0);
        Start();
        Open();
    }
    ~TScriptedLine() override { Stop(); }

    std::unique_ptr<TUniqueObject> CreateSameKind() const override { return std::make_unique<TScriptedLine>(); }
    std::string ShortDescription() const override { return Name(); }
    std::string AddressText() const override { return "line"; }
    std::string ChannelTypeString() const override { return "SCRIPTED"; }
    // Left empty so that exchanges happen only through Pass, when a test asks for one.
    void ProcessQueue() override {}

    // Connects only while Up is set, which lets a test hold the line down however often it is
    // opened.
    bool Open() override
    {
        if (!Connected() && Up)
            SetConnected(true);
        return Connected();
    }
    // Drops a reply that was not yet collected, so that a request sent before the loss cannot be
    // answered after it.
    void Close() override
    {
        TChannel::Close();
        SetConnected(false);
        FPending.reset();
    }

    // One step of the channel's exchange loop.
    void Pass() { GuardedPass(); }
    // Sends the next task and takes the line's answer to it at once.
    void Serve()
    {
        // The first pass sends the request and the second collects the reply. A test that needs a
        // request on its way but unanswered calls Pass once instead.
        Pass();
        Pass();
    }
    // The line goes down in the middle of whatever it does.
    void Lose()
    {
        // Up is cleared before Close so that a later Open cannot bring the line back.
        Up = false;
        Close();
    }
    int Queued() { return ReadQueue().Count() + WriteQueue().Count(); }

    // Runs inside SendRequest, on whichever thread drives Pass. Leaving it empty has the same
    // effect as returning nullopt: the device is silent.
    std::function<std::optional<TBytes>(const TBytes& request)> Answer;
    bool Up;
    // Sent and SentSecrets grow together, so the same index in both belongs to one request.
    std::vector<TBytes> Sent;
    std::vector<std::vector<TSecretRange>> SentSecrets;

protected:
    void ClearInput() override {}
    bool SendRequest(const TExchange& exchange) override
    {
        Sent.push_back(exchange.Request);
        SentSecrets.push_back(exchange.Secrets);
        // The time comes from the process clock, which the fixture replaces, so timeouts run by
        // the test's clock and not by real time.
        SetSendTime(TickCount64());
        FPending = Answer ? Answer(exchange.Request) : std::nullopt;
        return true;
    }
    // Hands out a pending reply once. Silence is success with an empty buffer, not a failure, so
    // the exchange ends by the channel's timeout.
    bool ReceiveAnswer(uint32_t, std::vector<uint8_t>& answer) override
    {
        answer.clear();
        if (FPending)
            answer = *FPending;
        FPending.reset();
        return true;
    }
    TLineReady PrepareLine(const TExchange&) override { return lrReady; }

private:
    static std::unique_ptr<TChannelSettings> CreateSettings() { return std::make_unique<TChannelSettings>(); }
    std::optional<TBytes> FPending;
};

// Fills a task the way a device does before it hands it to the pool.
void Fill(TModbusTask& task, const TBytes& request, bool tcp, uint16_t transactionId = 0, bool writeable = false)
{
    // The tests fill the same task again for a new request. Setting the received size to 0 removes
    // the last answer, and Active marks the owner as waiting until the pool clears it.
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetRecSize(0);
    task.SetWriteable(writeable);
    task.SetTCP(tcp);
    task.SetTCPID(transactionId);
    task.SetActive(true);
}

TBytes Answer(const TModbusTask& task) { return {task.RecBuff().begin(), task.RecBuff().end()}; }

// A Modbus TCP read request and the answer a server gives to it.
TBytes TCPRequest(uint16_t id) { return TCPFrame(id, {0x11, 0x03, 0x00, 0x10, 0x00, 0x01}); }
// The value byte makes two answers under the same id distinguishable, so a test can tell which
// frame reached which owner.
TBytes TCPAnswer(uint16_t id, uint8_t value) { return TCPFrame(id, {0x11, 0x03, 0x02, 0x00, value}); }

class ModbusTasksPoolTest : public ::testing::Test {
protected:
    void Later(uint64_t ms) { Clock.Advance(ms); }

    // Member order matters: the clock is installed before the pool and the line are built, and is
    // taken away only after both are gone, since members are destroyed in reverse order.
    ManualClock Clock;
    ScopedProcessClock ClockScope{Clock};
    TModbusTasksPool Pool;
    TScriptedLine Line;
};

} // namespace

// Follows one write from the device's task to the pool's copy in the channel's queue and back. The
// channel finishes only the copy; the owner learns of it in ProcessTasks.
TEST_F(ModbusTasksPoolTest, TheChannelServesACopyAndTheRTUAnswerReachesItsOwner)
{
    const TBytes request = RTUFrame({0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34});
    const TBytes reply = RTUFrame({0x01, 0x10, 0x00, 0x01, 0x00, 0x01});
    Line.Answer = [&](const TBytes&) { return reply; };
    TComPortSettings settings;
    int block = 0;
    TModbusTask writer;
    Fill(writer, request, false, 0, true);
    // Offset 7 with length 2 covers the written data, 12 34, which follow the byte count in the
    // request.
    writer.MarkSecret(7, 2);
    writer.SetMaxRecSize(300);
    writer.SetConnectionSettings(&settings);
    writer.SetData(&block);
    TModbusTask reader;
    Fill(reader, RTUFrame({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), false);

    Pool.AddTask(writer, &Line);
    Pool.AddTask(reader, &Line);
    ASSERT_EQ(Line.WriteQueue().Count(), 1);
    ASSERT_EQ(Line.ReadQueue().Count(), 1);
    {
        // The queue stays locked while its item is examined. The block ends the lock before Serve
        // makes the channel work on the same queues.
        auto lock = Line.WriteQueue().Lock();
        const TChannelTask* copy = Line.WriteQueue().GetItem(0);
        EXPECT_NE(copy, &writer) << "the channel serves the pool's copy, never the device's task";
        EXPECT_TRUE(copy->Active());
        EXPECT_EQ(TBytes(copy->SendBuff().begin(), copy->SendBuff().end()), request);
        EXPECT_EQ(copy->Secrets(), (std::vector<TSecretRange>{{7, 2}})) << "a password stays masked";
        EXPECT_EQ(copy->MaxRecSize(), 300u);
        EXPECT_EQ(copy->ConnectionSettings(), &settings);
        EXPECT_EQ(copy->Data(), &block);
        // The copy has not been sent yet; its send time is still 0.
        EXPECT_EQ(copy->SendTime(), 0u);
    }

    Line.Serve();
    EXPECT_EQ(Line.Sent, std::vector<TBytes>{request}) << "writes go first";
    EXPECT_TRUE(writer.Active()) << "the answer waits in the copy until the pool's pass";
    Pool.ProcessTasks();
    EXPECT_FALSE(writer.Active());
    EXPECT_EQ(Answer(writer), reply);
    EXPECT_TRUE(reader.Active());
    // The write is finished and gone from the pool; the read, whose copy has not been served, is
    // the one left.
    EXPECT_EQ(Pool.Count(), 1);
}

// An RTU answer belongs to the exchange that asked for it, so once the channel gives up, the owner
// ends at the next pool pass. A TCP owner is kept waiting longer, as a later test shows.
TEST_F(ModbusTasksPoolTest, ASilentRTUDeviceLeavesItsOwnerWithoutAnswer)
{
    TModbusTask task;
    Fill(task, RTUFrame({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    Pool.AddTask(task, &Line);
    Line.Pass();
    Later(kTimeout);
    Line.Pass();
    Pool.ProcessTasks();
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(task.RecSize(), 0u);
    EXPECT_EQ(Pool.Count(), 0);
}

TEST_F(ModbusTasksPoolTest, ATaskForALineThatIsDownEndsAtOnce)
{
    TScriptedLine down(false);
    // A missing channel is treated like one that is down: AddTask itself ends the task, with no
    // pool pass, and leaves nothing in a queue or in the pool.
    for (TChannel* channel : {static_cast<TChannel*>(&down), static_cast<TChannel*>(nullptr)}) {
        TModbusTask task;
        Fill(task, TCPRequest(1), true, 1);
        Pool.AddTask(task, channel);
        EXPECT_FALSE(task.Active());
        EXPECT_EQ(task.RecSize(), 0u);
    }
    EXPECT_EQ(down.Queued(), 0);
    EXPECT_EQ(Pool.Count(), 0);
}

// TCP answers are matched by transaction id and not by the exchange in which they arrive, so an
// owner may be served by a later request's exchange.
TEST_F(ModbusTasksPoolTest, TCPAnswersArrivingTogetherInReverseOrderReachTheirOwnOwners)
{
    // The server's answer to the first request is late: first a stale
    // answer comes back, then both answers together, the second first.
    Line.Answer = [](const TBytes& request) -> std::optional<TBytes> {
        if (request == TCPRequest(0x0101))
            return TCPAnswer(0x7777, 9);
        return Concat(TCPAnswer(0x0202, 2), TCPAnswer(0x0101, 1));
    };
    TModbusTask first, second;
    Fill(first, TCPRequest(0x0101), true, 0x0101);
    Fill(second, TCPRequest(0x0202), true, 0x0202);
    Pool.AddTask(first, &Line);
    Pool.AddTask(second, &Line);

    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_TRUE(first.Active()) << "the stale answer is nobody's";
    // Half a timeout keeps the first request inside its waiting time while the second exchange
    // brings both answers.
    Later(kTimeout / 2);
    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(Answer(first), TCPAnswer(0x0101, 1));
    EXPECT_EQ(Answer(second), TCPAnswer(0x0202, 2));
    Pool.ProcessTasks();
    EXPECT_EQ(Pool.Count(), 0);
}

// The answer lies in the copy since before the timeout. The pass must deliver finished answers
// before it judges whether time has run out, or a slow caller would lose them.
TEST_F(ModbusTasksPoolTest, AnAnswerThatCameInTimeIsHandedOverHoweverLateThePassComes)
{
    Line.Answer = [](const TBytes&) { return TCPAnswer(0x0303, 3); };
    TModbusTask task;
    Fill(task, TCPRequest(0x0303), true, 0x0303);
    Pool.AddTask(task, &Line);
    Line.Serve();
    Later(5 * kTimeout); // a slow polling pass
    Pool.ProcessTasks();
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(Answer(task), TCPAnswer(0x0303, 3));
}

// The pool's pass does nothing while nothing finished; copies finished on
// the channel's own thread between and during passes must still all be
// carried to their owners by a later pass.
TEST_F(ModbusTasksPoolTest, EveryCopyFinishedOnTheChannelThreadReachesItsOwnerAtALaterPass)
{
    constexpr uint16_t kRequests = 300;
    std::map<TBytes, TBytes> answers;
    // The map is complete before the thread starts and is only read afterwards, so the answer
    // function needs no lock. The value byte repeats after 255, but the id still makes each frame
    // unique.
    for (uint16_t id = 1; id <= kRequests; ++id)
        answers[TCPRequest(id)] = TCPAnswer(id, static_cast<uint8_t>(id));
    Line.Answer = [&answers](const TBytes& request) -> std::optional<TBytes> { return answers.at(request); };
    std::atomic<bool> stop{false};
    std::thread channel([&] {
        while (!stop.load())
            Line.Pass();
    });
    int lost = 0;
    for (uint16_t id = 1; id <= kRequests; ++id) {
        // A new task for each request, destroyed at the end of the round; the pool must not hold
        // on to it after it has been answered.
        TModbusTask task;
        Fill(task, TCPRequest(id), true, id);
        Pool.AddTask(task, &Line);
        // Idle passes come before and while the channel serves the copy.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The limit uses the real steady clock because the test's own clock does not move here.
        // For the same reason no request can time out, so a task that stays active means a
        // finished copy was missed.
        while (task.Active() && std::chrono::steady_clock::now() < giveUp)
            Pool.ProcessTasks();
        if (task.Active()) {
            ++lost;
            // Leaves the loop instead of the function: the thread must be joined below, since
            // destroying a joinable std::thread ends the program.
            break;
        }
        EXPECT_EQ(Answer(task), TCPAnswer(id, static_cast<uint8_t>(id)));
    }
    stop.store(true);
    channel.join();
    EXPECT_EQ(lost, 0) << "a finished copy no pass ever carried";
    // With nothing left waiting the pool reports the largest possible time, meaning no deadline.
    EXPECT_EQ(Pool.NextDeadline(), UINT64_MAX);
}

// The limit counts from sending and must be passed, not just reached. Sent at 0, the request is
// still waiting at 100, when the channel has already given up, and ends without an answer at 101.
TEST_F(ModbusTasksPoolTest, AnUnansweredTCPRequestEndsOneChannelTimeoutAfterItWasSent)
{
    TModbusTask task;
    Fill(task, TCPRequest(0x0404), true, 0x0404);
    Pool.AddTask(task, &Line);
    Line.Pass();
    Later(kTimeout);
    Line.Pass(); // the channel gives the exchange up
    Pool.ProcessTasks();
    EXPECT_TRUE(task.Active()) << "the answer may still come within a later exchange";
    Later(1);
    Pool.ProcessTasks();
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(task.RecSize(), 0u);
    EXPECT_EQ(Pool.Count(), 0);
}

TEST_F(ModbusTasksPoolTest, OnlyWholeFramesWithTheOwnersIdReachTheOwner)
{
    // On the wire this id is 0B 0A, low byte first, as the raw cases below show. Its two bytes
    // differ so that the opposite order does not match.
    constexpr uint16_t kId = 0x0A0B;
    const TBytes own = TCPAnswer(kId, 5);
    const struct {
        const char* Name;
        TBytes Line;
        // What the owner receives. A frame's end comes from its length field, so a foreign header
        // announcing 64 bytes takes in the owner's frame behind it, and the owner gets nothing.
        // When the owner's own header announces 9 bytes and 2 came, those bytes are still handed
        // over.
        std::optional<TBytes> Owner; // nullopt: the owner ends without answer
    } cases[] = {
        {"shorter than an MBAP header, its id matching", {0x0B, 0x0A, 0x00, 0x00, 0x00}, std::nullopt},
        {"two bytes of id only", {0x0B, 0x0A}, std::nullopt},
        {"another id", TCPAnswer(0x0A0C, 5), std::nullopt},
        {"the id read high byte first", TCPAnswer(0x0B0A, 5), std::nullopt},
        // Too few for another header: they stay with the frame, its device judges them.
        {"the own frame, then noise", Concat(own, {0x01, 0x02, 0x03}), Concat(own, {0x01, 0x02, 0x03})},
        {"the own frame, then a frame for nobody", Concat(own, TCPAnswer(0x5555, 1)), own},
        {"the own frame twice", Concat(own, TCPAnswer(kId, 6)), own},
        {"an exception answer", TCPFrame(kId, {0x11, 0x83, 0x02}), TCPFrame(kId, {0x11, 0x83, 0x02})},
        // Cut short: the device's own checks will refuse it.
        {"a header promising more than came",
         {0x0B, 0x0A, 0x00, 0x00, 0x00, 0x09, 0x11, 0x03},
         TBytes{0x0B, 0x0A, 0x00, 0x00, 0x00, 0x09, 0x11, 0x03}},
        {"a frame for nobody promising more than came, then the own frame",
         Concat({0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x11}, own),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A pool of its own for each case, so that no request or leftover of the previous case is
        // still waiting under the same id.
        TModbusTasksPool pool;
        Line.Answer = [&](const TBytes&) { return c.Line; };
        TModbusTask task;
        Fill(task, TCPRequest(kId), true, kId);
        pool.AddTask(task, &Line);
        Line.Serve();
        pool.ProcessTasks();
        if (c.Owner) {
            EXPECT_FALSE(task.Active());
            EXPECT_EQ(Answer(task), *c.Owner);
            continue;
        }
        // Bytes meant for nobody do not end the wait; the owner stays active until its timeout has
        // passed.
        EXPECT_TRUE(task.Active());
        Later(kTimeout + 1);
        pool.ProcessTasks();
        EXPECT_FALSE(task.Active());
        EXPECT_EQ(task.RecSize(), 0u);
    }
}

TEST_F(ModbusTasksPoolTest, AFrameNobodyWaitsForIsNotedOnTheRequestThatBroughtIt)
{
    constexpr uint16_t kId = 0x0A0B;
    const struct {
        const char* Name;
        TBytes Line;
        // The id of the frame that found no owner. Three bytes are too few to be a frame, so
        // nothing is noted for them.
        std::optional<uint16_t> Dropped;
    } cases[] = {
        {"the own frame", TCPAnswer(kId, 5), std::nullopt},
        {"another id", TCPAnswer(0x0A0C, 5), 0x0A0C},
        {"the own frame, then a frame for nobody", Concat(TCPAnswer(kId, 5), TCPAnswer(0x5555, 1)), 0x5555},
        {"bytes too few for a header", {0x0B, 0x0A, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TModbusTasksPool pool;
        Line.Answer = [&](const TBytes&) { return c.Line; };
        TModbusTask task;
        Fill(task, TCPRequest(kId), true, kId);
        pool.AddTask(task, &Line);
        Line.Serve();
        pool.ProcessTasks();
        // The note goes to the request whose exchange brought the stray frame, even if that
        // request also received its own answer, as in the third case.
        EXPECT_EQ(task.HasDroppedAnswer(), c.Dropped.has_value());
        if (c.Dropped) {
            EXPECT_EQ(task.DroppedAnswerId(), *c.Dropped);
        }
    }
}

TEST_F(ModbusTasksPoolTest, AnOwnerThatGivesUpIsLetGoWhileItsCopyStaysUntilTheLineIsDoneWithIt)
{
    // The reply repeats the request's first byte, so an answer that reaches the wrong request can
    // be recognised.
    Line.Answer = [](const TBytes& request) { return RTUFrame({request[0], 0x03, 0x02, 0x00, request[0]}); };
    TModbusTask task;
    Fill(task, RTUFrame({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    Pool.AddTask(task, &Line);
    // An owner gives up by clearing Active. The pool then lets go of the owner, but keeps the
    // copy, which the channel still has in its queue.
    task.SetActive(false);
    Pool.ProcessTasks();
    EXPECT_EQ(Pool.Count(), 1);
    EXPECT_EQ(Line.Queued(), 1) << "the copy is never freed while the channel may serve it";

    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_EQ(Pool.Count(), 0);
    EXPECT_EQ(task.RecSize(), 0u) << "nobody asked for that answer any more";

    // Given up and asked again at once: the old request's answer is not the new one's.
    Fill(task, RTUFrame({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    Pool.AddTask(task, &Line);
    task.SetActive(false);
    Fill(task, RTUFrame({0x03, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    // The same task is now tied to a second copy while the first is still queued. RTU frames carry
    // no transaction id, so the pool must remember which of the two requests the owner is waiting
    // for.
    Pool.AddTask(task, &Line);
    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_TRUE(task.Active());
    EXPECT_EQ(task.RecSize(), 0u);
    // This exchange serves the second copy, and its answer is the one that ends the task.
    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(Answer(task), RTUFrame({0x03, 0x03, 0x02, 0x00, 0x03}));
}

TEST_F(ModbusTasksPoolTest, TCPAnswersGoOnlyToOwnersStillWaitingOnTheSameLineWithTheSameFraming)
{
    TScriptedLine other;
    // The first request gets a stray answer, so its exchange is over while its owner still waits
    // by id. That is the state in which the owner gives up below.
    Line.Answer = [](const TBytes& request) -> std::optional<TBytes> {
        if (request == TCPRequest(1))
            return TCPAnswer(0x7777, 0);
        // Answers for: the owner that gave up, the request on the other
        // line, the RTU request whose number happens to match.
        return Concat(Concat(TCPAnswer(1, 1), TCPAnswer(3, 3)), Concat(TCPAnswer(4, 4), TCPAnswer(2, 2)));
    };
    TModbusTask gaveUp, waiting, elsewhere, rtu;
    Fill(gaveUp, TCPRequest(1), true, 1);
    Fill(waiting, TCPRequest(2), true, 2);
    Fill(elsewhere, TCPRequest(3), true, 3);
    // This RTU task carries the transaction number 4 on purpose: an equal number must not be
    // enough when the framing differs.
    Fill(rtu, RTUFrame({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), false, 4);
    Pool.AddTask(gaveUp, &Line);
    Pool.AddTask(waiting, &Line);
    Pool.AddTask(elsewhere, &other);
    Pool.AddTask(rtu, &Line);

    Line.Serve();
    Pool.ProcessTasks();
    gaveUp.SetActive(false);
    // One exchange brings four complete frames, and only the one with id 2 has an owner that still
    // waits, on this line, with TCP framing.
    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_EQ(gaveUp.RecSize(), 0u);
    EXPECT_EQ(Answer(waiting), TCPAnswer(2, 2));
    EXPECT_TRUE(elsewhere.Active());
    EXPECT_EQ(elsewhere.RecSize(), 0u);
    EXPECT_TRUE(rtu.Active());
    EXPECT_EQ(rtu.RecSize(), 0u);
}

TEST_F(ModbusTasksPoolTest, OwnersWaitingUnderTheSameIdOnOneLineTakeItsFramesInTheOrderTheyAsked)
{
    // Two devices on one line whose transaction numbers meet; the server
    // answers both at once.
    Line.Answer = [](const TBytes&) { return Concat(TCPAnswer(7, 1), TCPAnswer(7, 2)); };
    TModbusTask older, newer;
    Fill(older, TCPRequest(7), true, 7);
    Fill(newer, TCPRequest(7), true, 7);
    Pool.AddTask(older, &Line);
    Pool.AddTask(newer, &Line);

    // This is the older task's exchange, and both frames come with it. The first goes to the older
    // owner and the second to the newer one, whose own copy is still queued.
    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_FALSE(older.Active());
    EXPECT_FALSE(newer.Active());
    EXPECT_EQ(Answer(older), TCPAnswer(7, 1));
    EXPECT_EQ(Answer(newer), TCPAnswer(7, 2));

    // The same id asked again on the line waits afresh.
    Line.Answer = [](const TBytes&) { return TCPAnswer(7, 3); };
    // The newer task's copy is served only now. Its owner has already been answered, so this frame
    // must not be kept for the next request under id 7.
    Line.Serve();
    Pool.ProcessTasks();
    Fill(older, TCPRequest(7), true, 7);
    Pool.AddTask(older, &Line);
    Line.Serve();
    Pool.ProcessTasks();
    EXPECT_FALSE(older.Active());
    EXPECT_EQ(Answer(older), TCPAnswer(7, 3));
    Pool.ProcessTasks();
    EXPECT_EQ(Pool.Count(), 0);
}

// Loses the line with requests in three states: one whose exchange is over but whose answer is
// still awaited, one that is sent and unanswered, and one still queued. One pass must end them
// all.
TEST_F(ModbusTasksPoolTest, ALineLostMidExchangeEndsEveryRequestOnItWithoutAnswer)
{
    Line.Answer = [](const TBytes& request) -> std::optional<TBytes> {
        if (request == TCPRequest(1))
            return TCPAnswer(0x7777, 0); // the first request waits for its answer after its exchange
        return std::nullopt;
    };
    TModbusTask waiting, awaited, queued;
    Fill(waiting, TCPRequest(1), true, 1);
    Fill(awaited, TCPRequest(2), true, 2);
    Fill(queued, RTUFrame({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    Pool.AddTask(waiting, &Line);
    Pool.AddTask(awaited, &Line);
    Pool.AddTask(queued, &Line);
    Line.Serve();
    Pool.ProcessTasks();
    Line.Pass(); // the second request goes out
    ASSERT_TRUE(waiting.Active());

    Line.Lose();
    Pool.ProcessTasks();
    for (const TModbusTask* task : {&waiting, &awaited, &queued}) {
        EXPECT_FALSE(task->Active());
        EXPECT_EQ(task->RecSize(), 0u);
    }
    EXPECT_EQ(Pool.Count(), 0);
    // The third request never went out, so two is the whole count.
    EXPECT_EQ(Line.Sent.size(), 2u);
}

TEST_F(ModbusTasksPoolTest, AnOwnerTaskFreedWhileCarriedIsForgottenByThePool)
{
    Line.Answer = [](const TBytes&) { return TCPAnswer(6, 6); };
    auto task = std::make_unique<TModbusTask>();
    Fill(*task, TCPRequest(6), true, 6);
    Pool.AddTask(*task, &Line);
    // The task is destroyed while the pool still refers to it. The pool must drop that reference,
    // or the next pass would touch freed memory.
    task.reset();
    Pool.ProcessTasks();
    EXPECT_EQ(Pool.Count(), 1) << "its copy is still queued";
    // The answer now arrives for an owner that is gone; the copy is finished and leaves the pool
    // without delivery.
    Line.Serve();
    Pool.ProcessTasks();
    Pool.ProcessTasks();
    EXPECT_EQ(Pool.Count(), 0);
}

TEST_F(ModbusTasksPoolTest, AFreshPoolEndsTheRequestsOfTheOldOneAndTakesTheirCopiesOffTheLine)
{
    NewModbusTasksPool();
    TModbusTasksPool* first = ModbusTasksPool();
    ASSERT_NE(first, nullptr);
    TModbusTask task;
    Fill(task, TCPRequest(7), true, 7);
    first->AddTask(task, &Line);
    ASSERT_EQ(Line.Queued(), 1);

    // Replacing the pool ends its requests and withdraws its copies from the channel, which would
    // otherwise keep serving tasks that no longer exist. The pointer held in first must not be
    // used from here on.
    NewModbusTasksPool();
    EXPECT_NE(ModbusTasksPool(), nullptr);
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(Line.Queued(), 0);
    Fill(task, TCPRequest(8), true, 8);
    ModbusTasksPool()->AddTask(task, &Line);
    // Freeing does the same without a successor: the task ends, the queue is emptied and the
    // accessor gives null until a pool is made again.
    FreeModbusTasksPool();
    EXPECT_EQ(ModbusTasksPool(), nullptr);
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(Line.Queued(), 0);
}

TEST_F(ModbusTasksPoolTest, ARequestAfterOthersTakesNothingOfTheirsAlong)
{
    // The pool keeps its finished requests for the next ones: what one
    // request was (a write, its secret bytes, its answer, its limit) must
    // not cling to the next.
    Line.Answer = [](const TBytes& request) -> std::optional<TBytes> {
        if (request[0] == 0x03)
            return std::nullopt; // this device is silent
        return RTUFrame({request[0], 0x10, 0x00, 0x00, 0x00, 0x02});
    };
    TModbusTask writer;
    Fill(writer, RTUFrame({0x01, 0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x31, 0x32, 0x33, 0x34}), false, 0, true);
    // Marks the four data bytes 31 to 34, which start at offset 7. The limit of 6 set next is two
    // bytes less than the reply, whose 8 bytes include the checksum.
    writer.MarkSecret(7, 4);
    writer.SetMaxRecSize(6);
    Pool.AddTask(writer, &Line);
    EXPECT_EQ(Line.WriteQueue().Count(), 1);
    Line.Serve();
    Pool.ProcessTasks();
    ASSERT_FALSE(writer.Active());
    const TBytes written = RTUFrame({0x01, 0x10, 0x00, 0x00, 0x00, 0x02});
    EXPECT_EQ(Answer(writer), TBytes(written.begin(), written.begin() + 6)) << "cut at its limit";
    EXPECT_EQ(Pool.Count(), 0);

    TModbusTask reader;
    Fill(reader, RTUFrame({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    Pool.AddTask(reader, &Line);
    // The earlier request was a write. If the reused copy kept that mark, this read would land in
    // the write queue.
    EXPECT_EQ(Line.WriteQueue().Count(), 0);
    EXPECT_EQ(Line.ReadQueue().Count(), 1) << "a read goes to the read queue";
    Line.Serve();
    Pool.ProcessTasks();
    ASSERT_FALSE(reader.Active());
    EXPECT_EQ(Answer(reader), RTUFrame({0x02, 0x10, 0x00, 0x00, 0x00, 0x02})) << "its whole answer, no old limit";
    ASSERT_EQ(Line.SentSecrets.size(), 2u);
    // The marks travel with the request to the line: present for the write, and absent for the
    // read that follows it.
    EXPECT_EQ(Line.SentSecrets[0], (std::vector<TSecretRange>{{7, 4}}));
    EXPECT_TRUE(Line.SentSecrets[1].empty()) << "no secret marks of the write";

    TModbusTask silent;
    Fill(silent, RTUFrame({0x03, 0x03, 0x00, 0x00, 0x00, 0x01}), false);
    Pool.AddTask(silent, &Line);
    Line.Pass();
    Later(kTimeout + 1);
    Line.Pass();
    Pool.ProcessTasks();
    ASSERT_FALSE(silent.Active());
    // A reused copy still holding the previous reply would hand it over here as if this silent
    // device had answered.
    EXPECT_EQ(silent.RecSize(), 0u) << "no answer of an earlier request";
    EXPECT_EQ(Line.Sent.back(), RTUFrame({0x03, 0x03, 0x00, 0x00, 0x00, 0x01}));
}

} // namespace quarn
