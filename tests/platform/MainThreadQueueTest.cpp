/*
 * Tests the queue that carries calls from other threads to one main thread, along with its timers,
 * wakers and watched descriptors. In most tests the queue is made on the test's own thread, which
 * thereby becomes its main thread, and is driven by WaitServing, ProcessPending or Run; where
 * TQueueThread is used, the main thread is another one. A Send from a second thread ends only when
 * the main thread serves or closes the queue, so the tests do that before they join the sender.
 */
#include "platform/MainThreadQueue.h"

#include "platform/Wakeup.h"
#include "tests/support/QueueThread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quarn {

namespace {

using test::TQueueThread;

// The zero timeout makes this a look at the present state that never blocks. Both "nothing yet"
// (0) and a failed poll (-1) give false.
bool Readable(int handle)
{
    pollfd fd{handle, POLLIN, 0};
    return poll(&fd, 1, 0) == 1;
}

} // namespace

TEST(MainThreadQueue, AWakerWakesTheQueueAndOutlivesItHarmlessly)
{
    // Declared outside the block so that this reference keeps the waker alive after the queue is
    // destroyed.
    std::shared_ptr<const TMainThreadQueue::TWaker> waker;
    {
        TMainThreadQueue queue;
        waker = queue.Waker();
        EXPECT_FALSE(Readable(queue.Handle()));
        waker->Wake();
        EXPECT_TRUE(Readable(queue.Handle()));
    }
    // The queue is gone and its descriptors with it, but not the waker's:
    // no descriptor opened since can be the one it writes to.
    int fresh[2];
    // pipe() takes the lowest free numbers, so a waker descriptor closed with the queue would be
    // likely to turn up again here.
    ASSERT_EQ(pipe(fresh), 0);
    EXPECT_NE(fresh[0], waker->Handle());
    EXPECT_NE(fresh[1], waker->Handle());
    waker->Wake();
    // A late Wake() that went into the new pipe would have made its read end readable.
    EXPECT_FALSE(Readable(fresh[0]));
    close(fresh[0]);
    close(fresh[1]);
}

TEST(MainThreadQueue, PostedCallsRunInOrderOnTheMainThread)
{
    TQueueThread main;
    std::vector<int> order;
    std::vector<bool> onMain;
    // Each call copies i, as it may run when the loop has already moved on. The vectors are
    // captured by reference, and Run() below has to return before they are read.
    for (int i = 0; i < 50; ++i)
        main.Queue().Post([&, i] {
            order.push_back(i);
            onMain.push_back(main.Queue().IsMainThread());
        });
    main.Run([] {}); // behind every posted call
    // An ASSERT, because the loop below indexes up to 49 and must not run past a shorter vector.
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_TRUE(onMain[i]);
    }
}

TEST(MainThreadQueue, SendRunsOnTheMainThreadAndPassesTheErrorBack)
{
    TQueueThread main;
    std::thread::id ranOn;
    // Send returns after the call has run, so ranOn can be read here without a lock.
    main.Queue().Send([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_NE(ranOn, std::this_thread::get_id());

    try {
        main.Queue().Send([] { throw EConvertError("bad value"); });
        FAIL() << "the error did not come back";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "bad value");
    }
    // The queue goes on after a failed call.
    int value = 0;
    main.Queue().Send([&] { value = 7; });
    EXPECT_EQ(value, 7);
}

TEST(MainThreadQueue, SendOnTheMainThreadRunsInline)
{
    TMainThreadQueue queue; // this thread is its main thread; nobody runs it
    bool ran = false;
    // Queued instead of run inline, this call would wait for a loop that its own thread is not
    // running.
    queue.Send([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(queue.Send([] { throw Exception("inline"); }), Exception);
}

TEST(MainThreadQueue, WaitServingServesTheCallsOfTheWorkerItWaitsFor)
{
    TMainThreadQueue queue;
    std::atomic<bool> finished{false};
    int progress = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            queue.Send([&] { ++progress; }); // would deadlock with a plain wait
        // Set after all three Sends have returned, so progress is already 3 when the condition
        // turns true. The flag alone tells the queue nothing; Wake() makes the waiting loop look
        // at the condition again.
        finished = true;
        queue.Wake();
    });
    EXPECT_TRUE(queue.WaitServing([&] { return finished.load(); }, 5000));
    worker.join();
    EXPECT_EQ(progress, 3);
    // A condition that does not come true gives false once the time, here 20 ms, is up.
    EXPECT_FALSE(queue.WaitServing([] { return false; }, 20));
}

TEST(MainThreadQueue, TimersRepeatUntilKilled)
{
    TMainThreadQueue queue;
    int ticks = 0;
    const auto id = queue.SetTimer(5, [&] { ++ticks; });
    EXPECT_TRUE(queue.WaitServing([&] { return ticks >= 3; }, 5000));
    queue.KillTimer(id);
    const int atKill = ticks;
    // Fifty milliseconds are ten intervals of 5 ms, enough for a timer that is still alive to show
    // itself.
    queue.WaitServing([] { return false; }, 50);
    EXPECT_EQ(ticks, atKill);
}

// The first run after its own delay, the next a whole interval later.
TEST(MainThreadQueue, ATimersFirstRunMayComeSoonerThanItsInterval)
{
    TMainThreadQueue queue;
    int ticks = 0;
    // The last argument is the delay of the first run. With an interval of a minute, a tick within
    // the 5000 ms wait below can only come from that delay.
    const auto id = queue.SetTimer(60'000, [&] { ++ticks; }, 1);
    EXPECT_GE(queue.TimerDue(id), TMainThreadQueue::NowMs());
    EXPECT_LE(queue.TimerDue(id), TMainThreadQueue::NowMs() + 1);
    EXPECT_TRUE(queue.WaitServing([&] { return ticks == 1; }, 5000));
    // TimerDue is a point in time on the NowMs() clock. Asking for 59'000 instead of 60'000 leaves
    // a second for what passes between the run and this check.
    EXPECT_GE(queue.TimerDue(id), TMainThreadQueue::NowMs() + 59'000);
    queue.KillTimer(id);
    // A killed timer has no due time and reports 0.
    EXPECT_EQ(queue.TimerDue(id), 0u);
}

TEST(MainThreadQueue, ATimerMayKillItselfAndAnErrorDoesNotStopTheLoop)
{
    TMainThreadQueue queue;
    std::vector<std::string> errors;
    queue.SetErrorHandler([&](const std::string& text) { errors.push_back(text); });
    int ticks = 0;
    // The callback needs the id that SetTimer has yet to return, so it captures this variable by
    // reference. It runs only once the queue is served, and by then the id has been assigned.
    TMainThreadQueue::TTimerId id = 0;
    id = queue.SetTimer(1, [&] {
        ++ticks;
        queue.KillTimer(id);
        throw Exception("timer failed");
    });
    bool later = false;
    queue.Post([&] { later = true; });
    queue.WaitServing([&] { return later && ticks > 0; }, 5000);
    // Gives a timer that survived its own KillTimer thirty more intervals to tick again.
    queue.WaitServing([] { return false; }, 30);
    EXPECT_EQ(ticks, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "timer failed");
}

TEST(MainThreadQueue, HandleTellsAnOutsideLoopWhenWorkIsDue)
{
    TMainThreadQueue queue;
    EXPECT_FALSE(Readable(queue.Handle()));
    bool ran = false;
    queue.Post([&] { ran = true; });
    EXPECT_TRUE(Readable(queue.Handle()));
    queue.ProcessPending();
    EXPECT_TRUE(ran);
    // The handle has to go quiet once the work is done, or an outside poll loop would spin on it.
    EXPECT_FALSE(Readable(queue.Handle()));

    queue.SetTimer(1, [] {});
    // Nobody serves the queue here, so the timer falling due must make the handle readable by
    // itself.
    pollfd fd{queue.Handle(), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 2000), 1);
}

TEST(MainThreadQueue, ClosingFailsWaitingSendersInsteadOfLeavingThemWaiting)
{
    TMainThreadQueue queue; // never served: the sender can only be released by Close
    // 0 while the sender has not finished, 1 if Send returned, 2 if it threw EQueueClosed.
    std::atomic<int> outcome{0};
    std::thread sender([&] {
        try {
            queue.Send([] {});
            outcome = 1;
        } catch (const EQueueClosed&) {
            outcome = 2;
        }
    });
    // Gives the sender time to be waiting inside Send. If it is slower than that the outcome is
    // still 2, since Send on a closed queue throws as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Close();
    sender.join();
    EXPECT_EQ(outcome, 2);
    EXPECT_FALSE(queue.Post([] {}));
    // Needs a thread of its own, because Send on the main thread takes the inline path.
    std::thread late([&] { EXPECT_THROW(queue.Send([] {}), EQueueClosed); });
    late.join();
}

TEST(MainThreadQueue, RunEndsOnQuitFromAnotherThread)
{
    TMainThreadQueue queue;
    // Quit runs as a posted call on the main thread. If it is posted before Run() starts, it waits
    // in the queue and ends Run() then.
    std::thread stopper([&] { queue.Post([&] { queue.Quit(); }); });
    queue.Run();
    stopper.join();
}

TEST(MainThreadQueue, AWatchedDescriptorIsReadOnTheMainThreadAndWhatItPostsRunsInTheSameRound)
{
    TMainThreadQueue queue;
    TWakeup source;
    std::vector<std::string> seen;
    queue.Watch(source.Handle(), [&] {
        seen.push_back(queue.IsMainThread() ? "read on main" : "read elsewhere");
        // Without this the descriptor would stay readable and the queue's handle with it, which
        // the check after the round would notice.
        source.Clear();
        queue.Post([&] { seen.push_back("posted while reading"); });
    });
    queue.ProcessPending();
    EXPECT_TRUE(seen.empty()) << "nothing to read yet";

    source.Signal();
    EXPECT_TRUE(Readable(queue.Handle())) << "an outside loop learns of it";
    queue.ProcessPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"read on main", "posted while reading"}));
    EXPECT_FALSE(Readable(queue.Handle()));

    queue.Unwatch(source.Handle());
    source.Signal();
    // The source itself is readable now; the queue's handle must no longer follow it.
    EXPECT_FALSE(Readable(queue.Handle()));
    queue.ProcessPending();
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace quarn
