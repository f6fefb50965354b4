#include "run_log.h"

#include "timing/time_sample.h"

#include "gpsd_objects.h"

#include <time.h>


namespace report {

namespace {

// The driver's tick: milliseconds of the coarse monotonic clock, 32 bits.
int64_t monotonic_tick()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

const char* fix_class_name(Fix_Class c)
{
    switch (c) {
    case Fix_Class::none: return "no fix";
    case Fix_Class::fix_2d: return "2D";
    case Fix_Class::fix_3d: return "3D";
    case Fix_Class::dgps: return "DGPS";
    case Fix_Class::rtk_float: return "RTK float";
    case Fix_Class::rtk_fixed: return "RTK fixed";
    case Fix_Class::other: return "other";
    }
    return "other";
}

Fix_Class classify(int mode, int status)
{
    if (mode < GPS_MODE_2D || status == GPS_STATUS_NO_FIX)
        return Fix_Class::none;
    switch (status) {
    case GPS_STATUS_GPS: return mode == GPS_MODE_3D ? Fix_Class::fix_3d : Fix_Class::fix_2d;
    case GPS_STATUS_DGPS: return Fix_Class::dgps;
    case GPS_STATUS_RTK_FLOAT: return Fix_Class::rtk_float;
    case GPS_STATUS_RTK_FIXED: return Fix_Class::rtk_fixed;
    default: return Fix_Class::other;  // dead reckoning, manual, simulated, precise
    }
}

const char* system_name(int system)
{
    switch (system) {
    case GNSS_SYSTEM_GPS: return "GPS";
    case GNSS_SYSTEM_SBAS: return "SBAS";
    case GNSS_SYSTEM_GALILEO: return "Galileo";
    case GNSS_SYSTEM_BEIDOU: return "BeiDou";
    case GNSS_SYSTEM_QZSS: return "QZSS";
    case GNSS_SYSTEM_GLONASS: return "GLONASS";
    case GNSS_SYSTEM_NAVIC: return "NavIC";
    default: return "other";
    }
}

namespace {

struct Band {
    int system;
    int signal;
    int group;
    const char* name;
};
// NMEA 4.11's signal IDs of each system, by band: 0 L1, E1, B1 and G1; 1 L2
// and G2; 2 L5, E5a and B2a; 3 E5b, B2I and B2b; 4 E6, B3 and L6.
constexpr Band BANDS[] = {
    {GNSS_SYSTEM_GPS, 1, 0, "L1 C/A"},  {GNSS_SYSTEM_GPS, 2, 0, "L1 P(Y)"},  {GNSS_SYSTEM_GPS, 3, 0, "L1 M"},
    {GNSS_SYSTEM_GPS, 4, 1, "L2 P(Y)"}, {GNSS_SYSTEM_GPS, 5, 1, "L2C-M"},    {GNSS_SYSTEM_GPS, 6, 1, "L2C-L"},
    {GNSS_SYSTEM_GPS, 7, 2, "L5-I"},    {GNSS_SYSTEM_GPS, 8, 2, "L5-Q"},     {GNSS_SYSTEM_GPS, 9, 0, "L1C-D"},
    {GNSS_SYSTEM_GPS, 10, 0, "L1C-P"},  {GNSS_SYSTEM_SBAS, 1, 0, "L1 C/A"},  {GNSS_SYSTEM_SBAS, 2, 2, "L5"},
    {GNSS_SYSTEM_GLONASS, 1, 0, "G1 C/A"}, {GNSS_SYSTEM_GLONASS, 2, 0, "G1 P"}, {GNSS_SYSTEM_GLONASS, 3, 1, "G2 C/A"},
    {GNSS_SYSTEM_GLONASS, 4, 1, "G2 P"},   {GNSS_SYSTEM_GALILEO, 1, 2, "E5a"},  {GNSS_SYSTEM_GALILEO, 2, 3, "E5b"},
    {GNSS_SYSTEM_GALILEO, 3, 3, "E5 AltBOC"}, {GNSS_SYSTEM_GALILEO, 4, 4, "E6-A"}, {GNSS_SYSTEM_GALILEO, 5, 4, "E6-BC"},
    {GNSS_SYSTEM_GALILEO, 6, 0, "E1-A"},   {GNSS_SYSTEM_GALILEO, 7, 0, "E1-BC"}, {GNSS_SYSTEM_BEIDOU, 1, 0, "B1I"},
    {GNSS_SYSTEM_BEIDOU, 2, 0, "B1Q"},     {GNSS_SYSTEM_BEIDOU, 3, 0, "B1C"},   {GNSS_SYSTEM_BEIDOU, 4, 0, "B1A"},
    {GNSS_SYSTEM_BEIDOU, 5, 2, "B2a"},     {GNSS_SYSTEM_BEIDOU, 6, 3, "B2b"},   {GNSS_SYSTEM_BEIDOU, 7, 3, "B2a+b"},
    {GNSS_SYSTEM_BEIDOU, 8, 4, "B3I"},     {GNSS_SYSTEM_BEIDOU, 9, 4, "B3Q"},   {GNSS_SYSTEM_BEIDOU, 10, 4, "B3A"},
    {GNSS_SYSTEM_BEIDOU, 11, 3, "B2I"},    {GNSS_SYSTEM_BEIDOU, 12, 3, "B2Q"},  {GNSS_SYSTEM_QZSS, 1, 0, "L1 C/A"},
    {GNSS_SYSTEM_QZSS, 2, 0, "L1C-D"},     {GNSS_SYSTEM_QZSS, 3, 0, "L1C-P"},   {GNSS_SYSTEM_QZSS, 5, 1, "L2C-M"},
    {GNSS_SYSTEM_QZSS, 6, 1, "L2C-L"},     {GNSS_SYSTEM_QZSS, 7, 2, "L5-I"},    {GNSS_SYSTEM_QZSS, 8, 2, "L5-Q"},
    {GNSS_SYSTEM_QZSS, 9, 4, "L6D"},       {GNSS_SYSTEM_QZSS, 10, 4, "L6E"},    {GNSS_SYSTEM_NAVIC, 1, 2, "L5 SPS"},
};

const Band* band_of(int system, int signal)
{
    for (const Band& b : BANDS)
        if (b.system == system && b.signal == signal)
            return &b;
    return nullptr;
}

}  // namespace

const char* band_group_name(int group)
{
    static const char* const names[BAND_GROUPS] = {"L1 · E1 · B1 · G1", "L2 · G2", "L5 · E5a · B2a",
                                                   "E5b · B2I · B2b", "E6 · B3 · L6"};
    return group >= 0 && group < BAND_GROUPS ? names[group] : "";
}

int band_group(int system, int signal)
{
    const Band* b = band_of(system, signal);
    return b != nullptr ? b->group : -1;
}

const char* band_name(int system, int signal)
{
    const Band* b = band_of(system, signal);
    return b != nullptr ? b->name : "";
}

Satellite& Run_Log::add_satellite(int system, int number, int elevation, int azimuth, int snr, bool used, bool has_place)
{
    Satellite& s = satellites_[system * 1000 + number];
    s.system = system;
    s.number = number;
    s.ever_used = s.ever_used || used;
    uint8_t heard = static_cast<uint8_t>(snr > 0 && snr < NO_SIGNAL ? snr : 0);
    if (has_place && elevation >= 0 && elevation <= 90) {
        Sky_Point p{static_cast<int16_t>(azimuth % 360), static_cast<int8_t>(elevation), used, heard};
        if (s.path.empty() || s.path.back().azimuth != p.azimuth || s.path.back().elevation != p.elevation ||
            s.path.back().used != p.used)
            s.path.push_back(p);
    }
    // Its signal over the run: a point where it changed, came or went.
    uint32_t now = static_cast<uint32_t>(epochs_.size());
    if (!s.signal.empty() && s.last_sky + 1 < skies_ && s.signal.back().snr != NO_SIGNAL)
        s.signal.push_back({s.last_epoch + 1, NO_SIGNAL});
    if (s.signal.empty() || s.signal.back().snr != heard)
        s.signal.push_back({now, heard});
    s.last_epoch = now;
    s.last_sky = skies_;
    if (snr > 0) {
        s.snr_sum += snr;
        ++s.snr_count;
        if (has_place && elevation >= 0 && elevation <= 90 && snr < SNR_BINS)
            ++snr_by_elevation_[static_cast<size_t>(elevation) * SNR_BINS + static_cast<size_t>(snr)];
    }
    return s;
}

void Run_Log::integrity(const GPS_Integrity& state)
{
    integrity_ = state;
    integrity_given_ = true;
}

void Run_Log::epoch(const GPS_Full_Fix& f, const GPS_Sky* sky)
{
    Epoch e;
    if (integrity_given_ && integrity_.time_ms == f.time_ms) {
        const GPS_Integrity& i = integrity_;
        e.integrity = static_cast<int8_t>(i.level);
        e.integrity_signs = i.level_signs;
        if (i.known & GPS_INTEGRITY_HAS_RF) {
            e.jam_indicator = i.jam_indicator;
            e.agc = i.agc;
        }
        if (i.known & GPS_INTEGRITY_HAS_CN0) {
            e.cn0_mean = i.cn0_mean;
            e.cn0_spread = i.cn0_spread;
        }
    }
    integrity_given_ = false;
    if (f.known & GPS_FULL_FIX_HAS_TIME)
        e.time_ms = f.time_ms;
    if ((f.known & GPS_FULL_FIX_HAS_DATE) && !dated_)
        date_earlier_epochs(f.time_ms);
    e.fix = classify(f.mode, f.status);
    if (e.fix != Fix_Class::none && first_fix_tick_.load() < 0)
        first_fix_tick_.store(monotonic_tick());
    if (f.known & GPS_FULL_FIX_HAS_POSITION) {
        e.latitude = f.latitude;
        e.longitude = f.longitude;
    }
    if (f.known & GPS_FULL_FIX_HAS_ALTITUDE)
        e.altitude = f.altitude_msl;
    if (f.known & GPS_FULL_FIX_HAS_SPEED)
        e.speed = f.speed;
    if (f.known & GPS_FULL_FIX_HAS_HDOP)
        e.hdop = f.hdop;
    if (f.known & GPS_FULL_FIX_HAS_PDOP)
        e.pdop = f.pdop;
    if (f.size >= sizeof f && (f.known & GPS_FULL_FIX_HAS_DGPS_AGE))
        e.correction_age = f.dgps_age;
    if (f.known & GPS_FULL_FIX_HAS_ERROR_XY) {
        e.error_horizontal = std::hypot(static_cast<double>(f.error_longitude), static_cast<double>(f.error_latitude));
        e.error_source = f.error_source;
    }
    if (f.known & GPS_FULL_FIX_HAS_ERROR_ALT)
        e.error_vertical = f.error_altitude;
    e.used = f.satellites_used;
    e.seen = f.satellites_seen;
    if (sky != nullptr && sky->count > 0) {
        ++skies_;
        sky_before_.swap(last_sky_);
        last_sky_.clear();
        for (int i = 0; i < sky->count && i < GPS_SKY_CAPACITY; ++i) {
            const GPS_Sky_Satellite& s = sky->satellites[i];
            int system = s.system < SYSTEMS ? s.system : 0;
            bool used = (s.flags & GPS_SKY_SATELLITE_USED) != 0;
            bool placed = (s.flags & GPS_SKY_SATELLITE_HAS_ELEVATION) && (s.flags & GPS_SKY_SATELLITE_HAS_AZIMUTH);
            int snr = (s.flags & GPS_SKY_SATELLITE_HAS_SNR) ? s.snr : 0;
            ++e.seen_by_system[static_cast<size_t>(system)];
            if (used)
                ++e.used_by_system[static_cast<size_t>(system)];
            Satellite& kept = add_satellite(system, s.number, s.elevation, s.azimuth, snr, used, placed);
            // Each of its signals' C/N0 (version 2 of the sky).
            if (sky->version >= 2 && sky->size >= sizeof(GPS_Sky))
                for (const GPS_Sky_Signal& g : sky->signals[i])
                    if (g.snr > 0 && g.id < SIGNAL_IDS) {
                        kept.signal_sum[g.id] += g.snr;
                        ++kept.signal_count[g.id];
                    }
            last_sky_.push_back({system, s.number, snr, used});
        }
    }
    epochs_.push_back(e);
    if (keep_fixes_)
        full_fixes_.push_back(f);
}

void Run_Log::time_sample(const GPS_Time_Sample& s)
{
    if (s.quality != GPS_TIME_GOOD)
        return;
    bool pps = (s.flags & GPS_TIME_SAMPLE_MEASURED_PPS) != 0;
    Annotated_Lock hold(time_lock_);
    time_points_.push_back({s.utc_ns / 1000000, time_sample::after_second_ms(s), pps});
}

void Run_Log::first_line(uint32_t tick)
{
    int64_t none = -1;
    first_line_tick_.compare_exchange_strong(none, tick);
}

double Run_Log::first_fix_after_first_line_s() const
{
    int64_t line = first_line_tick_.load(), fix = first_fix_tick_.load();
    if (line < 0 || fix < 0)
        return UNKNOWN;
    // 32-bit ticks: the difference across a wrap stays right.
    return static_cast<double>(static_cast<uint32_t>(fix - line)) / 1000.0;
}

void Run_Log::date_earlier_epochs(int64_t first_dated_ms)
{
    // Epochs before the receiver gave a date carry their time of day: they
    // lie within the day before the first dated one.
    dated_ = true;
    int64_t time_of_day = first_dated_ms % MS_PER_DAY;
    int64_t day_start = first_dated_ms - time_of_day;
    for (Epoch& earlier : epochs_) {
        if (earlier.time_ms < 0 || earlier.time_ms >= MS_PER_DAY)
            continue;
        earlier.time_ms += earlier.time_ms <= time_of_day ? day_start : day_start - MS_PER_DAY;
    }
}

void Run_Log::fix(const GPS_Fix_Record& r)
{
    pending_ = r;
    have_pending_ = true;
}

void Run_Log::satellites(const GSV_Record& v)
{
    if (!have_pending_)
        return;
    have_pending_ = false;
    const GPS_Fix_Record& r = pending_;
    Epoch e;
    long long seconds;
    if (gpsd::record_utc_seconds(r, zone_minutes_, &seconds))
        e.time_ms = seconds * 1000;
    int mode = gpsd::mode_of(r);
    e.fix = classify(mode, r.fix_quality == 2 ? GPS_STATUS_DGPS : r.fix_quality > 0 ? GPS_STATUS_GPS : 0);
    if (e.fix != Fix_Class::none) {
        e.latitude = r.latitude / GPS_FIX_POSITION_UNITS_PER_DEGREE;
        e.longitude = r.longitude / GPS_FIX_POSITION_UNITS_PER_DEGREE;
        if (mode == GPS_MODE_3D)
            e.altitude = r.altitude;
        e.speed = r.speed / GPS_FIX_SPEED_UNITS_PER_KMH / 3.6;
        e.hdop = r.hdop;
        e.pdop = r.pdop;
    }
    e.used = static_cast<uint16_t>(r.satellites_used > 0 ? r.satellites_used : 0);
    ++skies_;
    sky_before_.swap(last_sky_);
    last_sky_.clear();
    for (int i = 0; i < v.satellite_count && i < 12; ++i) {
        const GSV_Satellite& s = v.satellites[i];
        int gnssid = 0, svid = s.prn;
        if (!gpsd::gnss_of(s.prn, &gnssid, &svid))
            continue;
        bool used = s.sat_status == 3;
        ++e.seen;
        ++e.seen_by_system[static_cast<size_t>(gnssid % SYSTEMS)];
        if (used)
            ++e.used_by_system[static_cast<size_t>(gnssid % SYSTEMS)];
        add_satellite(gnssid, svid, s.elevation, s.azimuth, s.snr, used, s.sat_status >= 1);
        last_sky_.push_back({gnssid, svid, s.snr, used});
    }
    epochs_.push_back(e);
    if (keep_fixes_)
        records_.push_back(r);
}

void Run_Log::firmware(const std::string& version)
{
    Annotated_Lock hold(firmware_lock_);
    firmware_ = version;
}

std::string Run_Log::firmware_version() const
{
    Annotated_Lock hold(firmware_lock_);
    return firmware_;
}

}  // namespace report
