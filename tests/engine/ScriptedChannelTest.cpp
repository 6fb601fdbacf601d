// The scripted channel of the driver tests keeps the real exchange rules.
#include "tests/support/ScriptedChannel.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TBytes;
using test::TScriptedChannel;

// Tests work the line by hand: Queue hands over a task, Step lets the channel act, and time passes
// only through Clock.Advance.
class ScriptedChannelTest : public testing::Test {
protected:
    ScriptedChannelTest() { Line.Start(); }
    ~ScriptedChannelTest() override { Line.Stop(); }

    // The queue gets the task's address and the test reads the answer from the same object, so a
    // task must outlive its exchange. One that has ended may be queued again.
    void Queue(TChannelTask& task, const TBytes& request, bool writeable = false)
    {
        task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
        task.SetWriteable(writeable);
        (writeable ? Line.WriteQueue() : Line.ReadQueue()).Add(&task);
    }
    static TBytes Answer(const TChannelTask& task) { return {task.RecBuff().begin(), task.RecBuff().end()}; }

    // The order matters: the clock is installed before the line is constructed and removed after
    // it is destroyed.
    ManualClock Clock;
    ScopedProcessClock UseClock{Clock};
    TScriptedChannel Line;
};

TEST_F(ScriptedChannelTest, AnswersWhenTheClockSaysSo)
{
    Line.SetReply({1, 2}, {1, 2, 3});
    Line.SetReply({5}, {6}, 200);
    TChannelTask now, later;
    Queue(now, {1, 2});
    Queue(later, {5});
    // One step ends the first exchange and sends the second request, whose answer is due 200 ms
    // later: still active at 199, ended at 200.
    Line.Step();
    EXPECT_FALSE(now.Active());
    EXPECT_EQ(Answer(now), (TBytes{1, 2, 3}));
    EXPECT_TRUE(later.Active());
    Clock.Advance(199);
    Line.Step();
    EXPECT_TRUE(later.Active());
    Clock.Advance(1);
    Line.Step();
    EXPECT_FALSE(later.Active());
    EXPECT_EQ(Answer(later), TBytes{6});
}

TEST_F(ScriptedChannelTest, SilenceEndsAfterTheTimeOutWithoutAnAnswer)
{
    Line.SetSilent({7});
    TChannelTask task;
    Queue(task, {7});
    Line.Step();
    Clock.Advance(999);
    Line.Step();
    EXPECT_TRUE(task.Active());
    Clock.Advance(1);
    Line.Step();
    EXPECT_FALSE(task.Active());
    // An empty receive buffer is what tells a time-out from an answer, as both leave the task
    // inactive.
    EXPECT_EQ(task.RecSize(), 0u);
    EXPECT_EQ(Line.Requests(), (std::vector<TBytes>{{7}}));
}

TEST_F(ScriptedChannelTest, WritesGoFirstAndOnceAnswersOnlyOnce)
{
    Line.ReplyOnce({1}, {0xAA});
    Line.SetReply({1}, {0xBB});
    Line.SetReply({2}, {0xCC});
    TChannelTask read, write;
    Queue(read, {1});
    Queue(write, {2}, true);
    Line.Step();
    // The read was queued first, yet the write is sent before it.
    EXPECT_EQ(Line.Requests(), (std::vector<TBytes>{{2}, {1}}));
    EXPECT_EQ(Answer(read), TBytes{0xAA});
    Queue(read, {1});
    Line.Step();
    EXPECT_EQ(Answer(read), TBytes{0xBB});
    Queue(read, {9});
    Line.Step();
    // No reply is scripted for {9}, so its exchange has to run out its 1000 ms.
    Clock.Advance(1000);
    Line.Step();
    EXPECT_EQ(Line.UnknownRequests(), (std::vector<TBytes>{{9}}));
}

TEST_F(ScriptedChannelTest, ALostLineEndsEveryTaskUntilItIsBack)
{
    Line.LoseLineOn({1});
    Line.SetReply({2}, {0x22});
    TChannelTask lost, waiting;
    Queue(lost, {1});
    Queue(waiting, {2});
    Line.Step();
    EXPECT_FALSE(Line.Connected());
    EXPECT_FALSE(lost.Active());
    EXPECT_FALSE(waiting.Active());
    // {2} has a scripted reply, but the loss on {1} ends this task in the same step with nothing
    // received.
    EXPECT_EQ(waiting.RecSize(), 0u);
    // While the line is down a newly queued task also ends empty, not left waiting.
    Queue(waiting, {2});
    Line.Step();
    EXPECT_FALSE(waiting.Active());
    EXPECT_EQ(waiting.RecSize(), 0u);
    Line.SetLineUp(true);
    Queue(waiting, {2});
    Line.Step();
    EXPECT_TRUE(Line.Connected());
    EXPECT_EQ(Answer(waiting), TBytes{0x22});
}

} // namespace

} // namespace quarn
