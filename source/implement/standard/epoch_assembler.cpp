#include "epoch_assembler.h"
#include "ubx_navigation.h"

#include "gps_dates.h"

#include "civil_time.h"
#include "nmea_text.h"
#include "record_units.h"

#include <cmath>
#include <cstring>

using nmea_text::leading_number;
using nmea_text::two_digits;

namespace {

// The window two-digit years fall in.
constexpr int FIRST_YEAR = gps_dates::first_year_of_window();

inline bool digits(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// The sentence's name and a sub-kind: which sentence may close an epoch.
inline uint64_t sentence_key(const char* line, Fields spans, uint32_t sub)
{
    uint64_t name = 0;
    std::memcpy(&name, line + spans[0].offset, 5);
    return name << 8 | (sub & 0xFF);
}

inline int32_t gga_quality_of(const char* line, const Field_Span& f)
{
    if (f.length == 0)
        return -1;
    int64_t q = nmea_text::field_integer(line + f.offset, f.length);
    return q < 0 || q > 9 ? 0 : static_cast<int32_t>(q);
}

uint8_t status_of_quality(int32_t quality)
{
    static constexpr uint8_t STATUS[] = {GPS_STATUS_NO_FIX,      GPS_STATUS_GPS,       GPS_STATUS_DGPS,
                                         GPS_STATUS_PRECISE,     GPS_STATUS_RTK_FIXED, GPS_STATUS_RTK_FLOAT,
                                         GPS_STATUS_DEAD_RECKONING, GPS_STATUS_MANUAL, GPS_STATUS_SIMULATED};
    return quality >= 0 && quality <= 8 ? STATUS[quality] : static_cast<uint8_t>(GPS_STATUS_NO_FIX);
}

uint8_t status_of_mode(char mode)
{
    switch (mode) {
    case 'A': return GPS_STATUS_GPS;
    case 'D': return GPS_STATUS_DGPS;
    case 'P': return GPS_STATUS_PRECISE;
    case 'R': return GPS_STATUS_RTK_FIXED;
    case 'F': return GPS_STATUS_RTK_FLOAT;
    case 'E': return GPS_STATUS_DEAD_RECKONING;
    case 'M': return GPS_STATUS_MANUAL;
    case 'S': return GPS_STATUS_SIMULATED;
    default: return GPS_STATUS_NO_FIX;
    }
}

// A mode letter that says there is a fix ('N' and 'V' say there is none).
inline bool mode_fixes(char mode)
{
    return mode != 0 && mode != 'N' && mode != 'V';
}

}  // namespace

int32_t Epoch_Assembler::parse_time_of_day(const char* p, int32_t length)
{
    if (length < 6 || !digits(p, 6))
        return -1;
    int h = two_digits(p), m = two_digits(p + 2), s = two_digits(p + 4);
    if (h > 23 || m > 59 || s > 60)
        return -1;
    int32_t ms = 0;
    if (length > 7 && p[6] == '.') {
        int32_t scale = 100;
        for (int i = 7; i < length && i < 10 && p[i] >= '0' && p[i] <= '9'; ++i, scale /= 10)
            ms += (p[i] - '0') * scale;
    }
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

bool Epoch_Assembler::parse_coordinate(const char* text, int32_t length, char hemisphere, double* out_degrees,
                                       int32_t* units)
{
    *out_degrees = 0;
    *units = 0;
    if (length == 0)
        return false;
    // Degrees are the digits before the last two ahead of the point; the
    // minutes those two and what follows them.
    int32_t whole = 0;
    int32_t degrees = 0;
    if (length > 5 && text[4] == '.' && digits(text, 4)) {
        whole = 4;  // latitude as receivers write it
        degrees = two_digits(text);
    } else if (length > 6 && text[5] == '.' && digits(text, 5)) {
        whole = 5;  // longitude as receivers write it
        degrees = (text[0] - '0') * 100 + two_digits(text + 1);
    } else {
        int32_t value = 0;
        while (whole < length && whole < 6 && text[whole] >= '0' && text[whole] <= '9')
            value = value * 10 + (text[whole++] - '0');
        if ((whole < length && text[whole] != '.') || whole < 2)
            return false;
        degrees = value / 100;
    }
    double minutes = leading_number(text + whole - 2);
    if (degrees > 180 || !(minutes < 60))
        return false;
    bool negative = hemisphere == 'S' || hemisphere == 'W';
    int32_t u = nmea_text::trunc_to_i32((degrees * 3600.0 + minutes * 60.0) *
                                            record_units::POSITION_UNITS_PER_ARC_SECOND + 0.5);
    double d = degrees + minutes / 60.0;
    *units = negative ? -u : u;
    *out_degrees = negative ? -d : d;
    return true;
}

void Epoch_Assembler::reset()
{
    epoch_ = Epoch();
    for (Receiver_Accuracy& a : accuracies_)
        a = Receiver_Accuracy();
    arrival_ = NQX_OS::Time_Stamp();
    closed_time_ = -1;
    closed_ = false;
    closing_.reset();
    date_known_ = false;
    date_days_ = 0;
    date_time_ = 0;
    last_altitude_ = false;
    last_altitude_m_ = 0;
    last_time_ms_ = 0;
    untimed_cycles_ = 0;
    last_mode_ = GPS_MODE_UNKNOWN;
    dops_used_ = Prn_Set();
    dops_generation_ = ~uint64_t{0};
    dops_known_ = false;
}

bool Epoch_Assembler::place_in_epoch(int32_t time)
{
    if (time < 0 || epoch_.time == time)
        return true;  // belongs to the open epoch
    if (epoch_.time < 0) {
        if (closed_ && time == closed_time_)
            return false;  // late for the epoch handed out
        // The cycles without a time are over. Satellites told after the last
        // fix sentence without a time are this epoch's: the cycle without
        // one was cut short, and this epoch takes it in.
        if (epoch_.untimed_key != 0 && !epoch_.satellites_after_untimed)
            end_epoch();
        epoch_.untimed_key = 0;
        epoch_.time = time;
        return true;
    }
    // The time moved before the closing sentence came: the epoch is whole.
    closing_.time_moved();
    end_epoch();
    epoch_.time = time;
    return true;
}

void Epoch_Assembler::untimed_fix_sentence(uint64_t key)
{
    if (epoch_.time >= 0)
        return;  // a timed epoch's: nothing to add
    if (epoch_.untimed_key == key)
        end_epoch();
    if (epoch_.untimed_key == 0)
        epoch_.untimed_key = key;
    epoch_.satellites_after_untimed = false;
    closing_candidate(key);
}

void Epoch_Assembler::closing_candidate(uint64_t key)
{
    epoch_.any = true;
    if (closing_.taken(key) && (epoch_.time >= 0 || epoch_.untimed_key != 0)) {
        end_epoch();
        closed_ = true;
        closing_.closed();
    }
}

void Epoch_Assembler::end_epoch()
{
    bool timed = epoch_.time >= 0;
    if (timed || epoch_.untimed_key != 0)
        publish(epoch_);
    // A cycle without a time leaves what is late as it was.
    if (timed) {
        closed_time_ = epoch_.time;
        closed_ = false;
    }
    // One copy of a blank epoch: cheaper than making one each time.
    static const Epoch BLANK{};
    epoch_ = BLANK;
    closing_.epoch_started();
}

void Epoch_Assembler::end_of_input()
{
    if (epoch_.any && (epoch_.time >= 0 || epoch_.untimed_key != 0))
        end_epoch();
    // What comes next (a file played again) is never late.
    closed_ = false;
}

bool Epoch_Assembler::number(const char* line, const Field_Span& f, double* value)
{
    if (f.length == 0)
        return false;
    // "X1" or "1.5M" is no number a receiver writes; nor is "1e300".
    double v = NAN;
    if (!nmea_text::whole_decimal_field(line + f.offset, f.length, &v) || !std::isfinite(v)) {
        // Given, but no number: refused as a value no receiver writes.
        values_refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    *value = v;
    return true;
}

uint8_t Epoch_Assembler::numbers_from(const char* line, Fields spans, int first, double* values, int count)
{
    uint8_t given = 0;
    for (int i = 0; i < count; ++i)
        if (number(line, spans[first + i], &values[i]))
            given = static_cast<uint8_t>(given | 1u << i);
    return given;
}

bool Epoch_Assembler::plausible(bool given, double value, double least, double most)
{
    if (!given)
        return false;
    if (value >= least && value <= most)  // false for NaN too
        return true;
    values_refused_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void Epoch_Assembler::carry_date(const Epoch& e)
{
    // The date, carried from the last sentence that gave one across midnight.
    if (e.date) {
        date_known_ = true;
        date_days_ = e.date_days;
        date_time_ = e.time;
    } else if (date_known_ && e.time < date_time_ - 12 * 3600 * 1000) {
        ++date_days_;
        date_time_ = e.time;
    } else if (date_known_) {
        date_time_ = e.time;
    }
}

bool Epoch_Assembler::has_fix(const Epoch& e)
{
    // Whether there is a fix: RMC's status when the epoch has RMC (and GGA
    // does not say otherwise), else GGA's quality, GNS's or GLL's mode.
    bool fix;
    if (e.rmc)
        fix = e.fix_valid && (!e.gga || e.gga_quality != 0);
    else if (e.gga)
        fix = e.gga_quality > 0;
    else
        fix = e.fix_valid;
    // RMC's word stands even without a position (the unit's record always took it).
    fix = fix && (e.position || e.rmc);
    return fix;
}

void Epoch_Assembler::add_dops(GPS_Full_Fix& f, const Epoch& e, bool fix)
{
    // DOPs as written, and the rest from the geometry of the used satellites.
    if (e.pdop) {
        f.pdop = static_cast<float>(e.pdop_value);
        f.known |= GPS_FULL_FIX_HAS_PDOP;
    }
    if (e.hdop || e.fix_hdop) {
        f.hdop = static_cast<float>(e.hdop ? e.hdop_value : e.fix_hdop_value);
        f.known |= GPS_FULL_FIX_HAS_HDOP;
    }
    if (e.vdop) {
        f.vdop = static_cast<float>(e.vdop_value);
        f.known |= GPS_FULL_FIX_HAS_VDOP;
    }
    if (fix) {
        const Prn_Set& used = e.used;
        if (std::memcmp(used.bits, dops_used_.bits, sizeof used.bits) != 0 || sky_.generation() != dops_generation_) {
            Satellite_Direction directions[Sky::CAPACITY];
            int n = sky_.used_directions(directions, Sky::CAPACITY);
            dops_known_ = compute_dops(directions, n, &dops_);
            dops_used_ = used;
            dops_generation_ = sky_.generation();
        }
        if (dops_known_) {
            f.gdop = static_cast<float>(dops_.gdop);
            f.tdop = static_cast<float>(dops_.tdop);
            f.xdop = static_cast<float>(dops_.xdop);
            f.ydop = static_cast<float>(dops_.ydop);
            f.known |= GPS_FULL_FIX_HAS_GDOP | GPS_FULL_FIX_HAS_TDOP | GPS_FULL_FIX_HAS_XDOP | GPS_FULL_FIX_HAS_YDOP;
            if (!(f.known & GPS_FULL_FIX_HAS_PDOP)) {
                f.pdop = static_cast<float>(dops_.pdop);
                f.known |= GPS_FULL_FIX_HAS_PDOP;
            }
            if (!(f.known & GPS_FULL_FIX_HAS_HDOP)) {
                f.hdop = static_cast<float>(dops_.hdop);
                f.known |= GPS_FULL_FIX_HAS_HDOP;
            }
            if (!(f.known & GPS_FULL_FIX_HAS_VDOP)) {
                f.vdop = static_cast<float>(dops_.vdop);
                f.known |= GPS_FULL_FIX_HAS_VDOP;
            }
        }
    }
}

int Epoch_Assembler::mode_of(const Epoch& e, bool fix) const
{
    // Mode: GSA's, unless it says no fix while the fix sentences give one (the
    // GSA of the epoch before); without GSA, 3D with an altitude, and a fix
    // without one keeps the mode the receiver had.
    int mode = GPS_MODE_NO_FIX;
    if (fix) {
        if (e.gsa_type == '2' || e.gsa_type == '3')
            mode = e.gsa_type - '0';
        else if (e.altitude || (!e.gga && !e.gns && last_mode_ == GPS_MODE_3D))
            mode = GPS_MODE_3D;
        else
            mode = GPS_MODE_2D;
    }
    return mode;
}

void Epoch_Assembler::add_position_and_motion(GPS_Full_Fix& f, const Epoch& e, int mode, int64_t time_ms)
{
    f.status = e.gga_quality > 0 ? status_of_quality(e.gga_quality) : status_of_mode(e.mode_indicator);
    if (f.status == GPS_STATUS_NO_FIX)
        f.status = GPS_STATUS_GPS;
    if (e.position) {
        f.latitude = e.latitude;
        f.longitude = e.longitude;
        f.known |= GPS_FULL_FIX_HAS_POSITION;
    }
    // A value no receiver can write (a hostile or broken line) is left out.
    if (plausible(e.altitude && mode == GPS_MODE_3D, e.altitude_m, GPS_MIN_ALTITUDE, GPS_MAX_ALTITUDE)) {
        f.altitude_msl = e.altitude_m;
        f.known |= GPS_FULL_FIX_HAS_ALTITUDE;
    }
    if (plausible(e.geoid, e.geoid_m, -GPS_MAX_GEOID_SEPARATION, GPS_MAX_GEOID_SEPARATION)) {
        f.geoid_separation = e.geoid_m;
        f.known |= GPS_FULL_FIX_HAS_GEOID;
    }
    if (plausible(e.dgps_age, e.dgps_age_s, 0, GPS_MAX_DGPS_AGE)) {
        f.dgps_age = static_cast<float>(e.dgps_age_s);
        f.known |= GPS_FULL_FIX_HAS_DGPS_AGE;
    }
    if (plausible(e.dgps_station, e.dgps_station_id, 0, GPS_MAX_DGPS_STATION) &&
        e.dgps_station_id == static_cast<int32_t>(e.dgps_station_id)) {
        f.dgps_station = static_cast<int32_t>(e.dgps_station_id);
        f.known |= GPS_FULL_FIX_HAS_DGPS_STATION;
    }
    double speed = e.knots * record_units::METRES_PER_SECOND_PER_KNOT;
    if (plausible(e.speed, speed, 0, GPS_MAX_SPEED)) {
        f.speed = speed;
        f.known |= GPS_FULL_FIX_HAS_SPEED;
    }
    if (plausible(e.course, e.course_deg, 0, 360)) {
        f.course = e.course_deg;
        f.known |= GPS_FULL_FIX_HAS_COURSE;
    }
    if (plausible(e.magvar, e.magvar_deg, -180, 180)) {
        f.magnetic_variation = e.magvar_deg;
        f.known |= GPS_FULL_FIX_HAS_MAGVAR;
    }
    if ((f.known & GPS_FULL_FIX_HAS_ALTITUDE) && last_altitude_ && time_ms > last_time_ms_) {
        double climb = (e.altitude_m - last_altitude_m_) * 1000.0 / static_cast<double>(time_ms - last_time_ms_);
        if (plausible(true, climb, -GPS_MAX_SPEED, GPS_MAX_SPEED)) {
            f.climb = climb;
            f.known |= GPS_FULL_FIX_HAS_CLIMB;
        }
    }
}

void Epoch_Assembler::add_errors(GPS_Full_Fix& f, const Epoch& e, int mode, const Receiver_Accuracy* accuracy)
{
    // Errors: the receiver's own NAV-PVT estimates for this epoch when it
    // sent them, else its GST, else the DOPs.
    constexpr uint8_t GST_XY = 1 << 4 | 1 << 5, GST_ALT = 1 << 6;
    auto error_plausible = [&](int k) { return plausible(true, e.gst_values[k], 0, GPS_MAX_ERROR); };
    if (accuracy != nullptr) {
        f.time_ns = accuracy->time_ns;
        f.known |= GPS_FULL_FIX_HAS_TIME_NS;
    }
    // NAV-PVT's, else PUBX,00's: the same estimates of the same receiver.
    double own_h = accuracy != nullptr ? accuracy->horizontal_m : e.pubx_horizontal_m;
    double own_v = accuracy != nullptr ? accuracy->vertical_m : e.pubx_vertical_m;
    bool own = (accuracy != nullptr || e.pubx_accuracy) && plausible(true, own_h, 0, GPS_MAX_ERROR);
    if (own) {
        f.error_source = GPS_ERROR_UBX;
        f.error_latitude = f.error_longitude = static_cast<float>(own_h / std::sqrt(2.0));
        f.known |= GPS_FULL_FIX_HAS_ERROR_XY;
        if (mode == GPS_MODE_3D && plausible(true, own_v, 0, GPS_MAX_ERROR)) {
            f.error_altitude = static_cast<float>(own_v);
            f.known |= GPS_FULL_FIX_HAS_ERROR_ALT;
        }
    }
    if (!own && (e.gst_known & GST_XY) == GST_XY && error_plausible(4) && error_plausible(5)) {
        f.error_source = GPS_ERROR_GST;
        f.error_latitude = static_cast<float>(e.gst_values[4]);
        f.error_longitude = static_cast<float>(e.gst_values[5]);
        f.known |= GPS_FULL_FIX_HAS_ERROR_XY;
        if ((e.gst_known & GST_ALT) && error_plausible(6)) {
            f.error_altitude = static_cast<float>(e.gst_values[6]);
            f.known |= GPS_FULL_FIX_HAS_ERROR_ALT;
        }
    }
    // GST's ellipse stands beside the receiver's own estimates.
    if ((e.gst_known & GST_XY) == GST_XY) {
        if ((e.gst_known & 0x0F) == 0x0F && error_plausible(0) && error_plausible(1) && error_plausible(2) &&
            plausible(true, e.gst_values[3], -360, 360)) {
            f.error_rms = static_cast<float>(e.gst_values[0]);
            f.error_major = static_cast<float>(e.gst_values[1]);
            f.error_minor = static_cast<float>(e.gst_values[2]);
            f.error_orientation = static_cast<float>(e.gst_values[3]);
            f.known |= GPS_FULL_FIX_HAS_ERROR_ELLIPSE;
        }
    }
    // The receiver's GBS: its expected errors, when nothing above gave them.
    constexpr uint8_t GBS_XY = 1 << 0 | 1 << 1;
    auto gbs_plausible = [&](int k) { return plausible(true, e.gbs_values[k], 0, GPS_MAX_ERROR); };
    bool gbs = !own && (e.gst_known & GST_XY) != GST_XY && (e.gbs_known & GBS_XY) == GBS_XY &&
               gbs_plausible(0) && gbs_plausible(1);
    if (gbs) {
        f.error_source = GPS_ERROR_GBS;
        f.error_latitude = static_cast<float>(e.gbs_values[0]);
        f.error_longitude = static_cast<float>(e.gbs_values[1]);
        f.known |= GPS_FULL_FIX_HAS_ERROR_XY;
        if ((e.gbs_known & 4) && gbs_plausible(2)) {
            f.error_altitude = static_cast<float>(e.gbs_values[2]);
            f.known |= GPS_FULL_FIX_HAS_ERROR_ALT;
        }
    }
    if (e.failed_prn != 0 && Sky::system_of(e.failed_prn, &f.failed_system, &f.failed_number))
        f.known |= GPS_FULL_FIX_HAS_FAILED_SATELLITE;
    if (!own && !gbs && (e.gst_known & GST_XY) != GST_XY && dops_known_) {
        bool differential = f.status == GPS_STATUS_DGPS || f.status == GPS_STATUS_RTK_FIXED ||
                            f.status == GPS_STATUS_RTK_FLOAT;
        double h = differential ? GPS_UERE_HORIZONTAL_DGPS : GPS_UERE_HORIZONTAL;
        double v = differential ? GPS_UERE_VERTICAL_DGPS : GPS_UERE_VERTICAL;
        f.error_source = GPS_ERROR_DOP;
        f.error_longitude = static_cast<float>(dops_.xdop * h);
        f.error_latitude = static_cast<float>(dops_.ydop * h);
        f.known |= GPS_FULL_FIX_HAS_ERROR_XY;
        if (mode == GPS_MODE_3D) {
            f.error_altitude = static_cast<float>(f.vdop * v);
            f.known |= GPS_FULL_FIX_HAS_ERROR_ALT;
        }
    }
}

GPS_Fix_Record Epoch_Assembler::unit_record(const Epoch& e, bool fix, int mode, int64_t days)
{
    // The unit's record: whole seconds, its own units and rules.
    GPS_Fix_Record r;
    std::memset(&r, 0, sizeof r);
    int32_t seconds = e.time / 1000;
    r.hour = static_cast<int8_t>(seconds / 3600);
    r.minute = static_cast<int8_t>(seconds / 60 % 60);
    r.second = static_cast<int8_t>(seconds % 60);
    if (date_known_) {
        if (record_date_days_ != days) {
            record_date_ = civil_time::civil_from_days(days);
            record_date_days_ = days;
        }
        r.year = static_cast<int16_t>(record_date_.year);
        r.month = static_cast<int8_t>(record_date_.month);
        r.day = static_cast<int8_t>(record_date_.day);
    }
    if (fix) {
        r.latitude = e.latitude_units;
        r.longitude = e.longitude_units;
        r.speed = e.speed_unit;
        r.course = e.course_unit;
        r.altitude = e.altitude ? nmea_text::trunc_to_i32(e.altitude_m) : 0;
        if (e.gga && e.gga_quality >= 0)
            r.fix_quality = static_cast<int8_t>(e.gga_quality);
        else
            r.fix_quality = static_cast<int8_t>(e.mode_indicator == 'D' ? 2 : 1);
        r.satellites_used = static_cast<int8_t>(e.satellites_used >= 0 ? (e.satellites_used > 127 ? 127 : e.satellites_used)
                                                                        : e.used.count);
        if (e.gsa_count > 0) {
            r.fix_mode = e.gsa_mode;
            r.pdop = static_cast<int16_t>(nmea_text::trunc_to_i32(e.pdop_value));
            r.hdop = static_cast<int16_t>(nmea_text::trunc_to_i32(e.hdop_value));
            r.vdop = static_cast<int16_t>(nmea_text::trunc_to_i32(e.vdop_value));
        } else {
            r.fix_mode = 'A';
            r.hdop = static_cast<int16_t>(nmea_text::trunc_to_i32(e.fix_hdop_value));
        }
        r.fix_type = static_cast<char>('0' + mode);
    } else {
        r.fix_type = '1';
    }
    return r;
}

void Epoch_Assembler::publish(Epoch& e)
{
    // A position written only by GGA, GNS or GLL is read now, once.
    if (!e.position_from_rmc && e.deferred_position) {
        bool latitude = parse_coordinate(e.latitude_text, e.latitude_length, e.latitude_hemisphere, &e.latitude,
                                         &e.latitude_units);
        bool longitude = parse_coordinate(e.longitude_text, e.longitude_length, e.longitude_hemisphere, &e.longitude,
                                          &e.longitude_units);
        e.position = latitude && longitude;
    }
    // A cycle without a time is told as one without a fix: applications see
    // the receiver working towards its first fix.
    bool timed = e.time >= 0;
    if (timed)
        carry_date(e);
    uint32_t time_known = !timed ? 0 : GPS_FULL_FIX_HAS_TIME | (date_known_ ? GPS_FULL_FIX_HAS_DATE : 0);
    // Without a time, a negative count names the cycle: its sky is found by it.
    // A live receiver's date before the build is a wrapped week number: moved
    // forward by whole cycles when that brings it near the build, else kept
    // as written (and never fed to a clock).
    int64_t days = date_days_;
    uint8_t time_flags = 0;
    if (timed && date_known_ && e.arrival.known()) {
        int cycles = gps_dates::rollover_cycles(days);
        if (cycles > 0) {
            days += cycles * gps_dates::ROLLOVER_DAYS;
            time_flags |= GPS_FULL_FIX_TIME_ROLLOVER_MENDED;
        }
    }
    if (timed && e.time >= civil_time::MS_PER_DAY)
        time_flags |= GPS_FULL_FIX_TIME_LEAP_SECOND;  // 23:59:60, told as the second after it
    int64_t time_ms = !timed ? -++untimed_cycles_ : e.time + (date_known_ ? days * civil_time::MS_PER_DAY : 0);
    sky_.end_epoch(e.used, time_ms, time_known);
    bool fix_sentence = e.rmc || e.gga || e.gns || e.gll || !timed;
    if (!fix_sentence)
        return;

    bool fix = has_fix(e);

    GPS_Full_Fix f;
    std::memset(&f, 0, sizeof f);
    f.version = GPS_FULL_FIX_VERSION;
    f.size = sizeof f;
    f.time_ms = time_ms;
    f.known = time_known;
    f.time_flags = time_flags;
    const Receiver_Accuracy* accuracy = timed ? accuracy_of(e.time) : nullptr;
    if (accuracy != nullptr && !accuracy->resolved)
        f.time_flags |= GPS_FULL_FIX_TIME_UNRESOLVED;
    f.gga_quality = static_cast<uint8_t>(e.gga_quality >= 0 ? e.gga_quality : 255);
    f.mode_indicator = e.mode_indicator;
    f.satellites_seen = static_cast<uint16_t>(sky_.held_count());
    f.known |= GPS_FULL_FIX_HAS_SATS_SEEN;
    // GGA's count stops at 12 on many receivers; GSA lists them all.
    int32_t used_count = e.satellites_used > e.used.count ? e.satellites_used : e.used.count;
    if (e.satellites_used >= 0 || e.gsa_count > 0) {
        f.satellites_used = static_cast<uint16_t>(used_count);
        f.known |= GPS_FULL_FIX_HAS_SATS_USED;
    }

    add_dops(f, e, fix);

    int mode = mode_of(e, fix);
    f.mode = static_cast<uint8_t>(mode);
    if (fix) {
        add_position_and_motion(f, e, mode, time_ms);
        add_errors(f, e, mode, accuracy);
        last_mode_ = mode;
    } else {
        f.status = GPS_STATUS_NO_FIX;
        f.known &= ~(GPS_FULL_FIX_HAS_GDOP | GPS_FULL_FIX_HAS_TDOP | GPS_FULL_FIX_HAS_XDOP | GPS_FULL_FIX_HAS_YDOP);
    }
    if (!timed) {
        output_.epoch_fix(f, nullptr, e.arrival);  // the unit's record has no way to say "no time"
        return;
    }
    last_altitude_ = fix && (f.known & GPS_FULL_FIX_HAS_ALTITUDE);
    last_altitude_m_ = e.altitude_m;
    last_time_ms_ = time_ms;

    GPS_Fix_Record r = unit_record(e, fix, mode, days);
    output_.epoch_fix(f, &r, e.arrival);
}

// ---- the sentences ----

int Epoch_Assembler::rmc(const char* line, Fields spans, int field_count)
{
    if (!timed_sentence(line, spans, 1))
        return 1;
    Epoch& e = epoch_;
    e.rmc = true;
    const char* date = field_text(line, spans, 9);
    if (spans[9].length >= 6 && digits(date, 6)) {
        int day = two_digits(date), month = two_digits(date + 2);
        int year = gps_dates::year_in_window(two_digits(date + 4), FIRST_YEAR);
        if (month >= 1 && month <= 12 && day >= 1 && day <= civil_time::month_length(year, month)) {
            e.date = true;
            e.date_days = civil_time::days_from_civil(year, month, day);
        }
    }
    e.mode_indicator = field_count > 12 && spans[12].length > 0 ? field_text(line, spans, 12)[0] : 0;
    e.fix_valid = field_text(line, spans, 2)[0] == 'A' && e.mode_indicator != 'N';
    // Both read: the record takes each as written even when the other is missing.
    bool latitude = parse_coordinate(field_text(line, spans, 3), spans[3].length, field_text(line, spans, 4)[0],
                                     &e.latitude, &e.latitude_units);
    bool longitude = parse_coordinate(field_text(line, spans, 5), spans[5].length, field_text(line, spans, 6)[0],
                                      &e.longitude, &e.longitude_units);
    e.position = latitude && longitude;
    e.position_from_rmc = true;
    speed_course_from(line, spans[7], spans[8]);
    e.magvar = false;
    if (field_count > 11 && number(line, spans[10], &e.magvar_deg)) {
        e.magvar = true;
        if (field_text(line, spans, 11)[0] == 'W')
            e.magvar_deg = -e.magvar_deg;
    }
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}

void Epoch_Assembler::defer_position(const char* line, Fields fields)
{
    // Kept as written: most epochs bring RMC, whose position is the one read.
    Epoch& e = epoch_;
    auto keep = [&](const Field_Span& f, char* to, uint8_t* length) {
        int32_t n = f.length < Epoch::COORDINATE_TEXT - 1 ? f.length : Epoch::COORDINATE_TEXT - 1;
        std::memcpy(to, line + f.offset, static_cast<size_t>(n));
        to[n] = '\0';
        *length = static_cast<uint8_t>(n);
    };
    keep(fields[0], e.latitude_text, &e.latitude_length);
    e.latitude_hemisphere = line[fields[1].offset];
    keep(fields[2], e.longitude_text, &e.longitude_length);
    e.longitude_hemisphere = line[fields[3].offset];
    e.deferred_position = true;
}

void Epoch_Assembler::speed_course_from(const char* line, Field_Span knots, Field_Span course)
{
    Epoch& e = epoch_;
    // Text that is no number is none: no speed, and north.
    double k = 0, c = 0;
    e.speed = number(line, knots, &k);
    e.speed_unit = static_cast<int16_t>(nmea_text::trunc_to_i64(k * record_units::TENTH_KMH_PER_KNOT));
    e.knots = k;
    e.course = number(line, course, &c);
    // Any number of turns is the same course.
    if (!(c >= 0.0 && c < 360.0))
        c = std::fmod(c, 360.0);
    e.course_unit = static_cast<int16_t>(record_units::COURSE_NORTH -
                                         nmea_text::trunc_to_i64(c * record_units::COURSE_UNITS_PER_DEGREE));
    e.course_deg = c < 0 ? c + 360.0 : c;
}

bool Epoch_Assembler::timed_sentence(const char* line, Fields spans, int time_field)
{
    int32_t time = parse_time_of_day(field_text(line, spans, time_field), spans[time_field].length);
    if (time < 0) {
        untimed_fix_sentence(sentence_key(line, spans, 0));
        return false;
    }
    return placed(time, line, spans);
}

bool Epoch_Assembler::placed(int32_t time, const char* line, Fields spans)
{
    if (place(time))
        return true;
    closing_.late(sentence_key(line, spans, 0));
    return false;
}

Constellation Epoch_Assembler::system_named(const char* line, Fields spans, int field_count, int id_field,
                                            int64_t* system_id)
{
    int64_t id = field_count > id_field && spans[id_field].length > 0
                     ? nmea_text::field_integer(field_text(line, spans, id_field), spans[id_field].length)
                     : 0;
    if (system_id != nullptr)
        *system_id = id;
    return sentence_constellation(field_text(line, spans, 0), id);
}

void Epoch_Assembler::fix_fields(const char* line, Fields spans, int geoid_field, int age_field, int field_count)
{
    // GGA and GNS alike: position 2-5, satellites 7, HDOP 8, altitude 9.
    Epoch& e = epoch_;
    if (spans[7].length > 0) {
        int64_t used = nmea_text::field_integer(field_text(line, spans, 7), spans[7].length);
        e.satellites_used = static_cast<int32_t>(used < 0 ? 0 : used > 999 ? 999 : used);
    }
    e.fix_hdop = number(line, spans[8], &e.fix_hdop_value);
    e.altitude = number(line, spans[9], &e.altitude_m);
    e.geoid = field_count > geoid_field && number(line, spans[geoid_field], &e.geoid_m);
    // The differential correction's age and station follow.
    e.dgps_age = field_count > age_field && number(line, spans[age_field], &e.dgps_age_s);
    // A station without an age is a placeholder (u-blox writes 0000 always).
    e.dgps_station = e.dgps_age && field_count > age_field + 1 && number(line, spans[age_field + 1], &e.dgps_station_id);
    // RMC's position is the one kept; without RMC, this one.
    if (!e.position_from_rmc)
        defer_position(line, spans + 2);
    closing_candidate(sentence_key(line, spans, 0));
}

int Epoch_Assembler::gga(const char* line, Fields spans, int field_count)
{
    if (!timed_sentence(line, spans, 1))
        return 1;
    epoch_.gga = true;
    epoch_.gga_quality = gga_quality_of(line, spans[6]);
    fix_fields(line, spans, 11, 13, field_count);
    return 1;
}

void Epoch_Assembler::nav_pvt(const uint8_t* p, uint32_t)
{
    ubx_navigation::Nav_Pvt::Reading r = ubx_navigation::Nav_Pvt::read(p);
    if (!r.time_valid || r.hour > 23 || r.minute > 59 || r.second > 60 || r.nano < -1000000000 || r.nano > 1000000000)
        return;
    // The epoch's time is the whole second nearest (nano is the remainder, of either sign).
    int32_t nano_ms = (r.nano >= 0 ? r.nano + 500000 : r.nano - 500000) / 1000000;
    int64_t ms = ((r.hour * 60 + r.minute) * 60 + r.second) * 1000LL + nano_ms;
    Receiver_Accuracy& a = accuracies_[next_accuracy_];
    next_accuracy_ = (next_accuracy_ + 1) % ACCURACIES_HELD;
    a.time = static_cast<int32_t>((ms % civil_time::MS_PER_DAY + civil_time::MS_PER_DAY) % civil_time::MS_PER_DAY);
    a.time_ns = r.nano - nano_ms * 1000000;
    a.resolved = r.resolved;
    a.horizontal_m = r.h_acc_mm / 1000.0;
    a.vertical_m = r.v_acc_mm / 1000.0;
}

int Epoch_Assembler::gns(const char* line, Fields spans, int field_count)
{
    if (!timed_sentence(line, spans, 1))
        return 1;
    Epoch& e = epoch_;
    e.gns = true;
    // One mode letter a system: the best of them says what the fix is.
    const char* modes = field_text(line, spans, 6);
    char best = 0;
    for (int i = 0; i < spans[6].length; ++i)
        if (mode_fixes(modes[i]) && (best == 0 || status_of_mode(modes[i]) > status_of_mode(best)))
            best = modes[i];
    if (!e.rmc) {
        e.mode_indicator = best != 0 ? best : spans[6].length > 0 ? modes[0] : 0;
        e.fix_valid = best != 0;
    }
    fix_fields(line, spans, 10, 11, field_count);
    return 1;
}

int Epoch_Assembler::gll(const char* line, Fields spans, int field_count)
{
    if (!timed_sentence(line, spans, 5))
        return 1;
    Epoch& e = epoch_;
    e.gll = true;
    if (!e.rmc && !e.gga && !e.gns) {
        char mode = field_count > 7 && spans[7].length > 0 ? field_text(line, spans, 7)[0] : 0;
        e.mode_indicator = mode;
        e.fix_valid = field_text(line, spans, 6)[0] == 'A' && mode != 'N';
    }
    if (!e.position_from_rmc && !e.gga && !e.gns)
        defer_position(line, spans + 1);
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}

int Epoch_Assembler::gsa(const char* line, Fields spans, int field_count)
{
    place_satellites();
    Epoch& e = epoch_;
    ++e.gsa_count;
    // NMEA 4.10 names the system of the satellites in field 18; before, the talker.
    int64_t system_id;
    Constellation system = system_named(line, spans, field_count, 18, &system_id);
    for (int i = 3; i < 15; ++i) {
        if (spans[i].length == 0)
            continue;
        uint8_t prn = sky_prn(system, nmea_text::field_integer(field_text(line, spans, i), spans[i].length));
        if (prn != 0)
            e.used.add(prn);
    }
    e.gsa_mode = field_text(line, spans, 1)[0];
    // One GSA a system: the fix is the best any of them states (Quectel's
    // PQGSA says 2D of its one BeiDou satellite beside GNGSA's 3D).
    char type = field_text(line, spans, 2)[0];
    if (e.gsa_count == 1 || type > e.gsa_type)
        e.gsa_type = type;
    e.pdop = number(line, spans[15], &e.pdop_value);
    e.hdop = number(line, spans[16], &e.hdop_value);
    e.vdop = number(line, spans[17], &e.vdop_value);
    if (!e.pdop)
        e.pdop_value = 0;
    if (!e.hdop)
        e.hdop_value = 0;
    if (!e.vdop)
        e.vdop_value = 0;
    closing_candidate(sentence_key(line, spans, static_cast<uint32_t>(system_id)));
    return 1;
}

int Epoch_Assembler::gsv(const char* line, Fields spans, int field_count)
{
    place_satellites();
    bool last = sky_.add_gsv(line, spans, field_count);
    if (last) {
        bool has_signal = (field_count - 4) % 4 == 1;
        uint32_t signal = has_signal ? static_cast<uint8_t>(field_text(line, spans, field_count - 1)[0]) : 0;
        closing_candidate(sentence_key(line, spans, signal));
    } else {
        epoch_.any = true;
    }
    return 1;
}

int Epoch_Assembler::gst(const char* line, Fields spans, int)
{
    if (!placed(parse_time_of_day(field_text(line, spans, 1), spans[1].length), line, spans))
        return 1;
    Epoch& e = epoch_;
    e.gst_known = numbers_from(line, spans, 2, e.gst_values, 7);
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}

int Epoch_Assembler::gbs(const char* line, Fields spans, int field_count)
{
    if (!placed(parse_time_of_day(field_text(line, spans, 1), spans[1].length), line, spans))
        return 1;
    Epoch& e = epoch_;
    e.gbs_known = numbers_from(line, spans, 2, e.gbs_values, 3);
    // The failed satellite: its number, of the system NMEA 4.10 names in
    // field 9, else of the talker's.
    e.failed_prn = spans[5].length > 0 ? sky_prn(system_named(line, spans, field_count, 9),
                                                 nmea_text::field_integer(field_text(line, spans, 5), spans[5].length))
                                       : 0;
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}

int Epoch_Assembler::pubx(const char* line, Fields spans, int field_count)
{
    // PUBX,04: time, date, UTC TOW, UTC week, leap seconds ("18", or "16D"
    // while it is the firmware's default, not yet from the satellites).
    if (field_count >= 7 && spans[1].length == 2 && std::memcmp(field_text(line, spans, 1), "04", 2) == 0) {
        const char* leap = field_text(line, spans, 6);
        int32_t n = spans[6].length;
        if (n > 0 && n <= 3 && digits(leap, n))
            output_.receiver_leap_seconds(static_cast<int32_t>(nmea_text::field_integer(leap, n)));
        return 1;
    }
    if (field_count < 11 || spans[1].length != 2 || std::memcmp(field_text(line, spans, 1), "00", 2) != 0)
        return 1;
    if (!placed(parse_time_of_day(field_text(line, spans, 2), spans[2].length), line, spans))
        return 1;
    Epoch& e = epoch_;
    e.pubx_accuracy = number(line, spans[9], &e.pubx_horizontal_m) && number(line, spans[10], &e.pubx_vertical_m);
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}

int Epoch_Assembler::vtg(const char* line, Fields spans, int field_count)
{
    place(-1);
    Epoch& e = epoch_;
    // RMC's speed and course stand; VTG fills what RMC left empty.
    // NMEA 2.0 and later: course,T,course,M,knots,N,km/h,K[,mode]; before: course,course,knots,km/h.
    bool lettered = field_count >= 9 && field_text(line, spans, 2)[0] == 'T';
    const Field_Span course = spans[1];
    const Field_Span knots = spans[lettered ? 5 : 3];
    if (!e.course && course.length > 0) {
        double c = 0;
        if (number(line, course, &c)) {
            c = std::fmod(c, 360.0);
            e.course_deg = c < 0 ? c + 360.0 : c;
            e.course = true;
            if (!e.rmc)
                e.course_unit = static_cast<int16_t>(record_units::COURSE_NORTH -
                                                     nmea_text::trunc_to_i64(c * record_units::COURSE_UNITS_PER_DEGREE));
        }
    }
    if (!e.speed) {
        double k = 0;
        if (number(line, knots, &k)) {
            e.knots = k;
            e.speed = true;
            if (!e.rmc)
                e.speed_unit = static_cast<int16_t>(nmea_text::trunc_to_i64(k * record_units::TENTH_KMH_PER_KNOT));
        }
    }
    if (lettered && field_count > 9 && spans[9].length > 0 && e.mode_indicator == 0)
        e.mode_indicator = field_text(line, spans, 9)[0];
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}

int Epoch_Assembler::zda(const char* line, Fields spans, int)
{
    if (!timed_sentence(line, spans, 1))
        return 1;
    Epoch& e = epoch_;
    int64_t day = nmea_text::field_integer(field_text(line, spans, 2), spans[2].length);
    int64_t month = nmea_text::field_integer(field_text(line, spans, 3), spans[3].length);
    int64_t year = nmea_text::field_integer(field_text(line, spans, 4), spans[4].length);
    if (!e.date && spans[4].length == 4 && year >= 1980 && month >= 1 && month <= 12 && day >= 1 &&
        day <= civil_time::month_length(static_cast<int>(year), static_cast<int>(month))) {
        e.date = true;
        e.date_days = civil_time::days_from_civil(year, static_cast<int>(month), static_cast<int>(day));
    }
    closing_candidate(sentence_key(line, spans, 0));
    return 1;
}
