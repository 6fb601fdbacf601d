#pragma once
// A re-entrant lock of 12 bytes for objects that exist by the ten thousand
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
        const uint32_t self = ThreadNumber();
        // Only this thread ever stores its own number, so a relaxed read is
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
        FOwner.store(0, std::memory_order_relaxed);
        if (FState.exchange(0, std::memory_order_release) == 2)
            WakeOne();
    }

private:
    // A number of the calling thread, never 0, given on its first lock:
    // half the size of an address, which a tag carries two locks of. Numbers
    // are not reused, so two living threads could share one only after four
    // billion threads had come and gone.
    static uint32_t ThreadNumber()
    {
        static constinit thread_local uint32_t number = 0;
        if (number == 0) [[unlikely]]
            number = NewThreadNumber();
        return number;
    }
    static uint32_t NewThreadNumber();
    void LockContended();
    void WakeOne();

    std::atomic<uint32_t> FState{0}; // 0 free, 1 held, 2 held with sleepers
    uint32_t FDepth = 0;             // written only by the holder
    std::atomic<uint32_t> FOwner{0}; // the holder's ThreadNumber
};

// The same without re-entry, in 4 bytes: for a lock held only around a few
// field moves that call nothing which could take it again (a tag's value).
// Its holder must not lock it again: that waits for ever.
class TLightMutex {
public:
    TLightMutex() = default;
    TLightMutex(const TLightMutex&) = delete;
    TLightMutex& operator=(const TLightMutex&) = delete;

    void lock()
    {
        uint32_t expected = 0;
        if (!FState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockContended();
    }
    bool try_lock()
    {
        uint32_t expected = 0;
        return FState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock()
    {
        if (FState.exchange(0, std::memory_order_release) == 2)
            FState.notify_one();
    }

private:
    void LockContended();

    std::atomic<uint32_t> FState{0}; // 0 free, 1 held, 2 held with sleepers
};

} // namespace quarn
