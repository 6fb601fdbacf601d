// The TCP thread's list of marked channels: one signal per round, held back
// to the end of a polling pass under a TDeferredWakes, and never a signal
// left standing after the thread has taken it.
#include "engine/channels/ReadyChannels.h"

#include "foundation/DeferredWakes.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quarn {

namespace {

// What the TCP thread's wait would report now.
bool Readable(const TReadyChannels& ready)
{
    pollfd fd{ready.Handle(), POLLIN, 0};
    return poll(&fd, 1, 0) == 1;
}

std::shared_ptr<TReadyChannels> Ready(size_t channels)
{
    auto ready = std::make_shared<TReadyChannels>();
    for (size_t n = 0; n < channels; ++n)
        ready->Grow();
    return ready;
}

std::vector<size_t> TakeSorted(TReadyChannels& ready, bool woken)
{
    std::vector<size_t> marked;
    ready.Take(marked, woken);
    std::sort(marked.begin(), marked.end());
    return marked;
}

} // namespace

TEST(ReadyChannels, MarksWakeTheThreadOnceAndATakeClearsTheSignal)
{
    auto ready = Ready(3);
    ready->Mark(2);
    ready->Mark(0);
    ready->Mark(2);
    EXPECT_TRUE(Readable(*ready));
    EXPECT_EQ(TakeSorted(*ready, true), (std::vector<size_t>{0, 2}));
    EXPECT_FALSE(Readable(*ready)) << "a signal left standing would make the thread spin";
    EXPECT_EQ(TakeSorted(*ready, false), std::vector<size_t>{});
    ready->Mark(1);
    EXPECT_EQ(TakeSorted(*ready, true), std::vector<size_t>{1});
    EXPECT_FALSE(Readable(*ready));
}

TEST(ReadyChannels, APassThatQueuesRequestsWakesTheThreadAsItEnds)
{
    auto ready = Ready(2);
    std::weak_ptr<TReadyChannels> seen = ready;
    {
        TDeferredWakes pass;
        ready->Mark(0);
        ready->Mark(1);
        EXPECT_FALSE(Readable(*ready)) << "woken while the pass still holds the queues";
        std::thread other([&] { ready->Mark(0); });
        other.join();
        EXPECT_FALSE(Readable(*ready)) << "channel 0 is marked already: its signal comes with the pass's end";
        // The channel thread may go meanwhile; the held signal keeps the list.
        ready.reset();
        EXPECT_FALSE(seen.expired());
    }
    EXPECT_TRUE(seen.expired());

    ready = Ready(1);
    {
        TDeferredWakes pass;
        ready->Mark(0);
    }
    EXPECT_TRUE(Readable(*ready));
    EXPECT_EQ(TakeSorted(*ready, true), std::vector<size_t>{0});
    EXPECT_FALSE(Readable(*ready));
}

TEST(ReadyChannels, MarksFromManyThreadsAreNeitherLostNorLeftSignalled)
{
    constexpr size_t kChannels = 32;
    constexpr int kRounds = 300;
    auto ready = Ready(kChannels);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> markers;
        for (size_t t = 0; t < 4; ++t)
            markers.emplace_back([&, t] {
                TDeferredWakes pass; // half of them as a polling pass would
                for (size_t channel = t; channel < kChannels; channel += 4)
                    ready->Mark(channel);
            });
        std::vector<size_t> taken;
        // The thread's side runs meanwhile, as it would, woken or not.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (taken.size() < kChannels && std::chrono::steady_clock::now() < giveUp) {
            const bool woken = Readable(*ready);
            std::vector<size_t> marked;
            ready->Take(marked, woken);
            taken.insert(taken.end(), marked.begin(), marked.end());
            if (marked.empty())
                std::this_thread::yield();
        }
        for (auto& marker : markers)
            marker.join();
        ASSERT_EQ(taken.size(), kChannels) << "round " << round;
        std::sort(taken.begin(), taken.end());
        ASSERT_EQ(std::unique(taken.begin(), taken.end()), taken.end()) << "round " << round;
        // What is signalled after the last take is read by the next one.
        std::vector<size_t> rest;
        ready->Take(rest, Readable(*ready));
        ASSERT_TRUE(rest.empty());
        ASSERT_FALSE(Readable(*ready)) << "round " << round;
    }
}

} // namespace quarn
