// The Date header's text (RFC 5322 3.3): "Tue, 22 Dec 2026 16:05:09 +0100",
// day and month in English whatever the locale.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// What LocalUtcOffset gives when the platform cannot say; FormatDate then
// writes UTC with the zone "-0000" (RFC 5322 3.3: local time unknown).
constexpr long UnknownUtcOffset = 24L * 60 * 60;

// The calendar fields of a moment in UTC (proleptic Gregorian calendar).
struct CalendarTime {
    std::int64_t Year;
    int Month;    // 1..12
    int Day;      // 1..31
    int Weekday;  // 0 Sunday .. 6 Saturday
    int Hour;
    int Minute;
    int Second;
};

// The fields of when, in seconds since 1970-01-01 00:00:00 UTC.
CalendarTime UtcCalendarTime(std::int64_t when);

// The date-time of when as seen utcOffsetSeconds east of UTC. The offset
// counts in whole minutes (seconds beyond are dropped, towards zero), so the
// time shown and the zone always name the moment; an offset of a day or
// more either way gives UTC and "-0000".
std::string FormatDate(std::int64_t when, long utcOffsetSeconds);

// How far local time is ahead of UTC at now, in seconds (negative west of
// UTC), from the C library's local and UTC times; UnknownUtcOffset when
// either is not to be had.
long LocalUtcOffset(std::time_t now);

// The date-time of now in local time with its zone.
std::string LocalDate(std::time_t now);
