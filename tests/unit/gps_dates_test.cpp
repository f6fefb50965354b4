// A receiver's two-digit year and a wrapped GPS week, judged by the build day.
#include "gps_dates.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

constexpr int64_t days(int y, int m, int d)
{
    return civil_time::days_from_civil(y, m, d);
}

}  // namespace

TEST(GpsDates, TwoDigitYearsFallInTheBuildsWindow)
{
    const int64_t build = days(2027, 1, 3);
    // 47 and 48 pin the edges: a 2027 build's window runs from 1948 to 2047, a hundred years in
    // which each two-digit year fits just once.
    struct Case {
        int two_digits, year;
    } cases[] = {
        {0, 2000}, {8, 2008}, {26, 2026}, {27, 2027}, {46, 2046}, {47, 2047},
        {48, 1948}, {80, 1980}, {99, 1999},  // a receiver's default, never 2099
    };
    for (const Case& c : cases)
        EXPECT_EQ(gps_dates::year_in_window(c.two_digits, gps_dates::first_year_of_window(build)), c.year) << c.two_digits;
    // The 99 that read 1999 above reads 2099 here, so the century has to come from the build day
    // and not from a constant.
    EXPECT_EQ(gps_dates::year_in_window(99, gps_dates::first_year_of_window(days(2101, 6, 1))), 2099) << "the window moves with the build";
}

TEST(GpsDates, AWrappedWeekIsMendedOnlyWhenWholeCyclesBringItNearTheBuild)
{
    const int64_t build = days(2027, 1, 3);
    const int64_t cycle = gps_dates::ROLLOVER_DAYS;
    struct Case {
        const char* what;
        int64_t date;
        // Whole cycles to add: 0 keeps the date, -1 says it lies before the build and no cycle
        // mends it. A cycle is 1024 weeks, 7168 days: 1999-08-22 plus two is 2038-11-21, nearly
        // twelve years past the build and too far to pass for today.
        int cycles;
    } cases[] = {
        {"the build day itself", build, 0},
        {"after the build", build + 400, 0},
        {"a day before the build: a clock set wrong, not a wrapped week", build - 1, -1},
        {"today less one cycle", days(2027, 2, 1) - cycle, 1},
        {"today less two cycles (1987)", days(2027, 2, 1) - 2 * cycle, 2},
        {"1999-08-22: a battery's default, 2038 is no now", days(1999, 8, 22), -1},
        {"1980-01-06: GPS's own start", days(1980, 1, 6), -1},
        {"a year before the build: no cycle lands near it", build - 365, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gps_dates::rollover_cycles(c.date, build), c.cycles) << c.what;
}
