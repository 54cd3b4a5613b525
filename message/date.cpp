/*
 * Converts seconds since 1970 to calendar fields and to the text of a Date header, with its own
 * day arithmetic. FormatDate shifts the moment by the offset and passes it to UtcCalendarTime,
 * which splits off whole days for CivilFromDays to turn into a date. LocalUtcOffset goes the other
 * way: it turns local and UTC fields back into seconds and takes the difference.
 */
#include "message/date.h"

#include <cstdio>

namespace {

constexpr long SecondsPerDay = 24L * 60 * 60;

const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Division that rounds towards minus infinity, for moments before 1970.
std::int64_t FloorDivide(std::int64_t value, std::int64_t by)
{
    std::int64_t quotient = value / by;
    // Plain division truncates towards zero: -1 / 86400 gives 0 with remainder -1. The signs
    // differ, so the result becomes -1 and the last second of 1969 falls in day -1.
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// Days since 1970-01-01 of a calendar date: the era arithmetic of the
// proleptic Gregorian calendar, eras of 400 years starting on 1 March.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    // January and February count as the end of the year before, which puts a leap day last in its
    // year.
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = FloorDivide(year, 400);
    std::int64_t yearOfEra = year - era * 400;
    // The fraction yields the days before each month, counted from March: 1 April has index 1, and
    // (153 + 2) / 5 + 1 - 1 gives 31.
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, CalendarTime& time)
{
    days += 719468;
    std::int64_t era = FloorDivide(days, 146097);
    std::int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing by 365: the last day of an era, 146096, becomes
    // 146096 - 100 + 4 - 1 = 145999, so year 399 and not 400.
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 is March
    time.Day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.Month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    time.Year = yearOfEra + era * 400 + (time.Month <= 2 ? 1 : 0);
}

// Seconds since 1970 of the fields of a std::tm, read as if they were UTC.
std::int64_t SecondsOfFields(const std::tm& fields)
{
    std::int64_t days = DaysFromCivil(fields.tm_year + std::int64_t{1900}, fields.tm_mon + 1, fields.tm_mday);
    return days * SecondsPerDay + fields.tm_hour * 3600L + fields.tm_min * 60L + fields.tm_sec;
}

}  // namespace

CalendarTime UtcCalendarTime(std::int64_t when)
{
    CalendarTime time{};
    std::int64_t days = FloorDivide(when, SecondsPerDay);
    long second = static_cast<long>(when - days * SecondsPerDay);
    CivilFromDays(days, time);
    std::int64_t sinceThursday = days + 4;  // 1970-01-01 was a Thursday
    time.Weekday = static_cast<int>(sinceThursday - FloorDivide(sinceThursday, 7) * 7);
    time.Hour = static_cast<int>(second / 3600);
    time.Minute = static_cast<int>(second / 60 % 60);
    time.Second = static_cast<int>(second % 60);
    return time;
}

std::string FormatDate(std::int64_t when, long utcOffsetSeconds)
{
    bool known = utcOffsetSeconds > -SecondsPerDay && utcOffsetSeconds < SecondsPerDay;
    long minutes = known ? utcOffsetSeconds / 60 : 0;
    CalendarTime local = UtcCalendarTime(when + minutes * 60L);
    long zone = minutes < 0 ? -minutes : minutes;
    // An unknown offset has zero minutes too, so the sign alone tells "-0000" from the "+0000" of
    // real UTC.
    char sign = (minutes < 0 || !known) ? '-' : '+';
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d %c%02ld%02ld", DayNames[local.Weekday],
                  local.Day, MonthNames[local.Month - 1], static_cast<long long>(local.Year), local.Hour,
                  local.Minute, local.Second, sign, zone / 60, zone % 60);
    return text;
}

long LocalUtcOffset(std::time_t now)
{
    // Both calls share one buffer: each result is copied before the next.
    const std::tm* local = std::localtime(&now);
    if (local == nullptr) {
        return UnknownUtcOffset;
    }
    std::tm localFields = *local;
    const std::tm* utc = std::gmtime(&now);
    if (utc == nullptr) {
        return UnknownUtcOffset;
    }
    // Whole dates are compared, not just hours, so the difference holds across midnight or a
    // year's end: 01:05 on the 2nd against 23:05 on the 1st gives 7200.
    std::int64_t offset = SecondsOfFields(localFields) - SecondsOfFields(*utc);
    return (offset > -SecondsPerDay && offset < SecondsPerDay) ? static_cast<long>(offset) : UnknownUtcOffset;
}

std::string LocalDate(std::time_t now)
{
    return FormatDate(static_cast<std::int64_t>(now), LocalUtcOffset(now));
}
