#pragma once
// A manual-reset event: stays signalled until reset.
//
// It waits on the signalled word itself rather than on a condition
// variable: a thread woken from a condition variable takes its mutex back
// marked as contended and so makes one more system call as it lets go,
// for every wake-up of a thread that wakes a few hundred times a second.
#include "platform/Futex.h"

#include <atomic>
#include <cstdint>

namespace quarn {

class TEvent {
public:
    void SetEvent()
    {
        FSignalled.store(1);
        // Sequentially consistent with the waiter's count and look: either
        // a waiter sees the signal or this sees the waiter.
        if (FWaiters.load() != 0)
            FutexWakeAll(FSignalled);
    }
    void ResetEvent() { FSignalled.store(0); }
    bool IsSet() const { return FSignalled.load() != 0; }
    // Waits until signalled or TimeoutMs passed (negative: no limit).
    bool WaitFor(int timeoutMs) { return Wait(timeoutMs, false); }
    // Waits like WaitFor and resets the event in the same step, so that a
    // signal given after the wake is never lost; of several waiters one
    // takes each signal.
    bool WaitAndReset(int timeoutMs) { return Wait(timeoutMs, true); }

private:
    bool Wait(int timeoutMs, bool reset);

    std::atomic<uint32_t> FSignalled{0};
    std::atomic<uint32_t> FWaiters{0};
};

} // namespace quarn
