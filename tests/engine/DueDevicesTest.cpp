// Which devices a pass takes: woken, due by the clock, or (in a regular
// pass) waiting for the next pass; each once, in list order.
#include "engine/DueDevices.h"

#include "foundation/DeferredWakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quarn {

namespace {

using TSlots = std::vector<uint32_t>;

TSlots Take(TDueDevices& due, uint64_t now, bool regular) { return due.Take(now, regular); }

} // namespace

TEST(DueDevices, APassTakesTheWokenTheDueAndInARegularPassTheNextPassOnes)
{
    TDueDevices due;
    due.Reset(6);
    EXPECT_EQ(Take(due, 100, false), TSlots{}) << "at first every slot waits for a regular pass";
    EXPECT_EQ(Take(due, 100, true), (TSlots{0, 1, 2, 3, 4, 5}));
    due.File(0, TDueDevices::kNextPass);
    due.File(1, 150);
    due.File(2, TDueDevices::kNever);
    due.File(3, 120);
    due.File(4, TDueDevices::kNever);
    due.File(5, 200);
    EXPECT_EQ(due.NextDue(), 120u);
    EXPECT_TRUE(due.WantsNextPass());

    EXPECT_EQ(Take(due, 110, false), TSlots{});
    due.Wake(4);
    due.Wake(4);
    EXPECT_TRUE(due.Woken());
    EXPECT_EQ(Take(due, 120, false), (TSlots{3, 4}));
    EXPECT_FALSE(due.Woken());
    due.File(3, TDueDevices::kNever);
    due.File(4, TDueDevices::kNever);
    // Woken before its time: taken once, and its old time is void.
    due.Wake(5);
    EXPECT_EQ(Take(due, 160, true), (TSlots{0, 1, 5}));
    due.File(0, TDueDevices::kNever);
    due.File(1, TDueDevices::kNever);
    due.File(5, TDueDevices::kNever);
    EXPECT_EQ(Take(due, 500, true), TSlots{});
    EXPECT_EQ(due.NextDue(), TDueDevices::kNever);
    EXPECT_FALSE(due.WantsNextPass());
}

TEST(DueDevices, ASlotFiledAgainKeepsOnlyItsLastTime)
{
    TDueDevices due;
    due.Reset(2);
    Take(due, 0, true);
    due.File(0, 50);
    due.File(1, 60);
    for (int i = 0; i < 1000; ++i) {
        due.Wake(0);
        EXPECT_EQ(Take(due, 10, false), TSlots{0});
        due.File(0, 1000 + static_cast<uint64_t>(i));
    }
    EXPECT_EQ(Take(due, 999, false), TSlots{1}) << "slot 0 is not due at its earlier times";
    due.File(1, TDueDevices::kNever);
    EXPECT_EQ(Take(due, 1998, false), TSlots{});
    EXPECT_EQ(Take(due, 1999, false), TSlots{0});
}

TEST(DueDevices, APassTakesItsSlotsInListOrderHoweverManyAndHoweverTheyCame)
{
    // Small batches and batches that are a large share of the slots are
    // ordered differently: both kinds, each from woken, due and next-pass
    // slots that arrive out of order.
    constexpr uint32_t kSlots = 64;
    for (const uint32_t count : {2u, 5u, 7u, 8u, 9u, 20u, 40u, 64u}) {
        SCOPED_TRACE(count);
        TDueDevices due;
        due.Reset(kSlots);
        Take(due, 0, true);
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            due.File(slot, TDueDevices::kNever);
        // Every (64 / count)-th slot, from the last down, by turns woken,
        // due at the same tick or waiting for the next pass.
        TSlots expected;
        const uint32_t stride = kSlots / count;
        int turn = 0;
        for (uint32_t n = count; n-- > 0; ++turn) {
            const uint32_t slot = n * stride;
            expected.insert(expected.begin(), slot);
            if (turn % 3 == 0)
                due.Wake(slot);
            else if (turn % 3 == 1)
                due.File(slot, 50);
            else
                due.File(slot, TDueDevices::kNextPass);
        }
        if (stride > 1)
            due.File(1, 70); // not due yet
        EXPECT_EQ(Take(due, 60, true), expected);
    }
}

TEST(DueDevices, WakesFromOtherThreadsAreNeitherLostNorDoubled)
{
    constexpr uint32_t kSlots = 64;
    constexpr int kRounds = 200;
    TDueDevices due;
    due.Reset(kSlots);
    Take(due, 0, true);
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        due.File(slot, TDueDevices::kNever);
    std::atomic<int> signals{0};
    due.SetSignal([&] { signals.fetch_add(1); });

    std::vector<int> stepped(kSlots, 0);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> wakers;
        for (int t = 0; t < 4; ++t)
            wakers.emplace_back([&, t] {
                for (uint32_t slot = static_cast<uint32_t>(t); slot < kSlots; slot += 4)
                    due.Wake(slot);
            });
        for (auto& waker : wakers)
            waker.join();
        const TSlots taken = Take(due, 0, false);
        ASSERT_EQ(taken.size(), kSlots) << "round " << round;
        for (const uint32_t slot : taken) {
            ++stepped[slot];
            due.File(slot, TDueDevices::kNever);
        }
    }
    for (const int count : stepped)
        EXPECT_EQ(count, kRounds);
    // One signal per pass, however many wakes.
    EXPECT_EQ(signals.load(), kRounds);
}

TEST(DueDevices, AWakeUnderADeferralSignalsOnceAsTheStepEnds)
{
    TDueDevices due;
    due.Reset(3);
    Take(due, 0, true);
    for (uint32_t slot = 0; slot < 3; ++slot)
        due.File(slot, TDueDevices::kNever);
    int signals = 0;
    due.SetSignal([&] { ++signals; });
    {
        // A channel thread finishing answers while it holds its queue locks.
        TDeferredWakes step;
        due.Wake(2);
        due.Wake(0);
        EXPECT_TRUE(due.Woken()) << "the pass is owed at once";
        EXPECT_EQ(signals, 0) << "the polling thread is not woken before the locks are let go";
    }
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(Take(due, 0, false), (TSlots{0, 2}));
}

TEST(DueDevices, ASignalHeldBackForDevicesThatAreGoneIsDropped)
{
    int signals = 0;
    {
        TDeferredWakes step;
        {
            TDueDevices due;
            due.Reset(1);
            due.SetSignal([&] { ++signals; });
            due.Wake(0);
        }
    }
    EXPECT_EQ(signals, 0);
}

} // namespace quarn
