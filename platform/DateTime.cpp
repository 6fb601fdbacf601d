/*
 * Converts between calendar fields, Unix milliseconds in UTC, FILETIME and TDateTime, a count of
 * days since 1899-12-30 in local time. The conversions meet in whole days plus milliseconds of the
 * day: SplitDateTime and ComposeDateTime translate that pair from and to a TDateTime,
 * DaysFromCivil and CivilFromDays translate the days from and to a date. The zone offset is added
 * on the way from UTC to TDateTime and taken off on the way back. Now keeps its last offset per
 * thread.
 */
#include "platform/DateTime.h"

#include "platform/Clock.h"
#include "platform/Exception.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace quarn {

namespace {

constexpr int64_t kFileTimeUnixEpochMs = 11'644'473'600'000LL; // 1601-01-01 .. 1970-01-01
constexpr int64_t kMsPerDayInt = 86'400'000LL;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so a leap day falls at its end: 1970-01-01 becomes day 306
    // of year 1969, giving 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, by the same March-based years in eras of 400 years (146097 days).
void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    // Rounds towards minus infinity, so that the day of the era stays within 0..146096 for early
    // dates too.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t kDelphiEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds east of UTC in force at the UTC instant.
long OffsetAtUtc(int64_t unixSeconds)
{
    // A failed conversion counts as offset 0, so the time is then taken as UTC.
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

// Days since 1899-12-30 and milliseconds into the day of a TDateTime.
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msOfDay)
{
    // The fraction counts forward from midnight even in negative values: -1.25 gives day -1 and
    // 21,600,000 ms, which is 1899-12-29 06:00.
    days = static_cast<int64_t>(std::trunc(value));
    msOfDay = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
    // Rounding can reach a full day, as for 1.9999999999; that is midnight of the next day, so the
    // time stays below 24 hours.
    if (msOfDay >= kMsPerDayInt) {
        msOfDay -= kMsPerDayInt;
        ++days;
    }
}

TDateTime ComposeDateTime(int64_t days, int64_t msOfDay)
{
    const double fraction = static_cast<double>(msOfDay) / kMsPerDay;
    // Before the epoch the time is subtracted, to match SplitDateTime: day -1 at 06:00 is -1.25,
    // not -0.75.
    return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

// Rounds down, also before 1970: -1 ms belongs to second -1, not to second 0.
int64_t UnixSeconds(int64_t unixMs) { return unixMs >= 0 ? unixMs / 1000 : -((-unixMs + 999) / 1000); }

TDateTime LocalDateTime(int64_t unixMs, long offset)
{
    const int64_t localMs = unixMs + static_cast<int64_t>(offset) * 1000;
    // Rounds down as well, so the remainder is never negative: -1 ms gives day -1 and 86,399,999
    // ms.
    const int64_t days = localMs >= 0 ? localMs / kMsPerDayInt : -((-localMs + kMsPerDayInt - 1) / kMsPerDayInt);
    const int64_t msOfDay = localMs - days * kMsPerDayInt;
    return ComposeDateTime(days + DaysFromCivil(1970, 1, 1) - kDelphiEpochDays, msOfDay);
}

} // namespace

bool IsValidDate(int year, int month, int day)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const int last = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    return day <= last;
}

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& result)
{
    // Checked before anything is computed: on false, Result keeps its old value. Second 60 is
    // refused.
    if (!IsValidDate(p.Year, p.Month, p.Day) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
        p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
        return false;
    const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
                         kDelphiEpochDays;
    const int64_t ms = ((static_cast<int64_t>(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
    result = ComposeDateTime(days, ms);
    return true;
}

TDateTime EncodeDateTime(const TDateTimeParts& parts)
{
    TDateTime result = 0;
    if (!TryEncodeDateTime(parts, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTimeParts parts;
    parts.Year = year;
    parts.Month = month;
    parts.Day = day;
    return EncodeDateTime(parts);
}

TDateTimeParts DecodeDateTime(TDateTime value)
{
    TDateTimeParts p;
    // NaN and infinities have no day number, and converting them to an integer is undefined; the
    // parts stay at their defaults.
    if (!std::isfinite(value))
        return p;
    int64_t days = 0, ms = 0;
    SplitDateTime(value, days, ms);
    CivilFromDays(days + kDelphiEpochDays, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3'600'000);
    return p;
}

int DayOfWeek(TDateTime value)
{
    int64_t days = 0, ms = 0;
    SplitDateTime(value, days, ms);
    // 1899-12-30 was a Saturday (7).
    const int64_t dow = ((days + 6) % 7 + 7) % 7; // 0 = Sunday
    return static_cast<int>(dow) + 1;
}

TDateTime UnixMsToDateTime(int64_t unixMs)
{
    const int64_t seconds = UnixSeconds(unixMs);
    return LocalDateTime(unixMs, OffsetAtUtc(seconds));
}

int64_t DateTimeToUnixMs(TDateTime value)
{
    int64_t days = 0, msOfDay = 0;
    SplitDateTime(value, days, msOfDay);
    const int64_t localMs = (days + kDelphiEpochDays - DaysFromCivil(1970, 1, 1)) * kMsPerDayInt + msOfDay;
    // The offset of the local instant: mktime settles daylight saving itself.
    const TDateTimeParts p = DecodeDateTime(value);
    tm local{};
    local.tm_year = p.Year - 1900;
    local.tm_mon = p.Month - 1;
    local.tm_mday = p.Day;
    local.tm_hour = p.Hour;
    local.tm_min = p.Minute;
    local.tm_sec = p.Second;
    local.tm_isdst = -1;
    const time_t utc = mktime(&local);
    // The value -1 is mktime's sign of failure; the offset is then looked up as if the local time
    // were UTC. Otherwise mktime has filled in the offset it chose. Milliseconds, which tm cannot
    // hold, survive because the result is computed from localMs.
    const long offset = utc == static_cast<time_t>(-1) ? OffsetAtUtc(localMs / 1000) : local.tm_gmtoff;
    return localMs - static_cast<int64_t>(offset) * 1000;
}

TDateTime Now()
{
    // Every traffic record and tag update asks; localtime_r costs hundreds of
    // instructions and the zone lock. An offset changes only at a whole
    // second, so a thread keeps the one of the second it last converted,
    // and of the zone then set: tzset with another TZ changes its names.
    struct TCachedOffset {
        // A value no real second takes, so a thread's first call looks the offset up.
        int64_t Second = INT64_MIN;
        const char* Zone = nullptr;
        long Offset = 0;
    };
    thread_local TCachedOffset tCached;
    const int64_t unixMs = UnixTimeMs();
    const int64_t seconds = UnixSeconds(unixMs);
    if (seconds != tCached.Second || tzname[0] != tCached.Zone) {
        tCached.Offset = OffsetAtUtc(seconds);
        tCached.Second = seconds;
        tCached.Zone = tzname[0];
    }
    return LocalDateTime(unixMs, tCached.Offset);
}

TDateTime FileTimeToDateTime(const FILETIME& fileTime)
{
    // An empty FILETIME becomes TDateTime 0 instead of a date in 1601.
    if (fileTime.IsZero())
        return 0;
    return UnixMsToDateTime(FileTimeToUnixMs(fileTime));
}

void DateTimeToFileTime(FILETIME& fileTime, TDateTime value)
{
    // Cleared first, so every early return below leaves a zero FILETIME: for a value that is not
    // finite, lies more than 3,000,000 days from the epoch or falls before 1601.
    fileTime = FILETIME{};
    if (!std::isfinite(value) || std::fabs(value) > 3'000'000.0)
        return;
    const int64_t unixMs = DateTimeToUnixMs(value);
    if (unixMs < -kFileTimeUnixEpochMs)
        return;
    fileTime = UnixMsToFileTime(unixMs);
}

FILETIME UnixMsToFileTime(int64_t unixMs)
{
    if (unixMs < -kFileTimeUnixEpochMs)
        return {};
    // FILETIME counts 100 ns steps, 10,000 to a millisecond. The check above keeps the sum from
    // going negative before the unsigned cast.
    return FILETIME::FromValue(static_cast<uint64_t>(unixMs + kFileTimeUnixEpochMs) * 10'000u);
}

int64_t FileTimeToUnixMs(const FILETIME& fileTime)
{
    // The division drops what is finer than a millisecond. A zero FILETIME gives
    // -11,644,473,600,000, the start of 1601.
    return static_cast<int64_t>(fileTime.Value() / 10'000u) - kFileTimeUnixEpochMs;
}

FILETIME FileTimeNow() { return UnixMsToFileTime(UnixTimeMs()); }

} // namespace quarn
