// The figures a report states, computed once from a run's epochs: time span,
// update rate, fixes by class, time to first fix, the longest stretch without
// a fix, and for a receiver that stood still the scatter of its positions.
#ifndef REPORT_RUN_FIGURES_H
#define REPORT_RUN_FIGURES_H

#include "run_log.h"

#include <array>
#include <cstdint>
#include <vector>

namespace report {

// East and north metres from a reference point, on the WGS 84 ellipsoid's
// local radii (exact to centimetres over a few kilometres).
struct Local {
    double east;
    double north;
};
Local local_offset(double reference_latitude, double reference_longitude, double latitude, double longitude);

// The p-th quantile (0..1) of values, interpolated between order statistics
// (numpy's default); NaN for none.
double quantile(std::vector<double> values, double p);

// How positions scatter around their mean: the radius holding half of them
// (CEP50), 95 % of them (CEP95), and twice the root mean square distance.
struct Scatter {
    size_t positions = 0;
    double mean_latitude = UNKNOWN, mean_longitude = UNKNOWN;
    double cep50 = UNKNOWN, cep95 = UNKNOWN, drms2 = UNKNOWN;
    double within_90 = UNKNOWN;  // the radius holding 90 %
};
Scatter scatter_of(const std::vector<Epoch>& epochs);
// Most of the run (90 % of its positions) within this many metres of their mean.
constexpr double STANDING_RADIUS_M = 10.0;

// The receiver's cycle: the median step between successive epoch times.
double period_ms(const std::vector<Epoch>& epochs);

// The longest stretch without a fix: from one fixed epoch to the next (the
// run's start and end count as fixes one period outside it), less a period.
struct Gap {
    double seconds = 0;
    int64_t from_ms = -1;  // its first epoch time without a fix
};
Gap longest_gap(const std::vector<Epoch>& epochs, double period);

struct Figures {
    size_t epochs = 0;
    int64_t start_ms = -1, end_ms = -1;
    bool dated = false;  // the times carry a date
    double duration_s = 0;
    double period_ms = UNKNOWN;
    double rate_hz = UNKNOWN;
    std::array<uint64_t, FIX_CLASSES> by_class{};
    uint64_t fixes = 0;
    double ttff_s = UNKNOWN;  // from the first epoch the receiver dated
    bool ttff_from_first_line = false;  // a live run: from the first sentence received
    Gap gap;
    Scatter scatter;
    bool standing = false;
    std::array<bool, SYSTEMS> systems_seen{};
};
Figures compute(const std::vector<Epoch>& epochs);

}  // namespace report

#endif
