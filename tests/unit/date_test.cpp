/*
 * Checks the date text made from a moment in seconds since 1970 and a UTC offset in seconds, and
 * the offset found for the local zone. A table ties chosen moments and offsets to exact strings,
 * and a long sweep compares offset zero with strftime. The local tests change TZ, which belongs to
 * the whole process, so their fixture saves it before the test and restores it afterwards; no
 * other thread may read the environment meanwhile.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "message/date.h"

namespace {

// 2026-12-22 15:05:09 UTC.
constexpr std::int64_t Moment = 1797951909;

// Offset counts seconds east of UTC, so zones to the west are negative. Name becomes part of the
// test's name, so it must be unique in the suite and hold only letters, digits and underscores.
struct DateCase {
    const char* Name;
    std::int64_t When;
    long Offset;
    const char* Text;
};

// Found by the test library through argument lookup, so a failure prints the case's name and not
// the raw bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Dates : public testing::TestWithParam<DateCase> {};

TEST_P(Dates, ShowTheMomentInTheZone)
{
    EXPECT_EQ(FormatDate(GetParam().When, GetParam().Offset), GetParam().Text);
}

// An offset is cut to whole minutes before it moves the clock: 1172 seconds are 19 minutes and 32
// seconds, so 15:05:09 becomes 15:24:09 and not 15:24:41. An unknown offset, or one of a full day,
// leaves the time in UTC and writes -0000, which differs from the +0000 of a known zero.
INSTANTIATE_TEST_SUITE_P(
    Date, Dates,
    testing::Values(DateCase{"Utc", Moment, 0, "Tue, 22 Dec 2026 15:05:09 +0000"},
                    DateCase{"EastOneHour", Moment, 3600, "Tue, 22 Dec 2026 16:05:09 +0100"},
                    DateCase{"WestFiveHours", Moment, -5 * 3600, "Tue, 22 Dec 2026 10:05:09 -0500"},
                    DateCase{"EastHalfHour", Moment, 19800, "Tue, 22 Dec 2026 20:35:09 +0530"},
                    DateCase{"EastQuarterHour", Moment, 20700, "Tue, 22 Dec 2026 20:50:09 +0545"},
                    DateCase{"WestHalfHour", Moment, -12600, "Tue, 22 Dec 2026 11:35:09 -0330"},
                    DateCase{"WestNineAndAHalf", Moment, -34200, "Tue, 22 Dec 2026 05:35:09 -0930"},
                    DateCase{"EastFourteenNextDay", Moment, 14 * 3600, "Wed, 23 Dec 2026 05:05:09 +1400"},
                    DateCase{"WestTwelve", Moment, -12 * 3600, "Tue, 22 Dec 2026 03:05:09 -1200"},
                    DateCase{"BackIntoLastYear", 1798763400, -3600, "Thu, 31 Dec 2026 23:30:00 -0100"},
                    DateCase{"SecondsOfTheOffsetDropped", Moment, 1172, "Tue, 22 Dec 2026 15:24:09 +0019"},
                    DateCase{"WestSecondsDropped", Moment, -1172, "Tue, 22 Dec 2026 14:46:09 -0019"},
                    DateCase{"UnknownZone", Moment, UnknownUtcOffset, "Tue, 22 Dec 2026 15:05:09 -0000"},
                    DateCase{"OffsetOfADayIsUnknown", Moment, -24L * 3600, "Tue, 22 Dec 2026 15:05:09 -0000"},
                    DateCase{"Epoch", 0, 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
                    DateCase{"BeforeTheEpoch", -1, 0, "Wed, 31 Dec 1969 23:59:59 +0000"},
                    DateCase{"LeapDay", 1709208000, 0, "Thu, 29 Feb 2024 12:00:00 +0000"},
                    DateCase{"CenturyWithoutLeapDay", 4107542400, 0, "Mon, 01 Mar 2100 00:00:00 +0000"},
                    DateCase{"Year1900", -2203891200, 0, "Thu, 01 Mar 1900 00:00:00 +0000"}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.Name; });

// The C library's UTC calendar, in the C locale the tests run in, is the
// judge for every day name, month name and field over three centuries.
TEST(Date, AgreesWithTheCLibraryOverCenturies)
{
    // The step is 13 days, one hour and seven seconds. Thirteen days move the weekday back by one,
    // and the odd hour and seconds make the clock fields drift, so the sweep from 1900 up to 2200
    // meets varied combinations.
    for (std::int64_t when = -2208988800; when < 7258118400; when += 86400 * 13 + 3607) {
        std::time_t t = static_cast<std::time_t>(when);
        char expected[64];
        ASSERT_GT(std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t)), 0u);
        ASSERT_EQ(FormatDate(when, 0), expected) << when;
    }
}

// Sets TZ for one test and puts the old value back.
class LocalZone : public testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        // hadZone keeps an unset TZ apart from an empty one.
        oldZone = hadZone ? old : "";
    }
    void TearDown() override
    {
        if (hadZone) {
            setenv("TZ", oldZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char* zone)
    {
        setenv("TZ", zone, 1);
        // Changing the variable alone is not enough: tzset makes the C library read it again.
        tzset();
    }

    bool hadZone = false;
    std::string oldZone;
};

TEST_F(LocalZone, OffsetFollowsTheZoneAndItsSummerTime)
{
    constexpr std::int64_t Summer = 1782907200;  // 2026-07-01 12:00 UTC
    struct {
        const char* Zone;
        std::int64_t When;
        long Offset;
    } const cases[] = {
        {"UTC0", Moment, 0},
        {"IST-5:30", Moment, 19800},
        {"NPT-5:45", Moment, 20700},
        {"NST+3:30", Moment, -12600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Moment, 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Summer, 7200},
        {"EST+5EDT,M3.2.0,M11.1.0", Summer, -4 * 3600},
        {"LINT-14", Moment, 14 * 3600},
    };
    // POSIX zone strings count west as positive, the reverse of Offset: "IST-5:30" is 5 * 3600 +
    // 30 * 60 = 19800 seconds east. The two CET rows share one zone and differ only in season,
    // 3600 against 7200.
    for (const auto& c : cases) {
        Use(c.Zone);
        EXPECT_EQ(LocalUtcOffset(static_cast<std::time_t>(c.When)), c.Offset) << c.Zone;
    }
}

TEST_F(LocalZone, LocalDateIsTheLocalTimeWithItsZone)
{
    Use("IST-5:30");
    EXPECT_EQ(LocalDate(static_cast<std::time_t>(Moment)), "Tue, 22 Dec 2026 20:35:09 +0530");
    Use("NST+3:30");
    EXPECT_EQ(LocalDate(static_cast<std::time_t>(Moment)), "Tue, 22 Dec 2026 11:35:09 -0330");
}

}  // namespace
