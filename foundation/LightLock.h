#pragma once
// A re-entrant lock of 16 bytes for objects that exist by the ten thousand
// and guard a few fields for a moment (a tag's value). Uncontended it is one
// atomic exchange; a waiter sleeps on the lock word instead of spinning.
// Use it through std::lock_guard or std::unique_lock.
#include <atomic>
#include <cstdint>

namespace quarn {

class TLightCriticalSection {
public:
    TLightCriticalSection() = default;
    TLightCriticalSection(const TLightCriticalSection&) = delete;
    TLightCriticalSection& operator=(const TLightCriticalSection&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    void LockContended();

    std::atomic<uint32_t> FState{0}; // 0 free, 1 held, 2 held with sleepers
    uint32_t FDepth = 0;             // written only by the holder
    std::atomic<const void*> FOwner{nullptr};
};

} // namespace quarn
