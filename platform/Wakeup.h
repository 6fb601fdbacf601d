#pragma once
// A wake-up signal that a thread waiting on a socket can also wait for
// (an eventfd). Signalled stays signalled until cleared.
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
    int Handle() const { return FHandle; }

private:
    int FHandle = -1;
};

} // namespace quarn
