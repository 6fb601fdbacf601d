#include "platform/Clock.h"
#include "platform/ClockBurst.h"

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

// This thread's burst: its depth, and each clock's last reading with the
// asks it still serves (0: read at the next ask).
struct TBurstReadings {
    unsigned Depth = 0;
    unsigned TickAsks = 0;
    unsigned UnixAsks = 0;
    uint64_t Tick = 0;
    int64_t UnixMs = 0;
};

thread_local TBurstReadings tBurst;

uint64_t ReadTick()
{
    // The system clock without the call through it: a TCP exchange asks
    // several times.
    IClock* clock = gProcessClock.load(std::memory_order_acquire);
    return clock ? clock->TickCount64() : SystemTick();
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
    TBurstReadings& burst = tBurst;
    if (burst.Depth == 0)
        return ReadTick();
    if (burst.TickAsks == 0) {
        burst.Tick = ReadTick();
        burst.TickAsks = TClockBurst::kAsksPerReading;
    }
    --burst.TickAsks;
    return burst.Tick;
}

int64_t UnixTimeMs()
{
    TBurstReadings& burst = tBurst;
    if (burst.Depth == 0)
        return ProcessClock().UnixTimeMs();
    if (burst.UnixAsks == 0) {
        burst.UnixMs = ProcessClock().UnixTimeMs();
        burst.UnixAsks = TClockBurst::kAsksPerReading;
    }
    --burst.UnixAsks;
    return burst.UnixMs;
}

TClockBurst::TClockBurst()
{
    // A burst begins with fresh readings: what came before it may be long ago.
    if (tBurst.Depth++ == 0)
        tBurst.TickAsks = tBurst.UnixAsks = 0;
}

TClockBurst::~TClockBurst() { --tBurst.Depth; }

} // namespace quarn
