// The TCP thread's list of marked channels: one signal per round, held back
// to the end of a polling pass under a TDeferredWakes. The thread waits on
// the signal edge-triggered without reading it: no mark may be left without
// an edge after it, and no edge comes while nothing is marked anew.
#include "engine/channels/ReadyChannels.h"

#include "foundation/DeferredWakes.h"
#include "platform/Epoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quarn {

namespace {

// The TCP thread's wait, registered as the thread registers it.
class TThreadWait {
public:
    explicit TThreadWait(const TReadyChannels& ready)
    {
        EXPECT_TRUE(FPoller.Add(ready.Handle(), seReadable, 7, TEpoll::TTrigger::Edge));
    }
    // Whether the wait reports the signal within TimeoutMs.
    bool Woken(int timeoutMs = 0)
    {
        std::vector<TEpoll::TEvent> events;
        EXPECT_TRUE(FPoller.Wait(events, timeoutMs));
        return !events.empty() && events.front().Key == 7;
    }

private:
    TEpoll FPoller;
};

std::shared_ptr<TReadyChannels> Ready(size_t channels)
{
    auto ready = std::make_shared<TReadyChannels>();
    for (size_t n = 0; n < channels; ++n)
        ready->Grow();
    return ready;
}

std::vector<size_t> TakeSorted(TReadyChannels& ready)
{
    std::vector<size_t> marked;
    ready.Take(marked);
    std::sort(marked.begin(), marked.end());
    return marked;
}

} // namespace

TEST(ReadyChannels, MarksWakeTheThreadOnceAndATakeStartsTheNextRound)
{
    auto ready = Ready(3);
    TThreadWait wait(*ready);
    ready->Mark(2);
    EXPECT_TRUE(wait.Woken());
    // Marked before the thread has taken the round: no wake-up more.
    ready->Mark(0);
    ready->Mark(2);
    EXPECT_FALSE(wait.Woken()) << "a wake-up per mark";
    EXPECT_EQ(TakeSorted(*ready), (std::vector<size_t>{0, 2}));
    EXPECT_FALSE(wait.Woken()) << "the unread signal is reported again: the thread would spin";
    EXPECT_EQ(TakeSorted(*ready), std::vector<size_t>{});
    ready->Mark(1);
    EXPECT_TRUE(wait.Woken()) << "the signal of an earlier round, left unread, hides this one";
    EXPECT_EQ(TakeSorted(*ready), std::vector<size_t>{1});
    EXPECT_FALSE(wait.Woken());
}

TEST(ReadyChannels, APassThatQueuesRequestsWakesTheThreadAsItEnds)
{
    auto ready = Ready(2);
    std::weak_ptr<TReadyChannels> seen = ready;
    {
        TThreadWait wait(*ready);
        TDeferredWakes pass;
        ready->Mark(0);
        ready->Mark(1);
        EXPECT_FALSE(wait.Woken()) << "woken while the pass still holds the queues";
        std::thread other([&] { ready->Mark(0); });
        other.join();
        EXPECT_FALSE(wait.Woken()) << "channel 0 is marked already: its signal comes with the pass's end";
        // The channel thread may go meanwhile; the held signal keeps the list.
        ready.reset();
        EXPECT_FALSE(seen.expired());
    }
    EXPECT_TRUE(seen.expired());

    ready = Ready(1);
    TThreadWait wait(*ready);
    {
        TDeferredWakes pass;
        ready->Mark(0);
    }
    EXPECT_TRUE(wait.Woken());
    EXPECT_EQ(TakeSorted(*ready), std::vector<size_t>{0});
    EXPECT_FALSE(wait.Woken());
}

TEST(ReadyChannels, MarksFromManyThreadsAreNeitherLostNorLeftSignalled)
{
    constexpr size_t kChannels = 32;
    constexpr int kRounds = 300;
    auto ready = Ready(kChannels);
    TThreadWait wait(*ready);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> markers;
        for (size_t t = 0; t < 4; ++t)
            markers.emplace_back([&, t] {
                TDeferredWakes pass; // half of them as a polling pass would
                for (size_t channel = t; channel < kChannels; channel += 4)
                    ready->Mark(channel);
            });
        std::vector<size_t> taken;
        // The thread's side runs meanwhile and takes only when woken: a
        // mark left without a signal after it is never taken.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (taken.size() < kChannels && std::chrono::steady_clock::now() < giveUp) {
            if (!wait.Woken(100))
                continue;
            std::vector<size_t> marked;
            ready->Take(marked);
            taken.insert(taken.end(), marked.begin(), marked.end());
        }
        for (auto& marker : markers)
            marker.join();
        ASSERT_EQ(taken.size(), kChannels) << "round " << round;
        std::sort(taken.begin(), taken.end());
        ASSERT_EQ(std::unique(taken.begin(), taken.end()), taken.end()) << "round " << round;
        // A signal given after its mark was taken may still be reported,
        // once; then nothing is marked and nothing more is reported.
        wait.Woken();
        std::vector<size_t> rest;
        ready->Take(rest);
        ASSERT_TRUE(rest.empty());
        ASSERT_FALSE(wait.Woken()) << "round " << round;
    }
}

} // namespace quarn
