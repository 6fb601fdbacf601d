/*
 * Checks that a TStopSignals object takes over SIGTERM and SIGINT while it lives, hands them to
 * its handler, and puts the former actions back when it ends. The signals are really raised in the
 * test process, and the handler may run later than the raise, so its effects are polled.
 */
#include "platform/StopSignals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

std::atomic<int> gPreviousCalls{0};
void PreviousHandler(int) { ++gPreviousCalls; }

// Polls up to 400 times at 5 ms, about two seconds, and asks once more at the end.
bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

} // namespace

TEST(StopSignals, TermAndIntReachTheHandlerInsteadOfEndingTheProcess)
{
    std::mutex lock;
    std::vector<int> seen;
    {
        TStopSignals signals([&](int signalNumber) {
            std::lock_guard guard(lock);
            seen.push_back(signalNumber);
        });
        raise(SIGTERM);
        raise(SIGINT);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard guard(lock);
            return seen.size() == 2;
        }));
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST(StopSignals, TheFormerActionsComeBackAndOnlyOneWatcherMayExist)
{
    struct sigaction previous{};
    previous.sa_handler = PreviousHandler;
    sigemptyset(&previous.sa_mask);
    struct sigaction saved{};
    // The test's own handler goes in first, so the watcher has a recognisable action to restore.
    sigaction(SIGTERM, &previous, &saved);
    gPreviousCalls = 0;
    {
        TStopSignals signals([](int) {});
        EXPECT_THROW(TStopSignals([](int) {}), Exception);
        raise(SIGTERM);
        // Leaves time for a call of the former handler to show up, if there were one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(gPreviousCalls, 0);
    }
    // raise returns only after the handler has run, so the count can be checked at once.
    raise(SIGTERM);
    EXPECT_EQ(gPreviousCalls, 1);
    sigaction(SIGTERM, &saved, nullptr);
    // A new watcher may be made once the old one has gone.
    EXPECT_NO_THROW(TStopSignals([](int) {}));
}

TEST(StopSignals, AHandlerThatRaisesDoesNotEndTheWatching)
{
    std::atomic<int> calls{0};
    TStopSignals signals([&](int) {
        ++calls;
        throw std::runtime_error("refused");
    });
    raise(SIGTERM);
    // The second signal must wait for the first to be handled, because equal pending signals merge
    // into one.
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    raise(SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return calls == 2; }));
}

} // namespace quarn
