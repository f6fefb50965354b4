#include "gpsd_objects.h"

#include "timing/time_sample.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace gpsd {

namespace {

constexpr double UNITS_PER_DEGREE = GPS_FIX_POSITION_UNITS_PER_DEGREE;

// An object's members appended in order, each name known to be new: no
// search through the names before (operator[] walks them all) and, with the
// count reserved, one allocation.
class Members {
public:
    Members(Json& object, size_t expected) : object_(object)
    {
        object_ = Json::object();
        list().reserve(expected);
    }
    template <class Value>
    void add(const char* name, Value&& value)
    {
        list().emplace_back(name, std::forward<Value>(value));
    }

private:
    std::vector<std::pair<const std::string, Json>>& list() { return object_.get_ref<Json::object_t&>(); }
    Json& object_;
};

// Rounded where the record's own resolution ends, so that a value prints as
// the record holds it and not as a long binary fraction.
double rounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

}  // namespace

const char* antenna_name(int32_t status)
{
    static const char* names[] = {"none", "unknown", "OK", "short", "open"};
    return status >= 0 && status <= 4 ? names[status] : "?";
}

bool record_utc_seconds(const GPS_Fix_Record& fix, int zone_minutes, long long* seconds)
{
    if (fix.year <= 0 || fix.month < 1 || fix.month > 12 || fix.day < 1 || fix.day > 31)
        return false;
    tm local{};
    local.tm_year = fix.year - 1900;
    local.tm_mon = fix.month - 1;
    local.tm_mday = fix.day;
    local.tm_hour = fix.hour;
    local.tm_min = fix.minute;
    local.tm_sec = fix.second;
    *seconds = static_cast<long long>(timegm(&local)) - zone_minutes * 60LL;
    return true;
}

int mode_of(const GPS_Fix_Record& fix)
{
    if (fix.fix_quality <= 0)
        return 1;
    return fix.fix_type == '3' ? 3 : fix.fix_type == '2' ? 2 : 1;
}

bool gnss_of(int prn, int* gnssid, int* svid)
{
    struct Range {
        int first, last, gnssid, first_svid;
    };
    static const Range ranges[] = {
        {1, 32, 0, 1},      // GPS
        {33, 64, 1, 120},   // SBAS, by its PRN 120-151
        {65, 96, 6, 1},     // GLONASS
        {101, 136, 2, 1},   // Galileo
        {141, 203, 3, 1},   // BeiDou
        {204, 213, 5, 1},   // QZSS
        {214, 227, 7, 1},   // NavIC
    };
    for (const Range& r : ranges) {
        if (prn >= r.first && prn <= r.last) {
            *gnssid = r.gnssid;
            *svid = prn - r.first + r.first_svid;
            return true;
        }
    }
    return false;
}

std::string iso_time(long long unix_seconds, int milliseconds)
{
    time_t t = static_cast<time_t>(unix_seconds);
    tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
    return text;
}

std::string iso_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return iso_time(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
}

Json tpv(const GPS_Fix_Record& fix, const std::string& device, int zone_minutes)
{
    Json j;
    j["class"] = "TPV";
    j["device"] = device;
    const int mode = mode_of(fix);
    j["mode"] = mode;
    if (fix.fix_quality == 2)
        j["status"] = 2;  // differential
    long long seconds;
    if (record_utc_seconds(fix, zone_minutes, &seconds))
        j["time"] = iso_time(seconds);
    if (mode >= 2) {
        j["lat"] = rounded(fix.latitude / UNITS_PER_DEGREE, 1e9);
        j["lon"] = rounded(fix.longitude / UNITS_PER_DEGREE, 1e9);
        if (mode == 3) {
            j["altMSL"] = static_cast<double>(fix.altitude);
            j["alt"] = static_cast<double>(fix.altitude);
        }
        const double speed = fix.speed / GPS_FIX_SPEED_UNITS_PER_KMH / 3.6;  // m/s
        j["speed"] = rounded(speed, 1e3);
        // The record holds north for a course the receiver left empty, which
        // receivers do when barely moving: below 1 km/h exact north is no course.
        if (fix.speed >= 10 || (fix.speed > 0 && fix.course != GPS_FIX_COURSE_NORTH)) {
            double track = std::fmod((GPS_FIX_COURSE_NORTH - fix.course) * 360.0 / GPS_FIX_COURSE_UNITS_PER_TURN + 720.0, 360.0);
            j["track"] = rounded(track, 1e2);
        }
    }
    return j;
}

Json sky(const GSV_Record& view, const GPS_Fix_Record* last_fix, const std::string& device)
{
    Json j;
    j["class"] = "SKY";
    j["device"] = device;
    // DOPs below 1 are 0 in the record: left out rather than reported as perfect.
    if (last_fix != nullptr && mode_of(*last_fix) >= 2) {
        if (last_fix->vdop > 0)
            j["vdop"] = static_cast<double>(last_fix->vdop);
        if (last_fix->hdop > 0)
            j["hdop"] = static_cast<double>(last_fix->hdop);
        if (last_fix->pdop > 0)
            j["pdop"] = static_cast<double>(last_fix->pdop);
    }
    const int count = view.satellite_count < 0 ? 0 : (view.satellite_count > 12 ? 12 : view.satellite_count);
    j["nSat"] = count;
    j["uSat"] = view.used_count;
    Json satellites = Json::array();
    for (int i = 0; i < count; ++i) {
        const GSV_Satellite& s = view.satellites[i];
        Json one;
        one["PRN"] = s.prn;
        one["el"] = static_cast<double>(s.elevation);
        one["az"] = static_cast<double>(s.azimuth);
        one["ss"] = static_cast<double>(s.snr);
        one["used"] = s.sat_status == 3;
        int gnssid = 0, svid = 0;
        if (gnss_of(s.prn, &gnssid, &svid)) {
            one["gnssid"] = gnssid;
            one["svid"] = svid;
        }
        satellites.push_back(std::move(one));
    }
    j["satellites"] = std::move(satellites);
    return j;
}

std::string iso_time_ms(int64_t unix_ms, uint32_t known)
{
    if (!(known & GPS_FULL_FIX_HAS_DATE))
        return std::string();
    long long seconds = unix_ms >= 0 ? unix_ms / 1000 : -((-unix_ms + 999) / 1000);
    return iso_time(seconds, static_cast<int>(unix_ms - seconds * 1000));
}

double horizontal_error(const GPS_Full_Fix& f)
{
    if (f.error_source != GPS_ERROR_DOP && f.error_source != GPS_ERROR_NONE && (f.known & GPS_FULL_FIX_HAS_ERROR_XY))
        return std::hypot(static_cast<double>(f.error_longitude), static_cast<double>(f.error_latitude));
    if (f.known & GPS_FULL_FIX_HAS_HDOP) {
        bool differential = f.status == GPS_STATUS_DGPS || f.status == GPS_STATUS_RTK_FIXED ||
                            f.status == GPS_STATUS_RTK_FLOAT;
        return f.hdop * (differential ? GPS_UERE_HORIZONTAL_DGPS : GPS_UERE_HORIZONTAL);
    }
    return -1;
}

Json tpv(const GPS_Full_Fix& f, const std::string& device)
{
    Json j;
    Members m(j, 24);
    m.add("class", "TPV");
    m.add("device", device);
    const int mode = f.mode >= GPS_MODE_NO_FIX && f.mode <= GPS_MODE_3D ? f.mode : static_cast<int>(GPS_MODE_NO_FIX);
    m.add("mode", mode);
    if (mode >= 2 && f.status != GPS_STATUS_GPS)
        m.add("status", f.status);
    std::string time = iso_time_ms(f.time_ms, f.known);
    if (!time.empty())
        m.add("time", std::move(time));
    if (mode >= 2 && (f.known & GPS_FULL_FIX_HAS_POSITION)) {
        m.add("lat", rounded(f.latitude, 1e9));
        m.add("lon", rounded(f.longitude, 1e9));
    }
    if (mode == 3 && (f.known & GPS_FULL_FIX_HAS_ALTITUDE)) {
        if (f.known & GPS_FULL_FIX_HAS_GEOID)
            m.add("altHAE", rounded(f.altitude_msl + f.geoid_separation, 1e4));
        m.add("altMSL", rounded(f.altitude_msl, 1e4));
        m.add("alt", rounded(f.altitude_msl, 1e4));
    }
    if (mode >= 2) {
        if (f.known & GPS_FULL_FIX_HAS_ERROR_XY) {
            m.add("epx", rounded(f.error_longitude, 1e3));
            m.add("epy", rounded(f.error_latitude, 1e3));
        }
        if (f.known & GPS_FULL_FIX_HAS_ERROR_ALT)
            m.add("epv", rounded(f.error_altitude, 1e3));
        if (f.known & GPS_FULL_FIX_HAS_COURSE)
            m.add("track", rounded(f.course, 1e4));
        if (f.known & GPS_FULL_FIX_HAS_MAGVAR)
            m.add("magvar", rounded(f.magnetic_variation, 1e1));
        if (f.known & GPS_FULL_FIX_HAS_SPEED)
            m.add("speed", rounded(f.speed, 1e3));
        if (f.known & GPS_FULL_FIX_HAS_CLIMB)
            m.add("climb", rounded(f.climb, 1e3));
        if (f.known & GPS_FULL_FIX_HAS_GEOID)
            m.add("geoidSep", rounded(f.geoid_separation, 1e3));
        double eph = horizontal_error(f);
        if (eph >= 0)
            m.add("eph", rounded(eph, 1e3));
        // The differential correction the fix used, as gpsd reports it.
        if (f.size >= sizeof f && (f.known & GPS_FULL_FIX_HAS_DGPS_AGE))
            m.add("dgpsAge", rounded(f.dgps_age, 1e1));
        if (f.size >= sizeof f && (f.known & GPS_FULL_FIX_HAS_DGPS_STATION))
            m.add("dgpsSta", f.dgps_station);
    }
    return j;
}

int gpsd_prn(const GPS_Sky_Satellite& s)
{
    switch (s.system) {
    case GNSS_SYSTEM_GPS: return s.number;
    case GNSS_SYSTEM_SBAS: return s.number - 87;
    case GNSS_SYSTEM_GLONASS: return s.number + 64;
    case GNSS_SYSTEM_QZSS: return s.number + 192;
    case GNSS_SYSTEM_GALILEO: return s.number + 300;
    case GNSS_SYSTEM_BEIDOU: return s.number + 400;
    case GNSS_SYSTEM_NAVIC: return s.number + 800;
    default: return s.number;
    }
}

Json sky(const GPS_Sky& sky, const GPS_Full_Fix* fix, const std::string& device)
{
    Json j;
    Members m(j, 14);
    m.add("class", "SKY");
    m.add("device", device);
    std::string time = iso_time_ms(sky.time_ms, sky.known);
    if (!time.empty())
        m.add("time", std::move(time));
    if (fix != nullptr) {
        struct Dop {
            const char* name;
            uint32_t bit;
            float value;
        } dops[] = {{"xdop", GPS_FULL_FIX_HAS_XDOP, fix->xdop}, {"ydop", GPS_FULL_FIX_HAS_YDOP, fix->ydop},
                    {"vdop", GPS_FULL_FIX_HAS_VDOP, fix->vdop}, {"tdop", GPS_FULL_FIX_HAS_TDOP, fix->tdop},
                    {"hdop", GPS_FULL_FIX_HAS_HDOP, fix->hdop}, {"gdop", GPS_FULL_FIX_HAS_GDOP, fix->gdop},
                    {"pdop", GPS_FULL_FIX_HAS_PDOP, fix->pdop}};
        for (const Dop& d : dops)
            if (fix->known & d.bit)
                m.add(d.name, rounded(d.value, 1e2));
    }
    const int count = sky.count > GPS_SKY_CAPACITY ? GPS_SKY_CAPACITY : sky.count;
    m.add("nSat", count);
    m.add("uSat", sky.used);
    Json satellites = Json::array();
    satellites.get_ref<Json::array_t&>().reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const GPS_Sky_Satellite& s = sky.satellites[i];
        Json one;
        Members sat(one, 10);
        sat.add("PRN", gpsd_prn(s));
        if (s.flags & GPS_SKY_SATELLITE_HAS_ELEVATION)
            sat.add("el", static_cast<double>(s.elevation));
        if (s.flags & GPS_SKY_SATELLITE_HAS_AZIMUTH)
            sat.add("az", static_cast<double>(s.azimuth));
        sat.add("ss", static_cast<double>(s.snr));
        sat.add("used", (s.flags & GPS_SKY_SATELLITE_USED) != 0);
        sat.add("gnssid", s.system);
        sat.add("svid", s.number);
        if (s.signal != 0)
            sat.add("sigid", s.signal);
        // What the receiver says itself (UBX NAV-SAT), as gpsd names it.
        if (s.health != 0)
            sat.add("health", s.health);
        if (s.flags & GPS_SKY_SATELLITE_HAS_QUALITY)
            sat.add("qual", (s.flags & GPS_SKY_SATELLITE_QUALITY_MASK) >> 4);
        satellites.push_back(std::move(one));
    }
    m.add("satellites", std::move(satellites));
    return j;
}

Json gst(const GPS_Full_Fix& f, const std::string& device)
{
    // The receiver's GST; beside NAV-PVT's estimates, only its ellipse is GST's.
    bool deviations = f.error_source == GPS_ERROR_GST;
    if (!deviations && !(f.known & GPS_FULL_FIX_HAS_ERROR_ELLIPSE))
        return Json();
    Json j;
    Members m(j, 10);
    m.add("class", "GST");
    m.add("device", device);
    std::string time = iso_time_ms(f.time_ms, f.known);
    if (!time.empty())
        m.add("time", std::move(time));
    if (f.known & GPS_FULL_FIX_HAS_ERROR_ELLIPSE) {
        m.add("rms", rounded(f.error_rms, 1e3));
        m.add("major", rounded(f.error_major, 1e3));
        m.add("minor", rounded(f.error_minor, 1e3));
        m.add("orient", rounded(f.error_orientation, 1e3));
    }
    if (!deviations)
        return j;
    m.add("lat", rounded(f.error_latitude, 1e3));
    m.add("lon", rounded(f.error_longitude, 1e3));
    if (f.known & GPS_FULL_FIX_HAS_ERROR_ALT)
        m.add("alt", rounded(f.error_altitude, 1e3));
    return j;
}

Json version()
{
    return Json{{"class", "VERSION"},
                {"release", NQX_VDD_VERSION},
                {"rev", "nqx-vdd " NQX_VDD_VERSION},
                {"proto_major", 3},
                {"proto_minor", 14}};
}

Json device(const Device& d)
{
    // A device gone, as gpsd tells its watchers.
    if (!d.present)
        return Json{{"class", "DEVICE"}, {"path", d.path}, {"activated", 0}};
    Json j;
    j["class"] = "DEVICE";
    j["path"] = d.path;
    j["driver"] = "NMEA0183";
    j["activated"] = d.activated;
    j["flags"] = 1;  // GPS data seen
    j["native"] = 0;
    if (d.bps > 0) {
        j["bps"] = d.bps;
        j["parity"] = "N";
        j["stopbits"] = 1;
    }
    if (d.cycle > 0)
        j["cycle"] = rounded(d.cycle, 1e3);
    return j;
}

Json devices(const std::vector<Device>& there)
{
    Json list = Json::array();
    for (const Device& d : there)
        list.push_back(device(d));
    return Json{{"class", "DEVICES"}, {"devices", std::move(list)}};
}

Json watch(const Watch& w)
{
    Json j{{"class", "WATCH"}, {"enable", w.enable}, {"json", w.json},  {"nmea", w.nmea},
           {"raw", w.raw},     {"scaled", false},    {"timing", false}, {"split24", false},
           {"pps", w.pps}};
    // Only to the client that asked: gpsd's own clients refuse what they do not know.
    if (w.integrity)
        j["integrity"] = true;
    return j;
}

namespace {

Json time_pair(const char* kind, const std::string& device, int64_t real_ns, int64_t clock_ns, int precision,
               const std::string& shm)
{
    time_sample::Split real = time_sample::split(real_ns), clock = time_sample::split(clock_ns);
    Json j{{"class", kind},
           {"device", device},
           {"real_sec", real.seconds},
           {"real_nsec", real.nanoseconds},
           {"clock_sec", clock.seconds},
           {"clock_nsec", clock.nanoseconds},
           {"precision", precision}};
    if (!shm.empty())
        j["shm"] = shm;
    return j;
}

}  // namespace

Json toff(const GPS_Time_Sample& s, const std::string& device, const std::string& shm)
{
    // What the segment it names holds: the arrival less the delay applied.
    bool delayed = (s.flags & (GPS_TIME_SAMPLE_DELAY_SET | GPS_TIME_SAMPLE_DELAY_LEARNED)) != 0;
    return time_pair("TOFF", device, s.utc_ns, s.arrival_realtime_ns - s.delay_ns,
                     delayed ? time_sample::PRECISION_NMEA_DELAYED : time_sample::PRECISION_NMEA, shm);
}

Json pps(const GPS_Time_Sample& s, const std::string& device, const std::string& shm)
{
    return time_pair("PPS", device, s.utc_ns, s.pps_realtime_ns, time_sample::PRECISION_PPS, shm);
}

Json poll(const std::string& now, int active, const std::vector<const Json*>& tpv, const std::vector<const Json*>& gst,
          const std::vector<const Json*>& sky)
{
    auto all = [](const std::vector<const Json*>& of) {
        Json list = Json::array();
        for (const Json* j : of)
            list.push_back(*j);
        return list;
    };
    return Json{{"class", "POLL"}, {"time", now}, {"active", active}, {"tpv", all(tpv)}, {"gst", all(gst)}, {"sky", all(sky)}};
}

std::string line(const Json& j, const char* end)
{
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += end;
    return text;
}

Json error(const std::string& message)
{
    return Json{{"class", "ERROR"}, {"message", message}};
}

namespace {

struct Sign_Name {
    uint32_t sign;
    const char* name;
    const char* what;  // for people
};
constexpr Sign_Name SIGN_NAMES[] = {
    {GPS_INTEGRITY_RECEIVER_JAMMING, "receiver_jamming", "the receiver reports jamming"},
    {GPS_INTEGRITY_RECEIVER_SPOOFING, "receiver_spoofing", "the receiver reports spoofing"},
    {GPS_INTEGRITY_RECEIVER_INTERFERENCE, "interference", "the receiver's jamming indicator is high"},
    {GPS_INTEGRITY_RECEIVER_ANTENNA, "antenna", "the antenna is short or open"},
    {GPS_INTEGRITY_RULE_CN0_FALL, "cn0_fall", "C/N0 fell across the sky"},
    {GPS_INTEGRITY_RULE_CN0_UNIFORM, "cn0_uniform", "C/N0 alike or risen across the sky"},
    {GPS_INTEGRITY_RULE_POSITION, "position", "the position moved more than speed and errors allow"},
    {GPS_INTEGRITY_RULE_TIME, "time", "the time jumped"},
    {GPS_INTEGRITY_RULE_MOTION, "motion", "speed, climb, acceleration or altitude beyond the platform"},
    {GPS_INTEGRITY_RULE_SATELLITES_LOST, "satellites_lost", "used satellites lost while the signals stay strong"},
};

Json sign_list(uint32_t signs)
{
    Json list = Json::array();
    for (const Sign_Name& n : SIGN_NAMES)
        if (signs & n.sign)
            list.push_back(n.name);
    return list;
}

// gpsd's antenna numbers (its ant_stat): 0 unknown, 1 OK, 2 open, 3 short.
int gpsd_antenna(int32_t status)
{
    switch (status) {
    case ANTENNA_STATUS_OK:
        return 1;
    case ANTENNA_STATUS_OPEN:
        return 2;
    case ANTENNA_STATUS_SHORT:
        return 3;
    default:
        return 0;
    }
}

}  // namespace

const char* integrity_level_name(uint8_t level)
{
    static const char* names[] = {"ok", "degraded", "jammed", "spoofed"};
    return level < 4 ? names[level] : "?";
}

std::string integrity_signs_text(uint32_t signs)
{
    std::string text;
    for (const Sign_Name& n : SIGN_NAMES)
        if (signs & n.sign) {
            text += text.empty() ? "" : "; ";
            text += n.what;
            text += (n.sign & GPS_INTEGRITY_RULE_SIGNS) ? " (rule)" : " (receiver)";
        }
    return text;
}

Json integrity(const GPS_Integrity& s, const std::string& device)
{
    static const char* jamming[] = {"unknown", "none", "warning", "critical"};
    static const char* spoofing[] = {"unknown", "none", "indicated", "confirmed"};
    Json j{{"class", "INTEGRITY"}, {"device", device}};
    std::string time = iso_time_ms(s.time_ms, (s.known & GPS_INTEGRITY_HAS_DATE) ? GPS_FULL_FIX_HAS_DATE : 0);
    if (!time.empty())
        j["time"] = time;
    j["level"] = integrity_level_name(s.level);
    j["epochs"] = s.level_epochs;
    j["signs"] = sign_list(s.signs);
    j["held"] = sign_list(s.level_signs);
    j["jamming"] = jamming[s.jamming_state & 3];
    j["spoofing"] = spoofing[s.spoofing_state & 3];
    if (s.known & GPS_INTEGRITY_HAS_RF) {
        j["jam"] = s.jam_indicator;
        j["agc"] = s.agc;
        j["noise"] = s.noise_per_ms;
    }
    j["ant"] = gpsd_antenna(s.antenna_status);
    j["heard"] = s.satellites_heard;
    if (s.known & GPS_INTEGRITY_HAS_CN0) {
        j["cn0"] = std::round(s.cn0_mean * 10) / 10;
        j["cn0_spread"] = std::round(s.cn0_spread * 10) / 10;
    }
    if (s.known & GPS_INTEGRITY_HAS_BASELINE)
        j["cn0_fall"] = std::round(s.cn0_fall * 10) / 10;
    if (s.known & GPS_INTEGRITY_HAS_POSITION)
        j["position_excess"] = std::round(s.position_excess_m * 10) / 10;
    return j;
}

void add_integrity(Json& tpv, const GPS_Integrity& s)
{
    if (s.known & GPS_INTEGRITY_HAS_RF)
        tpv["jam"] = s.jam_indicator;
    if (s.antenna_status != ANTENNA_STATUS_NONE)
        tpv["ant"] = gpsd_antenna(s.antenna_status);
}

Json antenna(int32_t status)
{
    return Json{{"class", "ANTENNA"}, {"status", antenna_name(status)}};
}

Json firmware(const std::string& version)
{
    return Json{{"class", "FIRMWARE"}, {"version", version}};
}

Json sensor(const Sensor_Record& r)
{
    return Json{{"class", "SENSOR"},    {"value_1", r.value_1}, {"value_2", r.value_2},
                {"value_3", r.value_3}, {"value_4", r.value_4}, {"value_5", r.value_5}};
}

}  // namespace gpsd
