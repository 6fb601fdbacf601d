/*
 * The less frequent paths of both locks: waiting when the lock is held, waking a sleeper and
 * numbering threads. Both classes wait through the same WaitForState on their own state word.
 */
#include "foundation/LightLock.h"

#include <thread>

namespace quarn {

bool TLightCriticalSection::try_lock()
{
    const uint32_t self = ThreadNumber();
    if (FOwner.load(std::memory_order_relaxed) == self) {
        // Plain arithmetic is enough, as only the holder gets here.
        ++FDepth;
        return true;
    }
    uint32_t expected = 0;
    if (!FState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    FOwner.store(self, std::memory_order_relaxed);
    FDepth = 1;
    return true;
}

namespace {

// The state word of either lock: 0 free, 1 held, 2 held with sleepers.
void WaitForState(std::atomic<uint32_t>& state)
{
    // Tries and yields up to 64 times before sleeping. A lock won here leaves the state at 1; one
    // won after that leaves 2, which may cost a needless wake but forgets no sleeper.
    for (int spin = 0; spin < 64; ++spin) {
        uint32_t expected = 0;
        if (state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        std::this_thread::yield();
    }
    // Mark the lock as having sleepers; whoever releases it wakes one.
    while (state.exchange(2, std::memory_order_acquire) != 0)
        state.wait(2, std::memory_order_relaxed);
}

} // namespace

void TLightCriticalSection::LockContended() { WaitForState(FState); }

void TLightMutex::LockContended() { WaitForState(FState); }

void TLightCriticalSection::WakeOne() { FState.notify_one(); }

uint32_t TLightCriticalSection::NewThreadNumber()
{
    static std::atomic<uint32_t> last{0};
    uint32_t number = last.fetch_add(1, std::memory_order_relaxed) + 1;
    // An FOwner of 0 means no holder, so a thread numbered 0 would mistake a free lock for its
    // own.
    while (number == 0) // the count wrapped
        number = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return number;
}

} // namespace quarn
