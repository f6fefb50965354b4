// The units of the unit's 40-byte records, named once.
#ifndef RECORD_UNITS_H
#define RECORD_UNITS_H

#include "nqx_vdd.h"

#include <cstdint>

namespace record_units {

// Positions: 1/2560 arc-second.
constexpr double POSITION_UNITS_PER_ARC_SECOND = GPS_FIX_POSITION_UNITS_PER_ARC_SECOND;
// Courses: 65536 to a turn, counted from east; north is a quarter turn.
constexpr double COURSE_UNITS_PER_DEGREE = GPS_FIX_COURSE_UNITS_PER_TURN / 360.0;
static_assert(COURSE_UNITS_PER_DEGREE == 182.04444444444445);
constexpr int32_t COURSE_NORTH = GPS_FIX_COURSE_NORTH;
// Speeds: 0.1 km/h from knots.
constexpr double TENTH_KMH_PER_KNOT = 18.52;
constexpr double METRES_PER_SECOND_PER_KNOT = 1852.0 / 3600.0;

}  // namespace record_units

#endif
