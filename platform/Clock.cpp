#include "platform/Clock.h"

#include <time.h>

namespace quarn {

namespace {

std::atomic<IClock*> gProcessClock{nullptr};

uint64_t SystemTick()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return SystemClock::kOffsetMs + static_cast<uint64_t>(ts.tv_sec) * 1000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
}

} // namespace

uint64_t SystemClock::TickCount64() const { return SystemTick(); }

int64_t SystemClock::UnixTimeMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

SystemClock& SystemClock::Instance()
{
    static SystemClock clock;
    return clock;
}

IClock& ProcessClock()
{
    IClock* clock = gProcessClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock::Instance();
}

void SetProcessClock(IClock* clock) { gProcessClock.store(clock, std::memory_order_release); }

uint64_t TickCount64()
{
    // The system clock without the call through it: a TCP exchange asks
    // several times.
    IClock* clock = gProcessClock.load(std::memory_order_acquire);
    return clock ? clock->TickCount64() : SystemTick();
}

int64_t UnixTimeMs() { return ProcessClock().UnixTimeMs(); }

} // namespace quarn
