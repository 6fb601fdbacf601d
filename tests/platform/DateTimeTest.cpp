/*
 * Checks the conversions between calendar parts, TDateTime day numbers, FILETIME and Unix
 * milliseconds, and the local time that Now gives. Local results depend on TZ, which is state of
 * the whole process, so the tests that need a zone set the variable and call tzset before they
 * convert. The test of Now also replaces the process clock, so that it can step over a
 * daylight-saving switch by single milliseconds.
 */
#include "platform/DateTime.h"

#include "platform/Clock.h"
#include "tests/support/TempDir.h"

#include <ctime>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// Central European time with its daylight-saving rule, without tzdata.
class CentralEuropeanZone {
public:
    // The sign in a POSIX TZ string counts west of Greenwich, so CET-1 is UTC+1. Summer time runs
    // from the last Sunday of March to the last Sunday of October. FEnv sets the variable before
    // the body runs, so tzset reads the new rule.
    CentralEuropeanZone() : FEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3") { tzset(); }
    ~CentralEuropeanZone() { tzset(); }

private:
    test::ScopedEnv FEnv;
};

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

} // namespace

TEST(DateTime, EncodesDaysSince1899)
{
    EXPECT_DOUBLE_EQ(At(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(At(1900, 1, 1), 2.0);
    // Noon is half a day, hence the .5.
    EXPECT_DOUBLE_EQ(At(2000, 1, 1, 12), 36526.5);
    // Before the epoch the time of day counts forward from the (negative) date.
    EXPECT_DOUBLE_EQ(At(1899, 12, 29, 6), -1.25);
    // The whole part -1 gives 29 December and the size of the fraction, 0.25 of a day, gives
    // 06:00. Rounding down to -2 would give 28 December, 18:00.
    EXPECT_EQ(DecodeDateTime(-1.25), (TDateTimeParts{1899, 12, 29, 6, 0, 0, 0}));
}

TEST(DateTime, RoundTripsMillisecondsAndRefusesInvalidDates)
{
    // The last millisecond of a leap day: an error of one millisecond upwards would change the day
    // and the month too.
    const TDateTimeParts parts{2024, 2, 29, 23, 59, 59, 999};
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(parts)), parts);
    TDateTime value = 0;
    // 2023 is no leap year, months end at 12 and hours at 23; each call breaks one of these
    // limits.
    EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29, 0, 0, 0, 0}, value));
    EXPECT_FALSE(TryEncodeDateTime({2023, 13, 1, 0, 0, 0, 0}, value));
    EXPECT_FALSE(TryEncodeDateTime({2023, 1, 1, 24, 0, 0, 0}, value));
    // Monday is 2, so the count starts with Sunday as 1.
    EXPECT_EQ(DayOfWeek(At(2026, 12, 14)), 2); // a Monday
}

TEST(DateTime, ZeroFileTimeGivesZero)
{
    // A zero FILETIME becomes the zero date, not the year 1601 that its ticks would stand for.
    EXPECT_EQ(FileTimeToDateTime(FILETIME{}), 0.0);
}

TEST(DateTime, FileTimeUsesTheOffsetOfTheInstantConverted)
{
    CentralEuropeanZone zone;
    // Summer: UTC+2. 2024-07-01 10:00 UTC is 12:00 local.
    const FILETIME summer = UnixMsToFileTime(1'719'828'000'000LL);
    EXPECT_EQ(DecodeDateTime(FileTimeToDateTime(summer)), (TDateTimeParts{2024, 7, 1, 12, 0, 0, 0}));
    // Winter: UTC+1. 2024-01-15 10:00 UTC is 11:00 local.
    const FILETIME winter = UnixMsToFileTime(1'705'312'800'000LL);
    EXPECT_EQ(DecodeDateTime(FileTimeToDateTime(winter)), (TDateTimeParts{2024, 1, 15, 11, 0, 0, 0}));

    FILETIME back;
    // The way back takes off the offset of the date itself: 12:00 less two hours in July, 11:00
    // less one in January, both 10:00 UTC.
    DateTimeToFileTime(back, At(2024, 7, 1, 12, 0, 0, 0));
    EXPECT_EQ(back, summer);
    DateTimeToFileTime(back, At(2024, 1, 15, 11, 0, 0, 0));
    EXPECT_EQ(back, winter);
}

TEST(DateTime, FileTimeEpochAndOutOfRangeValues)
{
    test::ScopedEnv utc("TZ", "UTC0");
    tzset();
    EXPECT_EQ(FileTimeToUnixMs(UnixMsToFileTime(0)), 0);
    // FILETIME counts 100 ns ticks from 1601; 1970 lies 11,644,473,600 seconds later.
    EXPECT_EQ(UnixMsToFileTime(0).Value(), 116'444'736'000'000'000ULL);
    // Starts nonzero, so that the zeroing below shows.
    FILETIME ft = FILETIME::FromValue(123);
    DateTimeToFileTime(ft, At(1500, 1, 1)); // before 1601: zeroed
    EXPECT_TRUE(ft.IsZero());
    DateTimeToFileTime(ft, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(ft.IsZero());
    // 1970-01-01 is day 25569 counted from 1899-12-30, and half a day more is 43,200,000 ms.
    EXPECT_DOUBLE_EQ(UnixMsToDateTime(0), 25569.0);
    EXPECT_EQ(DateTimeToUnixMs(25569.5), 43'200'000);
    tzset();
}

TEST(DateTime, NowFollowsTheOffsetAcrossASwitchAndAZoneChange)
{
    // 2024-03-31 01:00 UTC: 02:00 CET becomes 03:00 CEST.
    constexpr int64_t kSwitchMs = 1'711'846'800'000LL;
    // Starts two milliseconds before the switch, at 01:59:59.998 local time.
    ManualClock clock(SystemClock::kOffsetMs, kSwitchMs - 2);
    ScopedProcessClock useClock(clock);
    {
        CentralEuropeanZone zone;
        struct TCase {
            int64_t AdvanceMs;
            TDateTimeParts Local;
        };
        // The advances add up: the readings fall 2 ms and 1 ms before the switch, on it, and 999
        // ms after it.
        const TCase cases[] = {
            {0, {2024, 3, 31, 1, 59, 59, 998}},
            {1, {2024, 3, 31, 1, 59, 59, 999}}, // the same second
            {1, {2024, 3, 31, 3, 0, 0, 0}},     // the first of summer time
            {999, {2024, 3, 31, 3, 0, 0, 999}},
        };
        for (const TCase& c : cases) {
            clock.Advance(static_cast<uint64_t>(c.AdvanceMs));
            EXPECT_EQ(DecodeDateTime(Now()), c.Local) << c.AdvanceMs;
        }
    }
    {
        // Another zone set within the same second.
        test::ScopedEnv utc("TZ", "UTC0");
        tzset();
        // The clock has not moved since the last reading, which gave 03:00:00.999. An offset kept
        // for that second would give the same hour again instead of 01:00.
        EXPECT_EQ(DecodeDateTime(Now()), (TDateTimeParts{2024, 3, 31, 1, 0, 0, 999}));
    }
    tzset();
}

} // namespace quarn
