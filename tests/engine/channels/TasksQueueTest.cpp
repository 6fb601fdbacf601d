#include "engine/channels/TasksQueue.h"
#include "platform/Exception.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quarn {

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

// The channel's side as a channel pass does it: under both queue locks take
// the first write task, else the first read task, note its hand-over, and
// later deliver the answer for that hand-over.
class FakeChannel {
public:
    TTasksQueue ReadQueue;
    TTasksQueue WriteQueue;

    // Takes the next task to send; false when none is queued.
    bool TakeNext()
    {
        auto readLock = ReadQueue.Lock();
        auto writeLock = WriteQueue.Lock();
        FQueue = WriteQueue.Count() ? &WriteQueue : &ReadQueue;
        FTask = FQueue->GetItem(0);
        if (!FTask)
            return false;
        FSubmission = FTask->Submission();
        if (!FTask->Active()) { // given up by its device without the queue
            FQueue->DropWithdrawn(FTask, FSubmission);
            FTask = nullptr;
            return false;
        }
        Sent.assign(FTask->SendBuff().begin(), FTask->SendBuff().end());
        FTask->SetSendTime(1000);
        return true;
    }

    // Delivers the answer of the task taken last; false when it was stale.
    bool Answer(std::vector<uint8_t> answer)
    {
        auto readLock = ReadQueue.Lock();
        auto writeLock = WriteQueue.Lock();
        const bool delivered = FQueue->Complete(FTask, FSubmission, answer);
        FTask = nullptr;
        return delivered;
    }

    std::vector<uint8_t> Sent;

private:
    TTasksQueue* FQueue = nullptr;
    TChannelTask* FTask = nullptr;
    uint64_t FSubmission = 0;
};

void Arm(TChannelTask& task, std::vector<uint8_t> request, bool writeable = false)
{
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetWriteable(writeable);
    task.SetRecSize(0);
}

} // namespace

TEST(ChannelTask, KeepsCopiesOfItsBuffers)
{
    TChannelTask task;
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(task.Index(), -1);
    EXPECT_EQ(task.MaxRecSize(), 32768u);

    uint8_t request[] = {1, 2, 3};
    task.SetSendBuff(request, 3);
    request[0] = 9;
    uint8_t out[8] = {};
    EXPECT_EQ(task.GetSendBuff(out, sizeof(out)), 3u);
    EXPECT_EQ(out[0], 1);

    const uint8_t answer[] = {4, 5, 6, 7};
    task.SetRecBuff(answer, 4);
    EXPECT_EQ(task.RecSize(), 4u);
    // A destination smaller than the answer gets only what fits.
    uint8_t small[2] = {};
    EXPECT_EQ(task.GetRecBuff(small, sizeof(small)), 2u);
    EXPECT_EQ(small[1], 5);

    task.SetRecBuff(answer, 0);
    EXPECT_EQ(task.RecSize(), 0u);
    EXPECT_TRUE(task.RecBuff().empty());
}

TEST(TasksQueue, AddMarksAHandOverAndClearFinishesEveryTaskWithoutAnswer)
{
    TTasksQueue queue;
    TChannelTask first, second;
    const uint8_t stale[] = {0xEE};
    second.SetRecBuff(stale, 1);
    EXPECT_EQ(queue.Add(&first), 0);
    EXPECT_EQ(queue.Add(&second), 1);
    EXPECT_EQ(second.Index(), 1);
    EXPECT_TRUE(first.Active());
    EXPECT_EQ(first.Queue(), &queue);
    EXPECT_NE(first.Submission(), second.Submission());
    EXPECT_THROW(queue.Add(&first), EListError);

    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    for (TChannelTask* task : {&first, &second}) {
        EXPECT_FALSE(task->Active());
        EXPECT_EQ(task->SendTime(), 1u);
        EXPECT_EQ(task->RecSize(), 0u);
        EXPECT_EQ(task->Queue(), nullptr);
    }
}

TEST(TasksQueue, RemoveAndDeleteIgnoreWhatIsNotThere)
{
    TTasksQueue queue;
    TChannelTask queued, other;
    queue.Add(&queued);
    queue.Remove(&other);
    queue.Delete(-1);
    queue.Delete(5);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.GetItem(1), nullptr);
    queue.Remove(&queued);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queued.Queue(), nullptr);
}

TEST(TasksQueue, WriteTasksGoFirstAndEachQueueIsFirstInFirstOut)
{
    FakeChannel channel;
    TChannelTask read1, read2, write;
    Arm(read1, Bytes({1}));
    Arm(read2, Bytes({2}));
    Arm(write, Bytes({3}), true);
    channel.ReadQueue.Add(&read1);
    channel.ReadQueue.Add(&read2);
    channel.WriteQueue.Add(&write);

    std::vector<uint8_t> order;
    while (channel.TakeNext()) {
        order.push_back(channel.Sent[0]);
        EXPECT_TRUE(channel.Answer(Bytes({0x10})));
    }
    EXPECT_EQ(order, Bytes({3, 1, 2}));
    EXPECT_FALSE(read1.Active());
    EXPECT_EQ(read1.RecSize(), 1u);
}

TEST(TasksQueue, AnAnswerLongerThanTheTaskTakesIsCut)
{
    FakeChannel channel;
    TChannelTask task;
    Arm(task, Bytes({1}));
    task.SetMaxRecSize(2);
    channel.ReadQueue.Add(&task);
    ASSERT_TRUE(channel.TakeNext());
    EXPECT_TRUE(channel.Answer(Bytes({7, 8, 9})));
    EXPECT_EQ(task.RecSize(), 2u);
}

TEST(TasksQueue, ATaskWithdrawnBeforeItsTurnIsNeverSent)
{
    FakeChannel channel;
    TChannelTask withdrawn, byFlag, next;
    Arm(withdrawn, Bytes({1}));
    Arm(byFlag, Bytes({2}));
    Arm(next, Bytes({3}));
    channel.ReadQueue.Add(&withdrawn);
    channel.ReadQueue.Add(&byFlag);
    channel.ReadQueue.Add(&next);

    withdrawn.Withdraw();
    EXPECT_FALSE(withdrawn.Active());
    EXPECT_EQ(withdrawn.SendTime(), 1u);
    EXPECT_EQ(channel.ReadQueue.Count(), 2);

    // A device that only clears the flag: the channel drops the task unsent.
    byFlag.SetActive(false);
    EXPECT_FALSE(channel.TakeNext());
    EXPECT_EQ(byFlag.SendTime(), 1u);
    EXPECT_EQ(byFlag.Queue(), nullptr);

    ASSERT_TRUE(channel.TakeNext());
    EXPECT_EQ(channel.Sent, Bytes({3}));
}

TEST(TasksQueue, AStaleAnswerNeverReachesARearmedRequest)
{
    FakeChannel channel;
    TChannelTask task;
    Arm(task, Bytes({0x01}));
    channel.ReadQueue.Add(&task);
    ASSERT_TRUE(channel.TakeNext()); // request 1 is on the line

    // The device gives request 1 up and queues request 2 in the same task.
    task.Withdraw();
    Arm(task, Bytes({0x02}));
    channel.ReadQueue.Add(&task);

    // The late answer to request 1 is refused and leaves request 2 alone.
    EXPECT_FALSE(channel.Answer(Bytes({0xA1})));
    EXPECT_TRUE(task.Active());
    EXPECT_EQ(task.RecSize(), 0u);

    ASSERT_TRUE(channel.TakeNext());
    EXPECT_EQ(channel.Sent, Bytes({0x02}));
    EXPECT_TRUE(channel.Answer(Bytes({0xA2})));
    EXPECT_FALSE(task.Active());
    EXPECT_EQ(task.RecBuff()[0], 0xA2);
}

TEST(TasksQueue, AStaleAnswerNeverReachesARequestRequeuedWithoutWithdrawal)
{
    // The device clears the flag itself and queues again before the
    // channel comes back: the old hand-over is still not the new one.
    FakeChannel channel;
    TChannelTask task;
    Arm(task, Bytes({0x01}));
    channel.ReadQueue.Add(&task);
    ASSERT_TRUE(channel.TakeNext());
    task.SetActive(false);
    channel.ReadQueue.Remove(&task);
    Arm(task, Bytes({0x02}));
    channel.ReadQueue.Add(&task);
    EXPECT_FALSE(channel.Answer(Bytes({0xA1})));
    EXPECT_TRUE(task.Active());
    EXPECT_EQ(task.RecSize(), 0u);
}

TEST(TasksQueue, ATaskFreedWhileQueuedLeavesItsQueue)
{
    TTasksQueue queue;
    TChannelTask kept;
    {
        TChannelTask freed;
        queue.Add(&freed);
        queue.Add(&kept);
    }
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.GetItem(0), &kept);
}

// The channel looks at the queue without its lock to know whether it has
// work left; every way a task leaves must show in that look.
TEST(TasksQueue, TheLookWithoutTheLockFollowsEveryWayATaskLeaves)
{
    struct TCase {
        const char* Name;
        void (*Leave)(TTasksQueue& queue, TChannelTask& task);
    };
    const TCase cases[] = {
        {"answered", [](TTasksQueue& q, TChannelTask& t) { q.Complete(&t, t.Submission(), Bytes({1})); }},
        {"removed", [](TTasksQueue& q, TChannelTask& t) { q.Remove(&t); }},
        {"deleted", [](TTasksQueue& q, TChannelTask&) { q.Delete(0); }},
        {"cleared", [](TTasksQueue& q, TChannelTask&) { q.Clear(); }},
        {"withdrawn", [](TTasksQueue&, TChannelTask& t) { t.Withdraw(); }},
        {"dropped after its device gave up",
         [](TTasksQueue& q, TChannelTask& t) {
             const uint64_t submission = t.Submission();
             t.SetActive(false);
             q.DropWithdrawn(&t, submission);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTasksQueue queue;
        EXPECT_TRUE(queue.LooksEmpty());
        TChannelTask task;
        queue.Add(&task);
        EXPECT_FALSE(queue.LooksEmpty());
        c.Leave(queue, task);
        EXPECT_EQ(queue.Count(), 0);
        EXPECT_TRUE(queue.LooksEmpty());
    }
}

TEST(TasksQueue, DeviceAndChannelThreadsHandOverRequestsAndAnswers)
{
    // The device queues, withdraws now and then and requeues; the channel
    // answers each request with its own first byte. An answer that does not
    // belong to the request it lands on shows a broken hand-over.
    FakeChannel channel;
    TChannelTask task;
    std::atomic<bool> stop{false};
    std::thread channelThread([&] {
        while (!stop.load()) {
            if (channel.TakeNext()) {
                const uint8_t request = channel.Sent[0];
                std::this_thread::yield();
                channel.Answer(Bytes({request}));
            } else {
                std::this_thread::yield();
            }
        }
    });

    int answered = 0, mismatched = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint8_t request = static_cast<uint8_t>(round);
        Arm(task, Bytes({request}));
        channel.ReadQueue.Add(&task);
        if (round % 3 == 0) {
            task.Withdraw();
            continue;
        }
        while (task.Active())
            std::this_thread::yield();
        ASSERT_EQ(task.RecSize(), 1u);
        ++answered;
        if (task.RecBuff()[0] != request)
            ++mismatched;
    }
    stop = true;
    channelThread.join();
    EXPECT_EQ(answered, 2000);
    EXPECT_EQ(mismatched, 0);
}

} // namespace quarn
