/*
 * Checks two locks that work with std::lock_guard: TLightCriticalSection, which its holder may
 * take again, and TLightMutex, tested only with single holds. Refusal is probed by try_lock from a
 * second thread, joined before its answer is read. One typed test puts both locks under
 * contention.
 */
#include "foundation/LightLock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn {

TEST(LightLock, IsReentrantForItsHolderAndRefusesOthers)
{
    TLightCriticalSection section;
    std::lock_guard outer(section);
    {
        std::lock_guard inner(section); // would dead-lock if not re-entrant
        // A successful try_lock counts as one more hold, so it needs its own unlock.
        EXPECT_TRUE(section.try_lock());
        section.unlock();
    }
    // Starts as true, so the check passes only if the other thread really ran and was refused.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = section.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
}

TEST(LightLock, IsFreeAgainAfterTheLastNestedRelease)
{
    TLightCriticalSection section;
    section.lock();
    section.lock();
    // Two holds less one leave the section taken, so the other thread must still fail.
    section.unlock();
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = section.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
    section.unlock();
    // The thread that takes the lock must also release it, hence the unlock inside the lambda.
    std::thread([&] {
        otherGotIt = section.try_lock();
        if (otherGotIt)
            section.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

template <class TLock>
class LightLocks : public testing::Test {};
using TLightLocks = testing::Types<TLightCriticalSection, TLightMutex>;
TYPED_TEST_SUITE(LightLocks, TLightLocks);

TYPED_TEST(LightLocks, KeepContendedUpdatesWhole)
{
    // Two fields that must always change together; a torn pair or a lost
    // increment shows a lock that lets two holders in.
    TypeParam section;
    // Plain integers on purpose: only the lock under test guards them, and the final read is sound
    // because the threads are joined first.
    uint64_t a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    constexpr int kThreads = 4, kRounds = 50000;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard guard(section);
                if (a != b)
                    torn = true;
                ++a;
                ++b;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(torn);
    // 4 threads of 50000 rounds make 200000; a smaller number means lost increments.
    EXPECT_EQ(a, uint64_t{kThreads} * kRounds);
}

TEST(LightMutex, RefusesOthersWhileHeldAndIsFreeAfterTheRelease)
{
    TLightMutex mutex;
    mutex.lock();
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = mutex.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
    mutex.unlock();
    std::thread([&] {
        otherGotIt = mutex.try_lock();
        if (otherGotIt)
            mutex.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

} // namespace quarn
