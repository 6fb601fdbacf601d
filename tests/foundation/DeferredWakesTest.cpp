// Wake-ups held back to the end of a step: given once per target as the
// outermost scope ends, however it ends, and never lost.
#include "foundation/DeferredWakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace quarn {

namespace {

struct TCounter {
    int Wakes = 0;
};

void CountWake(void* counter) { ++static_cast<TCounter*>(counter)->Wakes; }

// Wakes Counter now or at the end of the thread's scope, as the wakers in
// the engine do.
void WakeOrDefer(const std::shared_ptr<TCounter>& counter)
{
    if (!DeferWake(&CountWake, counter))
        CountWake(counter.get());
}

} // namespace

TEST(DeferredWakes, WithoutAScopeTheCallerWakesAtOnce)
{
    auto counter = std::make_shared<TCounter>();
    EXPECT_FALSE(DeferWake(&CountWake, counter));
    WakeOrDefer(counter);
    EXPECT_EQ(counter->Wakes, 1);
}

TEST(DeferredWakes, TheOutermostScopeGivesEachTargetOneWakeAsItEnds)
{
    auto first = std::make_shared<TCounter>();
    auto second = std::make_shared<TCounter>();
    std::weak_ptr<TCounter> secondSeen = second;
    {
        TDeferredWakes outer;
        WakeOrDefer(first);
        {
            TDeferredWakes inner;
            WakeOrDefer(first);
            WakeOrDefer(second);
        }
        EXPECT_EQ(first->Wakes, 0) << "an inner scope gives nothing";
        EXPECT_EQ(second->Wakes, 0);
        WakeOrDefer(first);
        // The waker may let go of its target; the pending wake keeps it.
        second.reset();
        EXPECT_FALSE(secondSeen.expired());
    }
    EXPECT_EQ(first->Wakes, 1);
    EXPECT_TRUE(secondSeen.expired()) << "the target is let go once woken";
    // The next step starts empty.
    {
        TDeferredWakes next;
        WakeOrDefer(first);
    }
    EXPECT_EQ(first->Wakes, 2);
}

TEST(DeferredWakes, AStepEndedByAnErrorStillWakes)
{
    auto counter = std::make_shared<TCounter>();
    EXPECT_THROW(
        {
            TDeferredWakes deferred;
            WakeOrDefer(counter);
            throw std::runtime_error("the step failed");
        },
        std::runtime_error);
    EXPECT_EQ(counter->Wakes, 1);
}

TEST(DeferredWakes, AWakeAskedForWhileTheWakesAreGivenIsGivenToo)
{
    static std::shared_ptr<TCounter> later;
    later = std::make_shared<TCounter>();
    auto first = std::make_shared<TCounter>();
    {
        TDeferredWakes deferred;
        DeferWake([](void* counter) {
            ++static_cast<TCounter*>(counter)->Wakes;
            WakeOrDefer(later);
        }, first);
    }
    EXPECT_EQ(first->Wakes, 1);
    EXPECT_EQ(later->Wakes, 1);
    later.reset();
}

TEST(DeferredWakes, AScopeHoldsBackOnlyItsOwnThreadsWakes)
{
    auto counter = std::make_shared<TCounter>();
    {
        TDeferredWakes deferred;
        std::thread other([&] { WakeOrDefer(counter); });
        other.join();
        EXPECT_EQ(counter->Wakes, 1);
        WakeOrDefer(counter);
        EXPECT_EQ(counter->Wakes, 1);
    }
    EXPECT_EQ(counter->Wakes, 2);
}

} // namespace quarn
