#pragma once
// A wake-up signal that a thread waiting on a socket can also wait for
// (an eventfd). Signalled stays signalled until cleared.
#include <atomic>

namespace quarn {

class TWakeup {
public:
    TWakeup();  // raises Exception when the system has no descriptor left
    ~TWakeup();
    TWakeup(const TWakeup&) = delete;
    TWakeup& operator=(const TWakeup&) = delete;

    void Signal();
    void Clear();
    // Waits until signalled or TimeoutMs passed (negative: no limit).
    bool Wait(int timeoutMs) const;
    // Signalled now; the same as Wait(0) without a system call.
    bool Signalled() const { return FSignalled.load(std::memory_order_acquire); }
    int Handle() const { return FHandle; }

private:
    int FHandle = -1;
    std::atomic<bool> FSignalled{false};
};

} // namespace quarn
