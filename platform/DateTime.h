#pragma once
// Local date-time values (TDateTime: days since 1899-12-30 as a double) and
// UTC FILETIME values (100 ns since 1601-01-01). Conversions between local
// and UTC use the time-zone offset in force at the instant converted.
#include <cstdint>

namespace quarn {

using TDateTime = double;

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    uint64_t Value() const { return (static_cast<uint64_t>(dwHighDateTime) << 32) | dwLowDateTime; }
    static FILETIME FromValue(uint64_t v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }
    bool IsZero() const { return dwLowDateTime == 0 && dwHighDateTime == 0; }
    friend bool operator==(const FILETIME&, const FILETIME&) = default;
};

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    friend bool operator==(const TDateTimeParts&, const TDateTimeParts&) = default;
};

constexpr double kMsPerDay = 86'400'000.0;

bool IsValidDate(int year, int month, int day);
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& result);
TDateTime EncodeDateTime(const TDateTimeParts& parts); // EConvertError when invalid
TDateTime EncodeDate(int year, int month, int day);
TDateTimeParts DecodeDateTime(TDateTime value);
int DayOfWeek(TDateTime value); // 1 = Sunday ... 7 = Saturday

// Local time <-> milliseconds since 1970 UTC.
TDateTime UnixMsToDateTime(int64_t unixMs);
int64_t DateTimeToUnixMs(TDateTime value);
// Local now, from the process clock's wall time.
TDateTime Now();

// A zero FILETIME and any failure give 0.
TDateTime FileTimeToDateTime(const FILETIME& fileTime);
// The output is zeroed first; a time before 1601 leaves it zero.
void DateTimeToFileTime(FILETIME& fileTime, TDateTime value);
FILETIME UnixMsToFileTime(int64_t unixMs);
int64_t FileTimeToUnixMs(const FILETIME& fileTime);
FILETIME FileTimeNow();

} // namespace quarn
