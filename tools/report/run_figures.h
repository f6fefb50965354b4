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

// The distance between two places along the Earth's surface, in metres: the
// great circle on a sphere of the mean radius (within 0.5 % of the
// ellipsoid's geodesic), for places too far apart for a local offset.
double great_circle_m(double latitude_a, double longitude_a, double latitude_b, double longitude_b);

// The p-th quantile (0..1) of values, interpolated between order statistics
// (numpy's default); NaN for none.
double quantile(std::vector<double> values, double p);

// How positions scatter around their mean: the radius holding half of them
// (CEP50), 95 % of them (CEP95), and twice the root mean square distance.
// Vertically: how far altitudes lie from their mean, half and 95 % of them.
struct Scatter {
    size_t positions = 0;
    double mean_latitude = UNKNOWN, mean_longitude = UNKNOWN;
    double cep50 = UNKNOWN, cep95 = UNKNOWN, drms2 = UNKNOWN;
    double within_90 = UNKNOWN;  // the radius holding 90 %
    size_t altitudes = 0;
    double mean_altitude = UNKNOWN;
    double vertical50 = UNKNOWN, vertical95 = UNKNOWN;
    // The receiver's own estimates over the same fixes, their medians.
    double estimate_horizontal50 = UNKNOWN, estimate_vertical50 = UNKNOWN;
};
// Every fix's positions, or one class's.
Scatter scatter_of(const std::vector<Epoch>& epochs);
Scatter scatter_of(const std::vector<Epoch>& epochs, Fix_Class only);
// Most of the run (90 % of its positions) within this many metres of their mean.
constexpr double STANDING_RADIUS_M = 10.0;
// A class stood still only with this many positions at least: two or three
// close together are no receiver standing, and no CEP95.
constexpr size_t STANDING_LEAST_POSITIONS = 10;

// Where each epoch stands in time. A time is believed when it is a fix's,
// or when it lies between the believed times around it (at the ends: at most
// an hour on from the one beside it). Garbage such as the date of an invalid
// RMC after a cold start is not believed. Epochs without a believed time
// (and those the receiver sent with none) are placed a cycle after the one
// before them, or before the first believed one.
struct Data_Gap {
    int64_t from_ms;  // the last epoch before it
    int64_t to_ms;    // the first after it
};
struct Timeline {
    std::vector<int64_t> at_ms;  // each epoch's place, ms (UTC when dated)
    double period_ms = UNKNOWN;  // the receiver's cycle: the median step between believed times
    // The cycle epochs are placed by: the period, or a second when no two times tell it.
    double step_ms() const { return std::isnan(period_ms) ? 1000.0 : period_ms; }
    size_t untimed = 0;       // sent without a time
    size_t not_believed = 0;  // sent with a time out of line with the rest
    // Stretches with no epoch at all, longer than DATA_GAP_PERIODS cycles and
    // DATA_GAP_LEAST_MS: the recording paused, not the fix.
    std::vector<Data_Gap> gaps;
    // Where the time runs back more than a cycle (logs recorded apart and
    // joined out of order): the stretch from there is placed after the one
    // before it, a pause apart, as a paused recording is; its own times stay
    // its records'. Each: the epoch, and how far back its time went.
    struct Backwards {
        size_t epoch;
        int64_t back_ms;
    };
    std::vector<Backwards> backwards;
    int64_t earliest_ms = -1, latest_ms = -1;  // of the times believed, wherever they lie
};
constexpr int64_t BELIEVED_STEP_MS = 3600 * 1000;
constexpr double DATA_GAP_PERIODS = 10;
constexpr double DATA_GAP_LEAST_MS = 5000;
Timeline place_in_time(const std::vector<Epoch>& epochs);

// The longest stretch without a fix: from one fixed epoch to the next (each
// recorded stretch's start and end count as fixes one period outside it),
// less a period. A gap in the data ends a stretch; it is not fix loss.
struct Gap {
    double seconds = 0;
    int64_t from_ms = -1;  // its first epoch time without a fix
};
Gap longest_gap(const std::vector<Epoch>& epochs, const Timeline& timeline);

struct Figures {
    size_t epochs = 0;
    Timeline timeline;
    int64_t start_ms = -1, end_ms = -1;
    bool dated = false;  // the times carry a date
    double duration_s = 0;
    double recorded_s = 0;  // the duration less the gaps in the data
    double period_ms = UNKNOWN;
    double rate_hz = UNKNOWN;
    std::array<uint64_t, FIX_CLASSES> by_class{};
    uint64_t fixes = 0;
    double ttff_s = UNKNOWN;  // from the first epoch the receiver dated
    bool ttff_from_first_line = false;  // a live run: from the first sentence received
    Gap gap;
    Scatter scatter;  // of every fix: the track's middle
    bool standing = false;  // some class of fix stood still
    // Each class of fix around its own mean: a run of DGPS and RTK fixes
    // has two middles and two spreads.
    std::array<Scatter, FIX_CLASSES> scatter_by_class{};
    std::array<bool, FIX_CLASSES> standing_by_class{};
    // The most precise class that stood still: the scatter the page draws.
    int standing_class = -1;
    std::array<bool, SYSTEMS> systems_seen{};
};
Figures compute(const std::vector<Epoch>& epochs);

}  // namespace report

#endif
