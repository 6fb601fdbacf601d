#include "platform/Clock.h"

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

} // namespace quarn
