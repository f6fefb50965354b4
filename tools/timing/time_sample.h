// What the host program's time outlets and views share of a time sample:
// nanoseconds split the way NTP, chrony and gpsd write times, the
// precisions samples are given with, and an epoch's delay as shown.
#ifndef TIME_SAMPLE_H
#define TIME_SAMPLE_H

#include "nqx_vdd.h"

#include <cstdint>

namespace time_sample {

constexpr int64_t NS_PER_S = 1'000'000'000;

// Precisions, log2 seconds: NMEA as received, NMEA with the receiver's delay
// taken off, a PPS edge.
constexpr int PRECISION_NMEA = -1;
constexpr int PRECISION_NMEA_DELAYED = -7;
constexpr int PRECISION_PPS = -20;

// Whole seconds and the nanoseconds after them (0 to 999,999,999, also
// before 1970).
struct Split {
    int64_t seconds;
    int64_t nanoseconds;
};
inline Split split(int64_t ns)
{
    int64_t seconds = ns / NS_PER_S, rest = ns % NS_PER_S;
    if (rest < 0) {
        rest += NS_PER_S;
        --seconds;
    }
    return {seconds, rest};
}

// How long after the second began the epoch's first byte arrived, in ms:
// after its PPS edge when one was paired, else by the local clock.
inline double after_second_ms(const GPS_Time_Sample& s)
{
    bool by_pps = (s.flags & GPS_TIME_SAMPLE_MEASURED_PPS) != 0;
    return static_cast<double>(by_pps ? s.measured_delay_ns : s.arrival_realtime_ns - s.utc_ns) / 1e6;
}

}  // namespace time_sample

#endif
