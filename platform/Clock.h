#pragma once
// The 64-bit millisecond tick that every period, time-out and delay is measured on.
#include <atomic>
#include <cstdint>

namespace quarn {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint64_t TickCount64() const = 0;
    // Wall time: milliseconds since 1970-01-01 UTC.
    virtual int64_t UnixTimeMs() const = 0;
};

// CLOCK_MONOTONIC in milliseconds plus a large constant, so that a stored
// tick of 0 ("never") always lies far in the past.
class SystemClock final : public IClock {
public:
    static constexpr uint64_t kOffsetMs = 100'000'000'000ULL;
    uint64_t TickCount64() const override;
    int64_t UnixTimeMs() const override;
    static SystemClock& Instance();
};

// A clock that moves only when told to; for tests of periods and time-outs.
// The wall time moves together with the tick.
class ManualClock final : public IClock {
public:
    explicit ManualClock(uint64_t startTick = SystemClock::kOffsetMs, int64_t startUnixMs = 1'700'000'000'000LL)
        : FTick(startTick), FUnixMs(startUnixMs) {}
    uint64_t TickCount64() const override { return FTick.load(std::memory_order_acquire); }
    int64_t UnixTimeMs() const override { return FUnixMs.load(std::memory_order_acquire); }
    void Advance(uint64_t ms)
    {
        FUnixMs.fetch_add(static_cast<int64_t>(ms), std::memory_order_acq_rel);
        FTick.fetch_add(ms, std::memory_order_acq_rel);
    }
    void SetUnixTimeMs(int64_t unixMs) { FUnixMs.store(unixMs, std::memory_order_release); }

private:
    std::atomic<uint64_t> FTick;
    std::atomic<int64_t> FUnixMs;
};

// The process clock: the system clock unless a test installed another one.
IClock& ProcessClock();
void SetProcessClock(IClock* clock); // nullptr restores the system clock
uint64_t TickCount64();
int64_t UnixTimeMs();

// Installs a clock for the lifetime of the object.
class ScopedProcessClock {
public:
    explicit ScopedProcessClock(IClock& clock) { SetProcessClock(&clock); }
    ~ScopedProcessClock() { SetProcessClock(nullptr); }
    ScopedProcessClock(const ScopedProcessClock&) = delete;
    ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;
};

} // namespace quarn
