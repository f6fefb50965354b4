// A receiver's date made whole: the century of a two-digit year, and the GPS
// week rollover of a receiver whose 10-bit week number wrapped. Both are
// judged against the day this driver was built: no live receiver can be
// running before it.
#ifndef GPS_DATES_H
#define GPS_DATES_H

#include "civil_time.h"

#include <cstdint>

#ifndef NQX_BUILD_UTC_S
#define NQX_BUILD_UTC_S 1798761600  // 2027-01-01, when the build names no date
#endif

namespace gps_dates {

// Seconds since 1970 when the driver was built (SOURCE_DATE_EPOCH when set).
constexpr int64_t BUILD_UTC_S = NQX_BUILD_UTC_S;
constexpr int64_t BUILD_DAYS = BUILD_UTC_S / 86400;
// One cycle of GPS's 10-bit week number.
constexpr int64_t ROLLOVER_DAYS = 1024 * 7;
// A two-digit year is the one of its century that falls from this many
// years before the build year to ROLLOVER's few after it.
constexpr int CENTURY_YEARS_BEFORE = 79;
// A date mended by whole cycles must land at most this far after the build:
// further, it is a receiver's default date (a flat backup battery), not a
// wrapped week, and no cycle count can make it now.
constexpr int64_t MEND_REACH_DAYS = 5 * 366;

constexpr int build_year_of(int64_t build_days)
{
    return civil_time::civil_from_days(build_days).year;
}

// The first year of the window two-digit years fall in.
constexpr int first_year_of_window(int64_t build_days = BUILD_DAYS)
{
    return build_year_of(build_days) - CENTURY_YEARS_BEFORE;
}

// The year a receiver's two-digit year (0-99) stands for, in the window
// that begins at first.
constexpr int year_in_window(int two_digits, int first)
{
    int year = first - first % 100 + two_digits;
    return year < first ? year + 100 : year;
}

// The 1024-week cycles a live receiver's date (days since 1970) is behind:
// 0 when it is on or after the build day; -1 when it is before and no
// whole number of cycles brings it within reach after the build.
constexpr int rollover_cycles(int64_t days, int64_t build_days = BUILD_DAYS)
{
    if (days >= build_days)
        return 0;
    int64_t cycles = (build_days - days + ROLLOVER_DAYS - 1) / ROLLOVER_DAYS;
    int64_t mended = days + cycles * ROLLOVER_DAYS;
    return mended - build_days <= MEND_REACH_DAYS ? static_cast<int>(cycles) : -1;
}

}  // namespace gps_dates

#endif
