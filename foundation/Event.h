#pragma once
// A manual-reset event: stays signalled until reset.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quarn {

class TEvent {
public:
    void SetEvent()
    {
        {
            std::lock_guard guard(FLock);
            FSignalled = true;
        }
        FCondition.notify_all();
    }
    void ResetEvent()
    {
        std::lock_guard guard(FLock);
        FSignalled = false;
    }
    bool IsSet() const
    {
        std::lock_guard guard(FLock);
        return FSignalled;
    }
    // Waits until signalled or TimeoutMs passed (negative: no limit).
    bool WaitFor(int timeoutMs)
    {
        std::unique_lock lock(FLock);
        if (timeoutMs < 0) {
            FCondition.wait(lock, [this] { return FSignalled; });
            return true;
        }
        return FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; });
    }

    // Waits like WaitFor and resets the event in the same step, so that a
    // signal given after the wake is never lost.
    bool WaitAndReset(int timeoutMs)
    {
        std::unique_lock lock(FLock);
        bool signalled = true;
        if (timeoutMs < 0)
            FCondition.wait(lock, [this] { return FSignalled; });
        else
            signalled = FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; });
        FSignalled = false;
        return signalled;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FCondition;
    bool FSignalled = false;
};

} // namespace quarn
