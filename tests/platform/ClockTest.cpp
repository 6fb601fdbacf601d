#include "platform/Clock.h"
#include "platform/ClockBurst.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(Clock, SystemTickIsMonotonicAndFarFromZero)
{
    const uint64_t first = TickCount64();
    const uint64_t second = TickCount64();
    EXPECT_GE(second, first);
    // "0 = never" must always lie long in the past.
    EXPECT_GT(first, SystemClock::kOffsetMs);
}

TEST(Clock, ProcessClockCanBeReplacedAndRestored)
{
    ManualClock manual(5000, 1'000'000);
    {
        ScopedProcessClock scoped(manual);
        EXPECT_EQ(TickCount64(), 5000u);
        manual.Advance(250);
        EXPECT_EQ(TickCount64(), 5250u);
        EXPECT_EQ(UnixTimeMs(), 1'000'250);
    }
    EXPECT_GT(TickCount64(), SystemClock::kOffsetMs);
}

TEST(Clock, ABurstsReadingGrowsOldByABoundedNumberOfAsksOnly)
{
    ManualClock manual(5000, 1'000'000);
    ScopedProcessClock scoped(manual);
    {
        TClockBurst burst;
        EXPECT_EQ(TickCount64(), 5000u);
        EXPECT_EQ(UnixTimeMs(), 1'000'000);
        manual.Advance(7);
        // The first reading serves its asks, then the clock is read again.
        for (unsigned ask = 1; ask < TClockBurst::kAsksPerReading; ++ask) {
            EXPECT_EQ(TickCount64(), 5000u) << ask;
            EXPECT_EQ(UnixTimeMs(), 1'000'000) << ask;
        }
        EXPECT_EQ(TickCount64(), 5007u);
        EXPECT_EQ(UnixTimeMs(), 1'000'007);
        manual.Advance(3);
        {
            TClockBurst nested; // the outer burst's readings go on
            EXPECT_EQ(TickCount64(), 5007u);
        }
    }
    // Outside a burst every ask reads; a new burst starts with a reading.
    EXPECT_EQ(TickCount64(), 5010u);
    TClockBurst next;
    manual.Advance(1);
    EXPECT_EQ(TickCount64(), 5011u);
    EXPECT_EQ(UnixTimeMs(), 1'000'011);
}

} // namespace quarn
