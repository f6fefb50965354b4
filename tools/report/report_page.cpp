#include "report_page.h"

#include "gpsd_objects.h"
#include "report_assets.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <cmath>
#include <cstdio>
#include <set>

namespace report {

namespace {

using Json = nlohmann::ordered_json;

// Rounded for the page: a few MB for a day of epochs, not tens.
Json rounded(double value, double step)
{
    if (std::isnan(value))
        return nullptr;
    return std::round(value / step) * step;
}

// RINEX's letter of a system, for labels such as G12 or E05.
char system_letter(int system)
{
    switch (system) {
    case GNSS_SYSTEM_GPS: return 'G';
    case GNSS_SYSTEM_SBAS: return 'S';
    case GNSS_SYSTEM_GALILEO: return 'E';
    case GNSS_SYSTEM_BEIDOU: return 'C';
    case GNSS_SYSTEM_QZSS: return 'J';
    case GNSS_SYSTEM_GLONASS: return 'R';
    case GNSS_SYSTEM_NAVIC: return 'I';
    default: return '?';
    }
}

std::string label(int system, int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d", system_letter(system), number);
    return text;
}

// Each source of the receiver's error estimate, with the confidence it is
// given at: a 1σ value is not comparable with a CEP50 or CEP95 unnamed.
const char* const ESTIMATE_SOURCES[] = {"none", "GST, 1σ per axis", "DOP × a user range error, 95 %",
                                        "u-blox's own, about 1σ", "GBS, 1σ"};

size_t stride_for(size_t n, size_t drawn)
{
    return n <= drawn ? 1 : (n + drawn - 1) / drawn;
}

// A figure of an epoch a chart draws (NaN: none).
using Epoch_Value = double (*)(const Epoch&);

// The epochs a long run draws: in each bucket of the run its first epoch and
// those where each figure drawn has its least and its greatest value, so that
// a spike of one epoch is drawn however long the run; and every epoch where
// what kind (the fix's class, the integrity level) changes, with the one
// before it: each outage keeps its start and its end, however short. Buckets
// are halved until at most twice drawn epochs remain. A run that changes
// kind at nearly every epoch is drawn by buckets alone.
template <class Kind>
std::vector<size_t> drawn_epochs(const std::vector<Epoch>& epochs, size_t drawn, Kind kind,
                                 std::initializer_list<Epoch_Value> values)
{
    const size_t n = epochs.size();
    std::vector<size_t> out;
    if (n <= drawn) {
        for (size_t i = 0; i < n; ++i)
            out.push_back(i);
        return out;
    }
    std::vector<bool> changed(n, false);
    size_t changes = 0;
    for (size_t i = 1; i < n; ++i)
        if (kind(epochs[i]) != kind(epochs[i - 1]))
            ++changes;
    if (changes <= drawn)
        for (size_t i = 1; i < n; ++i)
            if (kind(epochs[i]) != kind(epochs[i - 1]))
                changed[i - 1] = changed[i] = true;
    constexpr size_t LEAST_BUCKETS = 16;
    for (size_t buckets = std::max<size_t>(drawn / 2, LEAST_BUCKETS);; buckets /= 2) {
        std::vector<bool> keep = changed;
        const size_t size = (n + buckets - 1) / buckets;
        for (size_t from = 0; from < n; from += size) {
            const size_t to = std::min(n, from + size);
            keep[from] = true;
            for (Epoch_Value value : values) {
                size_t least = n, most = n;
                for (size_t i = from; i < to; ++i) {
                    double v = value(epochs[i]);
                    if (std::isnan(v))
                        continue;
                    if (least == n || v < value(epochs[least]))
                        least = i;
                    if (most == n || v > value(epochs[most]))
                        most = i;
                }
                if (least < n)
                    keep[least] = keep[most] = true;
            }
        }
        out.clear();
        for (size_t i = 0; i < n; ++i)
            if (keep[i])
                out.push_back(i);
        if (out.size() <= 2 * drawn || buckets <= LEAST_BUCKETS)
            return out;
    }
}

std::string time_text(int64_t ms, bool dated)
{
    if (ms < 0)
        return "";
    if (dated)
        return gpsd::iso_time_ms(ms, GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

Json summary(const Run_Log& run, const Figures& f, const Driver_Counts& counts, const Page_Source& source)
{
    Json s;
    s["source"] = source.title;
    s["profile"] = source.profile;
    s["firmware"] = source.firmware;
    std::vector<std::pair<std::string, uint64_t>> names;
    std::set<std::string> talkers;
    for (uint32_t i = 0; i < counts.sentences.name_count && i < NQX_VDD_SENTENCE_NAMES; ++i) {
        std::string name(counts.sentences.names[i].name, strnlen(counts.sentences.names[i].name, 8));
        names.emplace_back(name, counts.sentences.names[i].count);
        if (name.size() == 5 && name[0] != 'P')
            talkers.insert(name.substr(0, 2));
    }
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    s["talkers"] = talkers;
    Json systems = Json::array();
    for (int k = 0; k < SYSTEMS; ++k)
        if (f.systems_seen[static_cast<size_t>(k)])
            systems.push_back(system_name(k));
    s["constellations"] = systems;
    // Where the time ran back, the page's order is the recording's; the
    // earliest and latest times are the run's span.
    const Timeline& line = f.timeline;
    bool back = !line.backwards.empty();
    s["start"] = time_text(back ? line.earliest_ms : f.start_ms, f.dated);
    s["end"] = time_text(back ? line.latest_ms : f.end_ms, f.dated);
    Json backwards = Json::array();
    for (const Timeline::Backwards& b : line.backwards)
        backwards.push_back({{"at", time_text(run.epochs()[b.epoch].time_ms, f.dated)},
                             {"seconds", rounded(static_cast<double>(b.back_ms) / 1000.0, 0.001)}});
    s["time_back"] = backwards;
    s["dated"] = f.dated;
    s["duration_s"] = rounded(f.duration_s, 0.001);
    s["recorded_s"] = rounded(f.recorded_s, 0.001);
    Json gaps = Json::array();
    double longest = 0;
    for (const Data_Gap& g : f.timeline.gaps) {
        gaps.push_back({{"from", time_text(g.from_ms, f.dated)}, {"seconds", rounded((g.to_ms - g.from_ms) / 1000.0, 0.001)}});
        longest = std::max(longest, (g.to_ms - g.from_ms) / 1000.0);
    }
    s["data_gaps"] = gaps;
    s["untimed"] = f.timeline.untimed;
    s["not_believed"] = f.timeline.not_believed;
    s["rate_hz"] = rounded(f.rate_hz, 0.01);
    s["epochs"] = f.epochs;
    s["fixes"] = f.fixes;
    Json classes = Json::array();
    for (int c = 0; c < FIX_CLASSES; ++c) {
        uint64_t n = f.by_class[static_cast<size_t>(c)];
        if (n == 0 && static_cast<Fix_Class>(c) == Fix_Class::other)
            continue;
        classes.push_back({{"name", fix_class_name(static_cast<Fix_Class>(c))},
                           {"count", n},
                           {"share", f.epochs > 0 ? rounded(100.0 * static_cast<double>(n) / f.epochs, 0.01) : Json(0)}});
    }
    s["classes"] = classes;
    s["ttff_s"] = rounded(f.ttff_s, 0.001);
    s["ttff_from"] = f.ttff_from_first_line ? "the first sentence received" : "the first epoch received";
    s["longest_gap_s"] = rounded(f.gap.seconds, 0.001);
    s["longest_gap_from"] = time_text(f.gap.from_ms, f.dated);
    Json sentences = Json::array();
    for (const auto& [name, n] : names)
        sentences.push_back({{"name", name}, {"count", n}});
    s["sentences"] = sentences;
    s["other_names"] = counts.sentences.other_names;
    s["frames"] = {{"ubx", counts.frames_ubx}, {"rtcm3", counts.frames_rtcm3}};
    s["refused"] = {{"checksum", counts.sentences.refused_checksum},
                    {"frame", counts.sentences.refused_frame},
                    {"fields", counts.sentences.refused_fields}};
    s["lines_other"] = counts.sentences.lines_other;
    s["overwritten"] = counts.overwritten;
    s["satellites"] = run.satellites().size();
    return s;
}

Json scatter_figures(const Scatter& s)
{
    return {{"positions", s.positions},
            {"mean", {{"latitude", rounded(s.mean_latitude, 1e-9)}, {"longitude", rounded(s.mean_longitude, 1e-9)},
                      {"altitude", rounded(s.mean_altitude, 1e-4)}}},
            {"cep50", rounded(s.cep50, 1e-4)},
            {"cep95", rounded(s.cep95, 1e-4)},
            {"drms2", rounded(s.drms2, 1e-4)},
            {"vertical50", rounded(s.vertical50, 1e-4)},
            {"vertical95", rounded(s.vertical95, 1e-4)},
            {"estimate_horizontal50", rounded(s.estimate_horizontal50, 1e-4)},
            {"estimate_vertical50", rounded(s.estimate_vertical50, 1e-4)}};
}

// Positions to a tenth of a millimetre: an RTK receiver's scatter is
// millimetres wide.
constexpr double POSITION_STEP_M = 1e-4;

Json track(const Run_Log& run, const Figures& f)
{
    Json t;
    const Scatter& s = f.scatter;
    t["standing"] = f.standing;
    t["standing_least_positions"] = STANDING_LEAST_POSITIONS;
    t["positions"] = s.positions;
    t["mean"] = {{"latitude", rounded(s.mean_latitude, 1e-9)}, {"longitude", rounded(s.mean_longitude, 1e-9)}};
    Json points = Json::array();
    if (s.positions > 0) {
        size_t stride = stride_for(s.positions, DRAWN_POINTS), k = 0;
        for (const Epoch& e : run.epochs()) {
            if (e.fix == Fix_Class::none || !e.has_position())
                continue;
            if (k++ % stride != 0)
                continue;
            Local l = local_offset(s.mean_latitude, s.mean_longitude, e.latitude, e.longitude);
            points.push_back({rounded(l.east, POSITION_STEP_M), rounded(l.north, POSITION_STEP_M), static_cast<int>(e.fix)});
        }
    }
    t["points"] = points;
    Json names = Json::array();
    for (int c = 0; c < FIX_CLASSES; ++c)
        names.push_back(fix_class_name(static_cast<Fix_Class>(c)));
    t["classes"] = names;
    // Each class's spread around its own mean, horizontal and vertical.
    Json by_class = Json::array();
    for (int c = 1; c < FIX_CLASSES; ++c) {
        const Scatter& cs = f.scatter_by_class[static_cast<size_t>(c)];
        if (cs.positions == 0)
            continue;
        Json row = scatter_figures(cs);
        row["class"] = c;
        row["name"] = fix_class_name(static_cast<Fix_Class>(c));
        row["standing"] = f.standing_by_class[static_cast<size_t>(c)];
        // The estimate's source: the one most of the class's epochs had.
        std::array<size_t, std::size(ESTIMATE_SOURCES)> by_source{};
        for (const Epoch& e : run.epochs())
            if (static_cast<int>(e.fix) == c && !std::isnan(e.error_horizontal) && e.error_source < by_source.size())
                ++by_source[e.error_source];
        size_t most = static_cast<size_t>(std::max_element(by_source.begin(), by_source.end()) - by_source.begin());
        row["estimate_source"] = by_source[most] > 0 ? Json(ESTIMATE_SOURCES[most]) : Json(nullptr);
        by_class.push_back(row);
    }
    t["by_class"] = by_class;
    // Every fix pooled, whatever its class (rtkplot's "all"): a figure only
    // for a run that stood still with enough positions.
    Json all = scatter_figures(s);
    all["name"] = "all fixes";
    all["standing"] = s.positions >= STANDING_LEAST_POSITIONS && s.within_90 <= STANDING_RADIUS_M;
    t["all"] = all;
    // The scatter drawn: the most precise class that stood, around its mean.
    if (f.standing_class >= 0) {
        const Scatter& cs = f.scatter_by_class[static_cast<size_t>(f.standing_class)];
        Json scatter = scatter_figures(cs);
        scatter["class"] = f.standing_class;
        scatter["name"] = fix_class_name(static_cast<Fix_Class>(f.standing_class));
        Json drawn = Json::array();
        size_t stride = stride_for(cs.positions, DRAWN_POINTS), k = 0;
        for (const Epoch& e : run.epochs()) {
            if (static_cast<int>(e.fix) != f.standing_class || !e.has_position() || k++ % stride != 0)
                continue;
            Local l = local_offset(cs.mean_latitude, cs.mean_longitude, e.latitude, e.longitude);
            drawn.push_back({rounded(l.east, POSITION_STEP_M), rounded(l.north, POSITION_STEP_M)});
        }
        scatter["points"] = drawn;
        t["scatter"] = scatter;
    } else {
        t["scatter"] = nullptr;
    }
    return t;
}

Json sky(const Run_Log& run)
{
    Json satellites = Json::array();
    for (const auto& [key, s] : run.satellites()) {
        if (s.path.empty())
            continue;
        Json path = Json::array();
        size_t stride = stride_for(s.path.size(), 300);
        auto point = [](const Sky_Point& p) { return Json::array({p.azimuth, p.elevation, p.used ? 1 : 0, p.snr}); };
        for (size_t i = 0; i < s.path.size(); i += stride)
            path.push_back(point(s.path[i]));
        if ((s.path.size() - 1) % stride != 0)  // where it was last
            path.push_back(point(s.path.back()));
        satellites.push_back({{"label", label(s.system, s.number)},
                              {"system", system_name(s.system)},
                              {"used", s.ever_used},
                              {"path", path}});
    }
    return {{"satellites", satellites}};
}

// Each satellite's SNR over the run: [seconds, dB-Hz] where it changed, 0
// where heard without one, -1 where it went.
Json signals_over_time(const Run_Log& run, const Figures& f)
{
    constexpr size_t DRAWN_PER_SATELLITE = 400;
    const std::vector<int64_t>& at = f.timeline.at_ms;
    auto seconds = [&](uint32_t epoch) { return static_cast<double>(at[epoch] - f.start_ms) / 1000.0; };
    Json out = Json::array();
    for (const auto& [key, s] : run.satellites()) {
        if (s.signal.empty())
            continue;
        Json points = Json::array();
        size_t stride = stride_for(s.signal.size(), DRAWN_PER_SATELLITE);
        for (size_t i = 0; i < s.signal.size(); ++i) {
            const Signal_Point& p = s.signal[i];
            // Thinned, but every coming and going kept.
            if (i % stride != 0 && p.snr != NO_SIGNAL && (i == 0 || s.signal[i - 1].snr != NO_SIGNAL))
                continue;
            points.push_back({seconds(p.epoch), p.snr == NO_SIGNAL ? -1 : static_cast<int>(p.snr)});
        }
        if (s.last_sky < run.skies() && s.last_epoch + 1 < at.size())
            points.push_back({seconds(s.last_epoch + 1), -1});
        out.push_back({{"label", label(s.system, s.number)}, {"system", system_name(s.system)}, {"points", points}});
    }
    return out;
}

Json signals(const Run_Log& run)
{
    Json last = Json::array();
    std::vector<Last_Signal> ordered = run.last_sky();
    std::sort(ordered.begin(), ordered.end(), [](const Last_Signal& a, const Last_Signal& b) {
        return a.system != b.system ? a.system < b.system : a.number < b.number;
    });
    for (const Last_Signal& s : ordered)
        last.push_back({{"label", label(s.system, s.number)}, {"system", system_name(s.system)}, {"snr", s.snr},
                        {"used", s.used}});
    Json average = Json::array();
    for (const auto& [key, s] : run.satellites())
        if (s.snr_count > 0)
            average.push_back(
                {{"label", label(s.system, s.number)}, {"system", system_name(s.system)}, {"snr", rounded(s.average_snr(), 0.1)}});
    Json by_elevation = Json::array();
    const std::vector<uint32_t>& bins = run.snr_by_elevation();
    for (size_t i = 0; i < bins.size(); ++i)
        if (bins[i] > 0)
            by_elevation.push_back({i / Run_Log::SNR_BINS, i % Run_Log::SNR_BINS, bins[i]});
    Json out = {{"last", last}, {"average", average}, {"snr_elevation", by_elevation}};
    // A multi-band receiver: each satellite's C/N0 on each band it was heard
    // on, averaged over the run, for the bands of known signals.
    std::array<bool, BAND_GROUPS> groups{};
    Json by_band = Json::array();
    bool several = false;
    for (const auto& [key, s] : run.satellites()) {
        std::array<double, BAND_GROUPS> sum{};
        std::array<uint32_t, BAND_GROUPS> count{};
        std::array<std::string, BAND_GROUPS> names;
        for (int id = 0; id < SIGNAL_IDS; ++id) {
            int g = band_group(s.system, id);
            if (g < 0 || s.signal_count[static_cast<size_t>(id)] == 0)
                continue;
            const size_t k = static_cast<size_t>(g);
            sum[k] += s.signal_sum[static_cast<size_t>(id)];
            count[k] += s.signal_count[static_cast<size_t>(id)];
            if (!names[k].empty())
                names[k] += ", ";
            names[k] += band_name(s.system, id);
        }
        Json snr = Json::array(), named = Json::array();
        int heard = 0;
        for (size_t k = 0; k < BAND_GROUPS; ++k) {
            snr.push_back(count[k] > 0 ? rounded(sum[k] / count[k], 0.1) : Json(nullptr));
            named.push_back(names[k]);
            groups[k] = groups[k] || count[k] > 0;
            heard += count[k] > 0;
        }
        several = several || heard > 1;
        if (heard > 0)
            by_band.push_back({{"label", label(s.system, s.number)}, {"system", system_name(s.system)}, {"snr", snr},
                               {"names", named}});
    }
    if (several) {
        Json names = Json::array(), used = Json::array();
        for (int k = 0; k < BAND_GROUPS; ++k)
            if (groups[static_cast<size_t>(k)]) {
                names.push_back(band_group_name(k));
                used.push_back(k);
            }
        // Only the bands heard, in their order.
        for (Json& sat : by_band) {
            Json snr = Json::array(), named = Json::array();
            for (const Json& k : used) {
                snr.push_back(sat["snr"][k.get<size_t>()]);
                named.push_back(sat["names"][k.get<size_t>()]);
            }
            sat["snr"] = snr;
            sat["names"] = named;
        }
        out["bands"] = {{"groups", names}, {"satellites", by_band}};
    }
    return out;
}

// The time charts' series at most drawn epochs (twice, with the extremes).
Json series_at(const Run_Log& run, const Figures& f, size_t drawn_points)
{
    const std::vector<Epoch>& epochs = run.epochs();
    Json t = Json::array(), hdop = Json::array(), pdop = Json::array(), speed = Json::array(),
         altitude = Json::array(), fix = Json::array(), correction_age = Json::array(), east = Json::array(),
         north = Json::array(), up = Json::array(), estimate = Json::array(), observed = Json::array();
    std::array<bool, 5> sources{};
    const Scatter& middle = f.scatter;
    bool corrected = false;
    std::vector<int> systems;
    for (int k = 0; k < SYSTEMS; ++k)
        if (f.systems_seen[static_cast<size_t>(k)])
            systems.push_back(k);
    std::vector<Json> seen(systems.size(), Json::array()), used(systems.size(), Json::array());
    Json seen_all = Json::array(), used_all = Json::array();
    const std::vector<int64_t>& at = f.timeline.at_ms;
    auto seconds = [&f](int64_t ms) { return static_cast<double>(ms - f.start_ms) / 1000.0; };
    // A pause in the recording breaks every line: a point of nothing inside it.
    auto break_lines = [&](double inside) {
        t.push_back(inside);
        for (Json* series : {&hdop, &pdop, &speed, &altitude, &fix, &correction_age, &seen_all, &used_all, &east, &north,
                             &up, &estimate, &observed})
            series->push_back(nullptr);
        for (size_t k = 0; k < systems.size(); ++k) {
            seen[k].push_back(nullptr);
            used[k].push_back(nullptr);
        }
    };
    Json gaps = Json::array();
    for (const Data_Gap& g : f.timeline.gaps)
        gaps.push_back({seconds(g.from_ms), seconds(g.to_ms)});
    size_t next_gap = 0;
    // The figures the time charts draw, by their extremes; a position's by its latitude and longitude.
    auto drawn = drawn_epochs(epochs, drawn_points, [](const Epoch& e) { return e.fix; },
                              {[](const Epoch& e) { return e.altitude; }, [](const Epoch& e) { return e.speed; },
                               [](const Epoch& e) { return e.fix == Fix_Class::none ? UNKNOWN : e.hdop; },
                               [](const Epoch& e) { return e.fix == Fix_Class::none ? UNKNOWN : e.pdop; },
                               [](const Epoch& e) { return e.error_horizontal; },
                               [](const Epoch& e) { return e.correction_age; },
                               [](const Epoch& e) { return static_cast<double>(e.seen); },
                               [](const Epoch& e) { return static_cast<double>(e.used); },
                               [](const Epoch& e) { return e.fix == Fix_Class::none ? UNKNOWN : e.latitude; },
                               [](const Epoch& e) { return e.fix == Fix_Class::none ? UNKNOWN : e.longitude; }});
    for (size_t i : drawn) {
        const Epoch& e = epochs[i];
        while (next_gap < f.timeline.gaps.size() && f.timeline.gaps[next_gap].to_ms <= at[i]) {
            const Data_Gap& g = f.timeline.gaps[next_gap++];
            if (i > 0)
                break_lines((seconds(g.from_ms) + seconds(g.to_ms)) / 2);
        }
        t.push_back(seconds(at[i]));
        // A DOP means something with a fix only; 99.99 is what receivers
        // write in its place without one (held as a float: 99.98999...).
        auto dop = [&e](double v) { return e.fix == Fix_Class::none || !(v < 99.985) ? Json(nullptr) : rounded(v, 0.01); };
        hdop.push_back(dop(e.hdop));
        pdop.push_back(dop(e.pdop));
        speed.push_back(rounded(e.speed, 0.001));
        altitude.push_back(rounded(e.altitude, 0.01));
        // The error estimate beside how far the fix lay from its class's middle.
        estimate.push_back(rounded(e.error_horizontal, POSITION_STEP_M));
        if (!std::isnan(e.error_horizontal) && e.error_source < sources.size())
            sources[e.error_source] = true;
        const Scatter& own = f.scatter_by_class[static_cast<size_t>(e.fix)];
        if (e.fix != Fix_Class::none && e.has_position() && own.positions > 1) {
            Local d = local_offset(own.mean_latitude, own.mean_longitude, e.latitude, e.longitude);
            observed.push_back(rounded(std::hypot(d.east, d.north), POSITION_STEP_M));
        } else {
            observed.push_back(nullptr);
        }
        if (e.fix != Fix_Class::none && e.has_position()) {
            Local l = local_offset(middle.mean_latitude, middle.mean_longitude, e.latitude, e.longitude);
            east.push_back(rounded(l.east, POSITION_STEP_M));
            north.push_back(rounded(l.north, POSITION_STEP_M));
            up.push_back(rounded(e.altitude - middle.mean_altitude, POSITION_STEP_M));
        } else {
            east.push_back(nullptr);
            north.push_back(nullptr);
            up.push_back(nullptr);
        }
        fix.push_back(static_cast<int>(e.fix));
        correction_age.push_back(rounded(e.correction_age, 0.1));
        corrected |= !std::isnan(e.correction_age);
        seen_all.push_back(e.seen);
        used_all.push_back(e.used);
        for (size_t k = 0; k < systems.size(); ++k) {
            seen[k].push_back(e.seen_by_system[static_cast<size_t>(systems[k])]);
            used[k].push_back(e.used_by_system[static_cast<size_t>(systems[k])]);
        }
    }
    Json by_system = Json::array();
    for (size_t k = 0; k < systems.size(); ++k)
        by_system.push_back({{"system", system_name(systems[k])}, {"seen", seen[k]}, {"used", used[k]}});
    Json out = {{"start_ms", f.start_ms}, {"dated", f.dated}, {"gaps", gaps}, {"t", t}, {"seen", seen_all},
                {"used", used_all},       {"systems", by_system}, {"hdop", hdop}, {"pdop", pdop},
                {"speed", speed},         {"altitude", altitude}, {"fix", fix}, {"east", east}, {"north", north}, {"up", up},
                {"estimate", estimate},   {"observed", observed}};
    Json named = Json::array();
    for (size_t k = 1; k < sources.size(); ++k)
        if (sources[k])
            named.push_back(ESTIMATE_SOURCES[k]);
    out["estimate_sources"] = named;
    // RTK and DGPS runs: the fix's class against the age of its corrections.
    if (corrected) {
        out["correction_age"] = correction_age;
        Json names = Json::array();
        for (int c = 0; c < FIX_CLASSES; ++c)
            names.push_back(fix_class_name(static_cast<Fix_Class>(c)));
        out["fix_classes"] = names;
    }
    return out;
}

Json series(const Run_Log& run, const Figures& f, bool with_detail)
{
    Json out = series_at(run, f, DRAWN_POINTS);
    // Zoomed in, a long run's charts draw a finer view of what is in sight.
    if (with_detail && run.epochs().size() > DRAWN_POINTS) {
        Json detail = series_at(run, f, DETAIL_POINTS);
        Json kept;
        for (const char* key : {"t", "seen", "used", "systems", "hdop", "pdop", "speed", "altitude", "fix", "east",
                                "north", "up", "estimate", "observed", "correction_age"})
            if (detail.contains(key))
                kept[key] = detail[key];
        out["detail"] = kept;
    }
    return out;
}

// The Integrity section: the level at each epoch beside what the receiver and
// the sky showed, and each change of level with its cause; null when the
// driver gave no integrity state.
Json integrity_section(const Run_Log& run, const Figures& f)
{
    const std::vector<Epoch>& epochs = run.epochs();
    const std::vector<int64_t>& at = f.timeline.at_ms;
    auto seconds = [&f](int64_t ms) { return static_cast<double>(ms - f.start_ms) / 1000.0; };
    Json t = Json::array(), level = Json::array(), jam = Json::array(), agc = Json::array(), spread = Json::array(),
         mean = Json::array(), events = Json::array();
    std::array<uint64_t, 4> counts{};
    bool any = false, rf = false;
    constexpr size_t EVENTS_SHOWN = 200;
    size_t events_all = 0;
    int last = GPS_INTEGRITY_OK;
    for (size_t i = 0; i < epochs.size(); ++i) {
        const Epoch& e = epochs[i];
        if (e.integrity < 0)
            continue;
        any = true;
        ++counts[static_cast<size_t>(e.integrity & 3)];
        if (e.integrity != last) {
            if (events.size() < EVENTS_SHOWN) {
                std::string cause = gpsd::integrity_signs_text(e.integrity_signs);
                events.push_back({{"t", seconds(at[i])},
                                  {"time", e.time_ms >= 0 && f.dated ? Json(gpsd::iso_time_ms(e.time_ms, GPS_FULL_FIX_HAS_DATE)) : Json(nullptr)},
                                  {"level", gpsd::integrity_level_name(static_cast<uint8_t>(e.integrity))},
                                  {"cause", cause.empty() ? "no sign held any longer" : cause}});
            }
            ++events_all;
            last = e.integrity;
        }
    }
    if (!any)
        return nullptr;
    auto drawn = drawn_epochs(epochs, DRAWN_POINTS, [](const Epoch& e) { return e.integrity; },
                              {[](const Epoch& e) { return e.jam_indicator; }, [](const Epoch& e) { return e.agc; },
                               [](const Epoch& e) { return e.cn0_mean; }, [](const Epoch& e) { return e.cn0_spread; }});
    for (size_t i : drawn) {
        const Epoch& e = epochs[i];
        t.push_back(seconds(at[i]));
        level.push_back(e.integrity >= 0 ? Json(e.integrity) : Json(nullptr));
        jam.push_back(rounded(e.jam_indicator, 1));
        agc.push_back(rounded(e.agc, 1));
        spread.push_back(rounded(e.cn0_spread, 0.1));
        mean.push_back(rounded(e.cn0_mean, 0.1));
        rf |= !std::isnan(e.jam_indicator);
    }
    Json names = Json::array();
    for (uint8_t l = 0; l < 4; ++l)
        names.push_back(gpsd::integrity_level_name(l));
    return {{"levels", names},      {"counts", counts},  {"t", t},         {"level", level},
            {"jam", rf ? jam : Json(nullptr)}, {"agc", rf ? agc : Json(nullptr)}, {"cn0_spread", spread},
            {"cn0_mean", mean},     {"events", events},  {"events_all", events_all}};
}

// A live run's Time section; null when the run gave no trusted time.
Json time_section(const Run_Log& run, const Figures& f)
{
    const std::vector<Time_Point>& points = run.time_points();
    if (points.empty())
        return nullptr;
    Json t = Json::array(), after = Json::array();
    double lo = points[0].after_ms, hi = lo, sum = 0, squares = 0;
    size_t pps = 0;
    for (const Time_Point& p : points) {
        lo = std::min(lo, p.after_ms);
        hi = std::max(hi, p.after_ms);
        sum += p.after_ms;
        pps += p.pps;
    }
    double mean = sum / static_cast<double>(points.size());
    for (const Time_Point& p : points)
        squares += (p.after_ms - mean) * (p.after_ms - mean);
    size_t stride = stride_for(points.size(), DRAWN_POINTS);
    for (size_t i = 0; i < points.size(); i += stride) {
        t.push_back(static_cast<double>(points[i].utc_ms - f.start_ms) / 1000.0);
        after.push_back(rounded(points[i].after_ms, 0.001));
    }
    // Bins of a millisecond, or a hundredth of the range when that is wider.
    double width = std::max(1.0, (hi - lo) / 100.0);
    double from = std::floor(lo / width) * width;
    std::vector<uint32_t> counts(static_cast<size_t>((hi - from) / width) + 1, 0);
    for (const Time_Point& p : points)
        ++counts[std::min(counts.size() - 1, static_cast<size_t>((p.after_ms - from) / width))];
    const NQX_VDD_Time_State& st = run.time_state();
    const char* applied = st.delay_flags & GPS_TIME_SAMPLE_DELAY_SET       ? "set"
                          : st.delay_flags & GPS_TIME_SAMPLE_DELAY_LEARNED ? "learned"
                                                                          : "none";
    return {{"samples", points.size()},
            {"by_pps", pps},
            {"mean_ms", rounded(mean, 0.001)},
            {"jitter_ms", rounded(points.size() > 1 ? std::sqrt(squares / static_cast<double>(points.size() - 1)) : 0, 0.001)},
            {"applied", applied},
            {"applied_ms", rounded(static_cast<double>(st.delay_ns) / 1e6, 0.001)},
            {"learned_ms", st.delay_flags & GPS_TIME_SAMPLE_DELAY_LEARNED ? Json(rounded(static_cast<double>(st.learned_delay_ns) / 1e6, 0.001)) : Json(nullptr)},
            {"held", st.held},
            {"pps_edges", st.pps_edges},
            {"pps_paired", st.pps_paired},
            {"t", t},
            {"after_ms", after},
            {"bins", {{"from_ms", from}, {"width_ms", width}, {"counts", counts}}}};
}


}  // namespace

nlohmann::ordered_json page_data(const Run_Log& run, const Figures& figures, const Driver_Counts& counts,
                                 const Page_Source& source, bool with_detail)
{
    return {{"summary", summary(run, figures, counts, source)},
            {"track", track(run, figures)},
            {"sky", sky(run)},
            {"signals", signals(run)},
            {"signal_tracks", signals_over_time(run, figures)},
            {"series", series(run, figures, with_detail)},
            {"integrity", integrity_section(run, figures)},
            {"time", time_section(run, figures)}};
}

void add_comparison(nlohmann::ordered_json& data, const Run_Log& run, const Figures& figures, const Run_Log& other,
                    const Figures& other_figures, const Driver_Counts& other_counts, const Page_Source& other_source)
{
    Json c;
    c["summary"] = summary(other, other_figures, other_counts, other_source);
    Json own = track(other, other_figures);
    c["by_class"] = own["by_class"];
    c["all"] = own["all"];
    // Its fixes around the first run's mean: both tracks on one map.
    const Scatter& middle = figures.scatter;
    Json points = Json::array();
    if (!std::isnan(middle.mean_latitude)) {
        size_t stride = stride_for(other_figures.scatter.positions, DRAWN_POINTS), k = 0;
        for (const Epoch& e : other.epochs()) {
            if (e.fix == Fix_Class::none || !e.has_position() || k++ % stride != 0)
                continue;
            Local l = local_offset(middle.mean_latitude, middle.mean_longitude, e.latitude, e.longitude);
            points.push_back({rounded(l.east, POSITION_STEP_M), rounded(l.north, POSITION_STEP_M), static_cast<int>(e.fix)});
        }
    }
    c["points"] = points;
    // Along the Earth: two runs may be a world apart.
    c["mean_apart_m"] = rounded(great_circle_m(middle.mean_latitude, middle.mean_longitude,
                                               other_figures.scatter.mean_latitude, other_figures.scatter.mean_longitude),
                                POSITION_STEP_M);
    // The two runs at the same instants: how far apart each pair of fixes lay
    // (rtkplot's "1-2"), on the first run's time axis.
    std::unordered_map<int64_t, size_t> first_at;
    const std::vector<Epoch>& first = run.epochs();
    for (size_t i = 0; i < first.size(); ++i)
        if (figures.dated && first[i].time_ms >= 0 && first[i].fix != Fix_Class::none && first[i].has_position())
            first_at.emplace(first[i].time_ms, i);
    std::vector<std::pair<double, double>> apart;
    for (const Epoch& e : other.epochs()) {
        if (e.time_ms < 0 || e.fix == Fix_Class::none || !e.has_position() || !other_figures.dated)
            continue;
        auto it = first_at.find(e.time_ms);
        if (it == first_at.end())
            continue;
        const Epoch& mine = first[it->second];
        apart.emplace_back(static_cast<double>(figures.timeline.at_ms[it->second] - figures.start_ms) / 1000.0,
                           great_circle_m(mine.latitude, mine.longitude, e.latitude, e.longitude));
    }
    std::sort(apart.begin(), apart.end());
    Json apart_t = Json::array(), apart_m = Json::array();
    size_t apart_stride = stride_for(apart.size(), DRAWN_POINTS);
    for (size_t k = 0; k < apart.size(); k += apart_stride) {
        apart_t.push_back(rounded(apart[k].first, 0.001));
        apart_m.push_back(rounded(apart[k].second, POSITION_STEP_M));
    }
    c["apart"] = {{"matched", apart.size()}, {"t", apart_t}, {"m", apart_m}};
    c["signals"] = signals(other);
    data["compare"] = c;
}

std::string markup_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// The page's own markup with its parts put in: data is JSON text.
std::string page_markup(const std::string& title, const std::string& data)
{
    // No text of the data may close the script element it sits in.
    std::string safe;
    safe.reserve(data.size());
    for (char c : data) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    // Markers are replaced in the page's own markup, before anything is put
    // in: nothing inserted is searched again.
    std::string page = report_asset(Report_Asset::page);
    std::vector<std::pair<std::string, std::string>> parts = {{"{{TITLE}}", markup_escaped(title)},
                                                              {"{{STYLE}}", report_asset(Report_Asset::style)},
                                                              {"{{CHART_JS}}", report_asset(Report_Asset::chart_js)},
                                                              {"{{SCRIPT}}", report_asset(Report_Asset::script)},
                                                              {"{{DATA}}", safe}};
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t best = std::string::npos;
        const std::pair<std::string, std::string>* which = nullptr;
        for (const auto& part : parts) {
            size_t at = page.find(part.first, from);
            if (at < best) {
                best = at;
                which = &part;
            }
        }
        if (which == nullptr) {
            out.append(page, from, std::string::npos);
            return out;
        }
        out.append(page, from, best - from);
        out += which->second;
        from = best + which->first.size();
    }
}

}  // namespace

std::string page_html(const nlohmann::ordered_json& data)
{
    // The log's own name heads the page; its whole path is the Source row's.
    std::string source = data["summary"]["source"].get<std::string>();
    return page_markup("Receiver report: " + source.substr(source.rfind('/') + 1),
                       data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string live_page_html(const std::vector<std::string>& devices, size_t device, const std::string& events)
{
    nlohmann::ordered_json live = {{"devices", devices}, {"device", device}, {"events", events}};
    nlohmann::ordered_json data = {{"live", live}};
    return page_markup("Receiver now: " + (device < devices.size() ? devices[device] : std::string("none")),
                       data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string summary_text(const Figures& f, const Driver_Counts& counts)
{
    char text[512];
    std::string out;
    std::snprintf(text, sizeof text, "%zu epochs, %llu with a fix", f.epochs, static_cast<unsigned long long>(f.fixes));
    out += text;
    if (!std::isnan(f.rate_hz)) {
        std::snprintf(text, sizeof text, ", %.3g Hz over %.0f s", f.rate_hz, f.duration_s);
        out += text;
    }
    if (!std::isnan(f.ttff_s)) {
        std::snprintf(text, sizeof text, ", first fix after %.1f s", f.ttff_s);
        out += text;
    } else {
        out += ", no fix";
    }
    if (f.standing) {
        const Scatter& s = f.scatter_by_class[static_cast<size_t>(f.standing_class)];
        std::snprintf(text, sizeof text, "; standing (%s): CEP50 %.3f m, CEP95 %.3f m, 2DRMS %.3f m",
                      fix_class_name(static_cast<Fix_Class>(f.standing_class)), s.cep50, s.cep95, s.drms2);
        out += text;
    }
    if (!f.timeline.gaps.empty()) {
        std::snprintf(text, sizeof text, "; %zu gap%s in the data", f.timeline.gaps.size(),
                      f.timeline.gaps.size() == 1 ? "" : "s");
        out += text;
    }
    uint64_t refused = counts.sentences.refused_checksum + counts.sentences.refused_frame + counts.sentences.refused_fields;
    if (refused > 0) {
        std::snprintf(text, sizeof text, "; %llu lines refused", static_cast<unsigned long long>(refused));
        out += text;
    }
    return out;
}

}  // namespace report
