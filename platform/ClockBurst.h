#pragma once
// While one lives, this thread's asks for TickCount64 and UnixTimeMs share
// readings: a reading serves kAsksPerReading asks. For a burst of short
// steps, such as a round of the TCP thread or one device's polling step,
// where each step asks several times: both clocks count whole milliseconds
// and a step takes microseconds, so most readings would repeat the last
// one, and a reading costs as much as the step's own work. However long
// the burst, a reading is at most that many asks old. Nests; the outermost
// one counts.
namespace quarn {

class TClockBurst {
public:
    static constexpr unsigned kAsksPerReading = 16;
    TClockBurst();
    ~TClockBurst();
    TClockBurst(const TClockBurst&) = delete;
    TClockBurst& operator=(const TClockBurst&) = delete;
};

} // namespace quarn
