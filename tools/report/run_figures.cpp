#include "run_figures.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {
constexpr double WGS84_A = 6378137.0;
constexpr double WGS84_E2 = 6.69437999014e-3;
constexpr double RADIANS = M_PI / 180.0;

// A difference of longitudes the short way round, -180..180.
double wrapped(double degrees)
{
    return degrees > 180 ? degrees - 360 : degrees < -180 ? degrees + 360 : degrees;
}
}  // namespace

Local local_offset(double reference_latitude, double reference_longitude, double latitude, double longitude)
{
    double s = std::sin(reference_latitude * RADIANS);
    double w = 1.0 - WGS84_E2 * s * s;
    double prime_vertical = WGS84_A / std::sqrt(w);
    double meridional = WGS84_A * (1.0 - WGS84_E2) / (w * std::sqrt(w));
    double dlon = wrapped(longitude - reference_longitude);
    return {dlon * RADIANS * prime_vertical * std::cos(reference_latitude * RADIANS),
            (latitude - reference_latitude) * RADIANS * meridional};
}

double quantile(std::vector<double> values, double p)
{
    if (values.empty())
        return UNKNOWN;
    std::sort(values.begin(), values.end());
    double at = p * static_cast<double>(values.size() - 1);
    size_t below = static_cast<size_t>(std::floor(at));
    size_t above = std::min(below + 1, values.size() - 1);
    double f = at - static_cast<double>(below);
    return values[below] + (values[above] - values[below]) * f;
}

Scatter scatter_of(const std::vector<Epoch>& epochs)
{
    Scatter s;
    double lat = 0, lon = 0;
    // Longitudes summed from the first one: a run across the antimeridian stays whole.
    double first_lon = UNKNOWN;
    for (const Epoch& e : epochs) {
        if (e.fix == Fix_Class::none || !e.has_position())
            continue;
        if (std::isnan(first_lon))
            first_lon = e.longitude;
        lat += e.latitude;
        lon += wrapped(e.longitude - first_lon);
        ++s.positions;
    }
    if (s.positions == 0)
        return s;
    s.mean_latitude = lat / static_cast<double>(s.positions);
    s.mean_longitude = wrapped(first_lon + lon / static_cast<double>(s.positions));
    std::vector<double> distances;
    distances.reserve(s.positions);
    double squares = 0;
    for (const Epoch& e : epochs) {
        if (e.fix == Fix_Class::none || !e.has_position())
            continue;
        Local l = local_offset(s.mean_latitude, s.mean_longitude, e.latitude, e.longitude);
        double d2 = l.east * l.east + l.north * l.north;
        squares += d2;
        distances.push_back(std::sqrt(d2));
    }
    s.cep50 = quantile(distances, 0.50);
    s.cep95 = quantile(distances, 0.95);
    s.within_90 = quantile(distances, 0.90);
    s.drms2 = 2.0 * std::sqrt(squares / static_cast<double>(distances.size()));
    return s;
}

double period_ms(const std::vector<Epoch>& epochs)
{
    std::vector<double> steps;
    int64_t last = -1;
    for (const Epoch& e : epochs) {
        if (e.time_ms < 0)
            continue;
        if (last >= 0 && e.time_ms > last)
            steps.push_back(static_cast<double>(e.time_ms - last));
        last = e.time_ms;
    }
    return quantile(steps, 0.5);
}

Gap longest_gap(const std::vector<Epoch>& epochs, double period)
{
    Gap g;
    int64_t start = -1, end = -1;
    for (const Epoch& e : epochs) {
        if (e.time_ms < 0)
            continue;
        if (start < 0)
            start = e.time_ms;
        end = e.time_ms;
    }
    if (start < 0 || std::isnan(period))
        return g;
    double previous_fix = static_cast<double>(start) - period;
    auto consider = [&](double next_fix) {
        double gap = next_fix - previous_fix - period;
        if (gap > g.seconds * 1000.0 + 0.5) {
            g.seconds = gap / 1000.0;
            g.from_ms = static_cast<int64_t>(std::llround(previous_fix + period));
        }
    };
    for (const Epoch& e : epochs) {
        if (e.time_ms < 0 || e.fix == Fix_Class::none)
            continue;
        consider(static_cast<double>(e.time_ms));
        previous_fix = static_cast<double>(e.time_ms);
    }
    consider(static_cast<double>(end) + period);
    return g;
}

Figures compute(const std::vector<Epoch>& epochs)
{
    Figures f;
    f.epochs = epochs.size();
    int64_t first_fix = -1;
    for (const Epoch& e : epochs) {
        ++f.by_class[static_cast<size_t>(e.fix)];
        if (e.fix != Fix_Class::none)
            ++f.fixes;
        for (int s = 0; s < SYSTEMS; ++s)
            f.systems_seen[static_cast<size_t>(s)] =
                f.systems_seen[static_cast<size_t>(s)] || e.seen_by_system[static_cast<size_t>(s)] > 0;
        if (e.time_ms < 0)
            continue;
        if (f.start_ms < 0)
            f.start_ms = e.time_ms;
        f.end_ms = e.time_ms;
        if (first_fix < 0 && e.fix != Fix_Class::none)
            first_fix = e.time_ms;
    }
    // Whole days of milliseconds since 1970 only come with a date.
    f.dated = f.start_ms >= 86400000;
    f.period_ms = period_ms(epochs);
    if (!std::isnan(f.period_ms) && f.period_ms > 0)
        f.rate_hz = 1000.0 / f.period_ms;
    if (f.start_ms >= 0)
        f.duration_s = static_cast<double>(f.end_ms - f.start_ms) / 1000.0 +
                       (std::isnan(f.period_ms) ? 0.0 : f.period_ms / 1000.0);
    if (first_fix >= 0)
        f.ttff_s = static_cast<double>(first_fix - f.start_ms) / 1000.0;
    f.gap = longest_gap(epochs, f.period_ms);
    f.scatter = scatter_of(epochs);
    f.standing = f.scatter.positions >= 2 && f.scatter.within_90 <= STANDING_RADIUS_M;
    return f;
}

}  // namespace report
