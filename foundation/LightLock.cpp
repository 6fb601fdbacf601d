#include "foundation/LightLock.h"

#include <thread>

namespace quarn {

namespace {

// An address unique to each living thread.
const void* ThreadToken()
{
    static thread_local char token;
    return &token;
}

} // namespace

void TLightCriticalSection::lock()
{
    const void* self = ThreadToken();
    // Only this thread ever stores its own token, so a relaxed read is enough
    // to tell a re-entry from someone else's hold.
    if (FOwner.load(std::memory_order_relaxed) == self) {
        ++FDepth;
        return;
    }
    uint32_t expected = 0;
    if (!FState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        LockContended();
    FOwner.store(self, std::memory_order_relaxed);
    FDepth = 1;
}

bool TLightCriticalSection::try_lock()
{
    const void* self = ThreadToken();
    if (FOwner.load(std::memory_order_relaxed) == self) {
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

void TLightCriticalSection::LockContended()
{
    for (int spin = 0; spin < 64; ++spin) {
        uint32_t expected = 0;
        if (FState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        std::this_thread::yield();
    }
    // Mark the lock as having sleepers; whoever releases it wakes one.
    while (FState.exchange(2, std::memory_order_acquire) != 0)
        FState.wait(2, std::memory_order_relaxed);
}

void TLightCriticalSection::unlock()
{
    if (--FDepth != 0)
        return;
    FOwner.store(nullptr, std::memory_order_relaxed);
    if (FState.exchange(0, std::memory_order_release) == 2)
        FState.notify_one();
}

} // namespace quarn
