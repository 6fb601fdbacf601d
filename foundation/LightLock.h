#pragma once
// A re-entrant lock of 16 bytes for objects that exist by the ten thousand
// and guard a few fields for a moment (a tag's value). Uncontended it is one
// atomic exchange; a waiter sleeps on the lock word instead of spinning.
// Use it through std::lock_guard or std::unique_lock. The uncontended paths
// are inline: a tag's update takes such locks several times.
#include <atomic>
#include <cstdint>

namespace quarn {

class TLightCriticalSection {
public:
    TLightCriticalSection() = default;
    TLightCriticalSection(const TLightCriticalSection&) = delete;
    TLightCriticalSection& operator=(const TLightCriticalSection&) = delete;

    void lock()
    {
        const void* self = ThreadToken();
        // Only this thread ever stores its own token, so a relaxed read is
        // enough to tell a re-entry from someone else's hold.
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
    bool try_lock();
    void unlock()
    {
        if (--FDepth != 0)
            return;
        FOwner.store(nullptr, std::memory_order_relaxed);
        if (FState.exchange(0, std::memory_order_release) == 2)
            WakeOne();
    }

private:
    // An address unique to each living thread.
    static const void* ThreadToken()
    {
        static thread_local char token;
        return &token;
    }
    void LockContended();
    void WakeOne();

    std::atomic<uint32_t> FState{0}; // 0 free, 1 held, 2 held with sleepers
    uint32_t FDepth = 0;             // written only by the holder
    std::atomic<const void*> FOwner{nullptr};
};

} // namespace quarn
