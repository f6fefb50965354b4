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

double great_circle_m(double latitude_a, double longitude_a, double latitude_b, double longitude_b)
{
    constexpr double MEAN_RADIUS_M = 6371008.8;  // IUGG's mean radius of the Earth
    double phi_a = latitude_a * RADIANS, phi_b = latitude_b * RADIANS;
    double half_dphi = (phi_b - phi_a) / 2, half_dlambda = wrapped(longitude_b - longitude_a) * RADIANS / 2;
    // Haversine: well conditioned for near places, clamped for antipodes.
    double h = std::sin(half_dphi) * std::sin(half_dphi) +
               std::cos(phi_a) * std::cos(phi_b) * std::sin(half_dlambda) * std::sin(half_dlambda);
    return 2 * MEAN_RADIUS_M * std::asin(std::sqrt(std::min(1.0, h)));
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

namespace {

template <class Taken>
Scatter scatter_where(const std::vector<Epoch>& epochs, Taken taken)
{
    Scatter s;
    double lat = 0, lon = 0, alt = 0;
    // Longitudes summed from the first one: a run across the antimeridian stays whole.
    double first_lon = UNKNOWN;
    for (const Epoch& e : epochs) {
        if (e.fix == Fix_Class::none || !e.has_position() || !taken(e))
            continue;
        if (std::isnan(first_lon))
            first_lon = e.longitude;
        lat += e.latitude;
        lon += wrapped(e.longitude - first_lon);
        ++s.positions;
        if (!std::isnan(e.altitude)) {
            alt += e.altitude;
            ++s.altitudes;
        }
    }
    if (s.positions == 0)
        return s;
    s.mean_latitude = lat / static_cast<double>(s.positions);
    s.mean_longitude = wrapped(first_lon + lon / static_cast<double>(s.positions));
    if (s.altitudes > 0)
        s.mean_altitude = alt / static_cast<double>(s.altitudes);
    std::vector<double> distances, heights, estimates_h, estimates_v;
    distances.reserve(s.positions);
    heights.reserve(s.altitudes);
    double squares = 0;
    for (const Epoch& e : epochs) {
        if (e.fix == Fix_Class::none || !e.has_position() || !taken(e))
            continue;
        Local l = local_offset(s.mean_latitude, s.mean_longitude, e.latitude, e.longitude);
        double d2 = l.east * l.east + l.north * l.north;
        squares += d2;
        distances.push_back(std::sqrt(d2));
        if (!std::isnan(e.altitude))
            heights.push_back(std::fabs(e.altitude - s.mean_altitude));
        if (!std::isnan(e.error_horizontal))
            estimates_h.push_back(e.error_horizontal);
        if (!std::isnan(e.error_vertical))
            estimates_v.push_back(e.error_vertical);
    }
    s.estimate_horizontal50 = quantile(estimates_h, 0.5);
    s.estimate_vertical50 = quantile(estimates_v, 0.5);
    s.cep50 = quantile(distances, 0.50);
    s.cep95 = quantile(distances, 0.95);
    s.within_90 = quantile(distances, 0.90);
    s.drms2 = 2.0 * std::sqrt(squares / static_cast<double>(distances.size()));
    s.vertical50 = quantile(heights, 0.50);
    s.vertical95 = quantile(heights, 0.95);
    return s;
}

}  // namespace

Scatter scatter_of(const std::vector<Epoch>& epochs)
{
    return scatter_where(epochs, [](const Epoch&) { return true; });
}

Scatter scatter_of(const std::vector<Epoch>& epochs, Fix_Class only)
{
    return scatter_where(epochs, [only](const Epoch& e) { return e.fix == only; });
}

Timeline place_in_time(const std::vector<Epoch>& epochs)
{
    Timeline t;
    const size_t n = epochs.size();
    t.at_ms.assign(n, -1);
    std::vector<bool> believed(n, false);
    // The fixes' times are the anchors; a run with none has only its times.
    bool any_fix = false;
    for (const Epoch& e : epochs)
        any_fix = any_fix || (e.time_ms >= 0 && e.fix != Fix_Class::none);
    auto anchor = [&](size_t i) { return epochs[i].time_ms >= 0 && (epochs[i].fix != Fix_Class::none || !any_fix); };
    size_t first = n;
    for (size_t i = 0; i < n && first == n; ++i)
        if (anchor(i))
            first = i;
    if (first < n) {
        if (!any_fix) {
            // No fix to go by: the first time stands, the rest by their steps.
            believed[first] = true;
        }
        std::vector<int64_t> next_anchor(n + 1, -1);
        for (size_t i = n; i-- > 0;)
            next_anchor[i] = anchor(i) && any_fix ? epochs[i].time_ms : next_anchor[i + 1];
        int64_t previous = epochs[first].time_ms;
        for (size_t i = first; i < n; ++i) {
            int64_t time = epochs[i].time_ms;
            if (time < 0)
                continue;
            bool ok = (any_fix && anchor(i)) || i == first ||
                      (time >= previous && (next_anchor[i] >= 0 ? time <= next_anchor[i]
                                                                : time - previous <= BELIEVED_STEP_MS));
            if (ok) {
                believed[i] = true;
                previous = time;
            }
        }
        int64_t next = epochs[first].time_ms;
        for (size_t i = first; i-- > 0;) {
            int64_t time = epochs[i].time_ms;
            if (time >= 0 && time <= next && next - time <= BELIEVED_STEP_MS) {
                believed[i] = true;
                next = time;
            }
        }
    }
    // The cycle, from steps between believed times; when those are too few to
    // tell it (two fixes of a cold start), from the steps between any two
    // epochs in a row whose times move on by less than a minute: the
    // receiver keeps its cycle before it trusts its time.
    std::vector<double> steps;
    int64_t last = -1;
    for (size_t i = 0; i < n; ++i) {
        if (!believed[i])
            continue;
        if (last >= 0 && epochs[i].time_ms > last)
            steps.push_back(static_cast<double>(epochs[i].time_ms - last));
        last = epochs[i].time_ms;
    }
    constexpr size_t STEPS_TO_TELL = 4;
    if (steps.size() < STEPS_TO_TELL) {
        std::vector<double> any_steps;
        for (size_t i = 1; i < n; ++i) {
            int64_t a = epochs[i - 1].time_ms, b = epochs[i].time_ms;
            if (a >= 0 && b > a && b - a < 60000)
                any_steps.push_back(static_cast<double>(b - a));
        }
        if (any_steps.size() > steps.size())
            steps = std::move(any_steps);
    }
    t.period_ms = quantile(steps, 0.5);
    double step = t.step_ms();
    auto cycles = [step](size_t k) { return static_cast<int64_t>(std::llround(step * static_cast<double>(k))); };
    size_t first_believed = n;
    for (size_t i = 0; i < n; ++i) {
        if (believed[i]) {
            t.at_ms[i] = epochs[i].time_ms;
            if (first_believed == n)
                first_believed = i;
        } else {
            ++(epochs[i].time_ms < 0 ? t.untimed : t.not_believed);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (believed[i])
            continue;
        if (i > 0 && t.at_ms[i - 1] >= 0 && i > first_believed)
            t.at_ms[i] = t.at_ms[i - 1] + cycles(1);
        else if (first_believed < n)
            t.at_ms[i] = t.at_ms[first_believed] - cycles(first_believed - i);
        else
            t.at_ms[i] = cycles(i);
    }
    for (size_t i = 0; i < n; ++i)
        if (believed[i]) {
            int64_t time = epochs[i].time_ms;
            t.earliest_ms = t.earliest_ms < 0 ? time : std::min(t.earliest_ms, time);
            t.latest_ms = std::max(t.latest_ms, time);
        }
    double limit = std::max(DATA_GAP_PERIODS * step, DATA_GAP_LEAST_MS);
    // A stretch whose time runs back follows the one before it, a pause apart.
    int64_t shift = 0;
    for (size_t i = 1; i < n; ++i) {
        int64_t here = t.at_ms[i] + shift;
        if (static_cast<double>(here) < static_cast<double>(t.at_ms[i - 1]) - step) {
            t.backwards.push_back({i, t.at_ms[i - 1] - here});
            shift += t.at_ms[i - 1] - here + static_cast<int64_t>(std::ceil(limit)) + cycles(1);
            here = t.at_ms[i] + shift;
        }
        t.at_ms[i] = here;
    }
    for (size_t i = 1; i < n; ++i)
        if (static_cast<double>(t.at_ms[i] - t.at_ms[i - 1]) > limit)
            t.gaps.push_back({t.at_ms[i - 1], t.at_ms[i]});
    return t;
}

Gap longest_gap(const std::vector<Epoch>& epochs, const Timeline& timeline)
{
    Gap g;
    double period = timeline.step_ms();
    if (epochs.empty())
        return g;
    auto consider = [&](double previous_fix, double next_fix) {
        double gap = next_fix - previous_fix - period;
        if (gap > g.seconds * 1000.0 + 0.5) {
            g.seconds = gap / 1000.0;
            g.from_ms = static_cast<int64_t>(std::llround(previous_fix + period));
        }
    };
    const std::vector<int64_t>& at = timeline.at_ms;
    size_t gap = 0;
    double previous_fix = static_cast<double>(at[0]) - period;
    for (size_t i = 0; i < epochs.size(); ++i) {
        // A pause in the recording closes one stretch and opens the next.
        if (gap < timeline.gaps.size() && at[i] == timeline.gaps[gap].to_ms && i > 0 &&
            at[i - 1] == timeline.gaps[gap].from_ms) {
            consider(previous_fix, static_cast<double>(at[i - 1]) + period);
            previous_fix = static_cast<double>(at[i]) - period;
            ++gap;
        }
        if (epochs[i].fix == Fix_Class::none)
            continue;
        consider(previous_fix, static_cast<double>(at[i]));
        previous_fix = static_cast<double>(at[i]);
    }
    consider(previous_fix, static_cast<double>(at.back()) + period);
    return g;
}

Figures compute(const std::vector<Epoch>& epochs)
{
    Figures f;
    f.epochs = epochs.size();
    f.timeline = place_in_time(epochs);
    const std::vector<int64_t>& at = f.timeline.at_ms;
    int64_t first_fix = -1;
    for (size_t i = 0; i < epochs.size(); ++i) {
        const Epoch& e = epochs[i];
        ++f.by_class[static_cast<size_t>(e.fix)];
        if (e.fix != Fix_Class::none)
            ++f.fixes;
        for (int s = 0; s < SYSTEMS; ++s)
            f.systems_seen[static_cast<size_t>(s)] =
                f.systems_seen[static_cast<size_t>(s)] || e.seen_by_system[static_cast<size_t>(s)] > 0;
        if (first_fix < 0 && e.fix != Fix_Class::none)
            first_fix = at[i];
    }
    if (!epochs.empty()) {
        f.start_ms = at.front();
        f.end_ms = at.back();
    }
    // Whole days of milliseconds since 1970 only come with a date.
    f.dated = f.start_ms >= 86400000;
    f.period_ms = f.timeline.period_ms;
    if (!std::isnan(f.period_ms) && f.period_ms > 0)
        f.rate_hz = 1000.0 / f.period_ms;
    double period_s = std::isnan(f.period_ms) ? 0.0 : f.period_ms / 1000.0;
    if (!epochs.empty()) {
        // Stretches joined out of order span from the earliest time to the latest.
        bool back = !f.timeline.backwards.empty();
        f.duration_s = static_cast<double>(back ? f.timeline.latest_ms - f.timeline.earliest_ms : f.end_ms - f.start_ms) /
                           1000.0 + period_s;
        f.recorded_s = static_cast<double>(f.end_ms - f.start_ms) / 1000.0 + period_s;
        for (const Data_Gap& g : f.timeline.gaps)
            f.recorded_s -= static_cast<double>(g.to_ms - g.from_ms) / 1000.0 - period_s;
    }
    if (first_fix >= 0)
        f.ttff_s = static_cast<double>(first_fix - f.start_ms) / 1000.0;
    f.gap = longest_gap(epochs, f.timeline);
    f.scatter = scatter_of(epochs);
    for (int c = 1; c < FIX_CLASSES; ++c) {
        Scatter& s = f.scatter_by_class[static_cast<size_t>(c)];
        s = scatter_of(epochs, static_cast<Fix_Class>(c));
        bool standing = s.positions >= STANDING_LEAST_POSITIONS && s.within_90 <= STANDING_RADIUS_M;
        f.standing_by_class[static_cast<size_t>(c)] = standing;
    }
    // From the most precise down; "other" (dead reckoning and the like) last.
    for (Fix_Class c : {Fix_Class::rtk_fixed, Fix_Class::rtk_float, Fix_Class::dgps, Fix_Class::fix_3d,
                        Fix_Class::fix_2d, Fix_Class::other})
        if (f.standing_class < 0 && f.standing_by_class[static_cast<size_t>(c)])
            f.standing_class = static_cast<int>(c);
    f.standing = f.standing_class >= 0;
    return f;
}

}  // namespace report
