// The manual-reset event the worker threads sleep on: a signal is kept
// until taken, wakes a sleeper on another thread, and is never lost
// however it races with the wait.
#include "foundation/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quarn {

namespace {

constexpr int kGenerous = 10000; // ms; only a lost signal ever waits this long

} // namespace

TEST(Event, ASignalGivenBeforeTheWaitIsKeptUntilReset)
{
    struct TCase {
        bool Reset;
        bool SetAfterwards;
    };
    for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
        SCOPED_TRACE(c.Reset ? "WaitAndReset" : "WaitFor");
        TEvent event;
        event.SetEvent();
        EXPECT_TRUE(event.IsSet());
        EXPECT_TRUE(c.Reset ? event.WaitAndReset(-1) : event.WaitFor(-1));
        EXPECT_EQ(event.IsSet(), c.SetAfterwards);
        EXPECT_EQ(c.Reset ? event.WaitAndReset(0) : event.WaitFor(0), c.SetAfterwards);
    }
    TEvent reset;
    reset.SetEvent();
    reset.ResetEvent();
    EXPECT_FALSE(reset.IsSet());
    EXPECT_FALSE(reset.WaitFor(0));
}

TEST(Event, AWaitWithoutASignalEndsUnsignalledNotBeforeItsTime)
{
    TEvent event;
    for (const int timeout : {1, 30}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(event.WaitAndReset(timeout));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeout));
    }
}

TEST(Event, ASignalFromAnotherThreadWakesEveryWaiter)
{
    TEvent event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int n = 0; n < 3; ++n)
        waiters.emplace_back([&] {
            if (event.WaitFor(kGenerous))
                ++woken;
        });
    event.SetEvent();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
}

// Two threads hand a turn back and forth: a signal lost between a waiter's
// look and its sleep would leave one of them waiting out the time-out.
TEST(Event, NoSignalIsLostAcrossManyHandOvers)
{
    constexpr int kRounds = 20000;
    TEvent ping;
    TEvent pong;
    std::atomic<int> missed{0};
    std::thread other([&] {
        for (int n = 0; n < kRounds; ++n) {
            if (!ping.WaitAndReset(kGenerous))
                ++missed;
            pong.SetEvent();
        }
    });
    for (int n = 0; n < kRounds; ++n) {
        ping.SetEvent();
        if (!pong.WaitAndReset(kGenerous))
            ++missed;
    }
    other.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_FALSE(ping.IsSet());
    EXPECT_FALSE(pong.IsSet());
}

// Of several threads waiting with reset, each signal is taken by one.
TEST(Event, EachSignalIsTakenOnceAmongResettingWaiters)
{
    constexpr int kSignals = 2000;
    TEvent event;
    TEvent taken;
    std::atomic<int> takes{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> waiters;
    for (int n = 0; n < 3; ++n)
        waiters.emplace_back([&] {
            while (!done.load())
                if (event.WaitAndReset(50)) {
                    ++takes;
                    taken.SetEvent();
                }
        });
    int missed = 0;
    for (int n = 0; n < kSignals; ++n) {
        event.SetEvent();
        if (!taken.WaitAndReset(kGenerous))
            ++missed;
    }
    done.store(true);
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(takes.load(), kSignals);
}

} // namespace quarn
