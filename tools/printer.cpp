/*
 * Turns receiver reports into text lines, JSON or a redrawn screen on stdout. Most reports are
 * stored under lock_ before the style decides what is written, because redraw() draws the whole
 * screen from those stored copies and not from its caller's arguments. Two families of reports
 * arrive: fix() and satellites() take the compact records, epoch() the full ones, and once an
 * epoch has come full_ keeps the screen on the full data. The progress line goes to stderr and may
 * share the terminal with stdout, so text output erases it first.
 */
#include "printer.h"

#include "gpsd_objects.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

double degrees(int32_t units)
{
    return units / GPS_FIX_POSITION_UNITS_PER_DEGREE;
}

// The unit count falls as the heading turns clockwise, hence north minus course. Adding two turns
// before fmod keeps the result from going negative: -90 becomes 630 and then 270.
double compass(int16_t course)
{
    double d = (GPS_FIX_COURSE_NORTH - course) * 360.0 / GPS_FIX_COURSE_UNITS_PER_TURN;
    return std::fmod(d + 720.0, 360.0);
}

// The index is signed, so both ends are checked before the table is read; anything outside 0 to 3
// gives "?".
const char* status_name(int32_t s)
{
    static const char* names[] = {"no_data", "position_known", "received", "used"};
    return s >= 0 && s <= 3 ? names[s] : "?";
}

// Control bytes and bytes outside ASCII become an empty string, so a raw record byte can't disturb
// the terminal.
std::string printable(char c)
{
    return c >= 32 && c < 127 ? std::string(1, c) : std::string();
}

std::string zone_suffix(int minutes)
{
    if (minutes == 0)
        return "Z";
    char text[16];
    // The sign is taken off first, since division and remainder would both carry it: -330 gives
    // 330, then "-05:30". It also keeps the minus for offsets under an hour, as in "-00:30".
    int m = minutes < 0 ? -minutes : minutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

// Flushed at each report, so that a program reading through a pipe gets it at once and not when
// the buffer fills. Takes no lock: the caller holds lock_.
void emit(const gpsd::Json& report)
{
    std::fputs(gpsd::line(report).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Progress is shown only in text style and with stderr on a terminal; a redirected stderr thus
// gets no escape sequences.
Printer::Printer(Style style, std::string device, int zone_minutes, bool integrity)
    : style_(style),
      device_(std::move(device)),
      zone_minutes_(zone_minutes),
      progress_on_terminal_(style == Style::text && isatty(STDERR_FILENO)),
      integrity_(integrity)
{
}

// Keeps the state in every style, but prints only when integrity_ asks for it. JSON gets each
// state, text only a change of level; the screen shows the state at its next redraw.
void Printer::integrity(const GPS_Integrity& state)
{
    Annotated_Lock hold(lock_);
    // Must be worked out before last_integrity_ is overwritten. With no earlier state the first
    // one counts as a change only if it isn't OK, so a run that starts well prints nothing.
    bool changed = !have_integrity_ ? state.level != GPS_INTEGRITY_OK : state.level != last_integrity_.level;
    last_integrity_ = state;
    have_integrity_ = true;
    if (!integrity_ || style_ == Style::screen)
        return;
    if (style_ == Style::json)
        return emit(gpsd::integrity(state, device_));
    if (!changed)
        return;
    clear_progress();
    // iso_time_ms() reads the bits of a full fix, so the integrity state's own date bit is
    // translated into that one below.
    std::string why = gpsd::integrity_signs_text(state.level_signs);
    std::printf("integrity  %s  %s%s%s\n", gpsd::iso_time_ms(state.time_ms, (state.known & GPS_INTEGRITY_HAS_DATE) ? GPS_FULL_FIX_HAS_DATE : 0).c_str(),
                gpsd::integrity_level_name(state.level), why.empty() ? "" : ": ", why.c_str());
}

// The record's fields are printed as they stand and only labelled with the zone; nothing is
// shifted here.
std::string Printer::local_time(const GPS_Fix_Record& r) const
{
    char time[48];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d%s", r.year, r.month, r.day, r.hour, r.minute,
                  r.second, zone_suffix(zone_minutes_).c_str());
    return time;
}

// Returns to the first column and erases the line. The caller holds lock_ and calls this before
// writing text to stdout, or the text would land behind the progress words.
void Printer::clear_progress()
{
    if (progress_shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        progress_shown_ = false;
    }
}

void Printer::fix(const GPS_Fix_Record& r)
{
    Annotated_Lock hold(lock_);
    last_fix_ = r;
    have_fix_ = true;
    if (style_ == Style::screen)
        return redraw();
    if (style_ == Style::json)
        return emit(gpsd::tpv(r, device_, zone_minutes_));
    clear_progress();
    // Speed is in tenths of km/h: 523 prints as 52.3. The fix type's own character comes before
    // "D", so '3' reads "3D"; any other type is followed by "no fix".
    std::printf("fix  %s  %10.6f° %11.6f°  %6.1f km/h  %6.2f°  alt %5d m  q%d  sats %2d  %s%s  dop %d/%d/%d  "
                "antenna %s\n",
                local_time(r).c_str(), degrees(r.latitude), degrees(r.longitude), r.speed / 10.0, compass(r.course),
                r.altitude, r.fix_quality, r.satellites_used, printable(r.fix_type).c_str(),
                r.fix_type == '3' || r.fix_type == '2' ? "D" : " no fix", r.pdop, r.hdop, r.vdop,
                gpsd::antenna_name(r.antenna_status));
    std::fflush(stdout);
}

// An empty view, or one whose bytes equal the last, is dropped before anything is stored, so the
// previous view stays on the screen and repeats print nothing.
void Printer::satellites(const GSV_Record& v)
{
    Annotated_Lock hold(lock_);
    if (v.satellite_count <= 0 || (have_view_ && std::memcmp(&v, &last_view_, sizeof v) == 0))
        return;
    last_view_ = v;
    have_view_ = true;
    if (style_ == Style::screen)
        return redraw();
    if (style_ == Style::json)
        return emit(gpsd::sky(v, have_fix_ ? &last_fix_ : nullptr, device_));
    clear_progress();
    // Only the listing is capped; the heading keeps the record's count. With 14 in view it says 14
    // and lists 12. A star marks status 3, used.
    int n = v.satellite_count > 12 ? 12 : v.satellite_count;
    std::printf("sats %d in view, %d used:", v.satellite_count, v.used_count);
    for (int i = 0; i < n; ++i) {
        const GSV_Satellite& s = v.satellites[i];
        std::printf(" %u%s(%u)", s.prn, s.sat_status == 3 ? "*" : "", s.snr);
    }
    std::printf("\n");
    std::fflush(stdout);
}

namespace {

const char* status_text(uint8_t status)
{
    switch (status) {
    case GPS_STATUS_GPS: return "GPS";
    case GPS_STATUS_DGPS: return "DGPS";
    case GPS_STATUS_RTK_FIXED: return "RTK fixed";
    case GPS_STATUS_RTK_FLOAT: return "RTK float";
    case GPS_STATUS_DEAD_RECKONING: return "dead reckoning";
    case GPS_STATUS_MANUAL: return "manual";
    case GPS_STATUS_SIMULATED: return "simulated";
    case GPS_STATUS_PRECISE: return "precise";
    default: return "no fix";
    }
}

const char SYSTEM_LETTER[] = "GSECxJRI";  // by gpsd's gnssid

// Falls back in steps: the full date and time if iso_time_ms() gives one, else the time of day
// alone, else words. Without a date time_ms is split as milliseconds since midnight: 45296789
// gives 12:34:56.789Z.
std::string full_time(const GPS_Full_Fix& f)
{
    std::string t = gpsd::iso_time_ms(f.time_ms, f.known);
    if (!t.empty())
        return t;
    if (!(f.known & GPS_FULL_FIX_HAS_TIME))
        return "no time";  // a cycle the receiver sent without one
    long long ms = f.time_ms;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lldZ", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// A value the receiver didn't give prints as "-", so that it can't be mistaken for 0.00.
std::string dop_text(const GPS_Full_Fix& f, uint32_t bit, float value)
{
    if (!(f.known & bit))
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

}  // namespace

// sky may be null when the epoch came without satellites; the last sky is then kept for the
// screen. Both arguments are copied, as redraw() needs them again after this call.
void Printer::epoch(const GPS_Full_Fix& f, const GPS_Sky* sky)
{
    Annotated_Lock hold(lock_);
    full_ = true;
    last_full_ = f;
    have_fix_ = true;
    if (sky != nullptr) {
        last_sky_ = *sky;
        have_sky_ = true;
    }
    if (style_ == Style::screen)
        return redraw();
    if (style_ == Style::json) {
        emit(gpsd::tpv(f, device_));
        if (sky != nullptr && sky->count > 0)
            emit(gpsd::sky(*sky, &f, device_));
        // The error report goes out last and only if gst() had something to put in it; a null
        // object means there is no line.
        gpsd::Json g = gpsd::gst(f, device_);
        if (!g.is_null())
            emit(g);
        return;
    }
    clear_progress();
    std::string line = "fix  " + full_time(f) + "  ";
    char text[256];
    // Altitude, speed and course are nested here, so without a position none of them is printed
    // even if its bit is set. Speed arrives in m/s: 10 prints as 36.00 km/h.
    if (f.mode >= GPS_MODE_2D && (f.known & GPS_FULL_FIX_HAS_POSITION)) {
        std::snprintf(text, sizeof text, "%12.8f° %13.8f°", f.latitude, f.longitude);
        line += text;
        if (f.known & GPS_FULL_FIX_HAS_ALTITUDE) {
            std::snprintf(text, sizeof text, "  alt %.1f m", f.altitude_msl);
            line += text;
        }
        if (f.known & GPS_FULL_FIX_HAS_SPEED) {
            std::snprintf(text, sizeof text, "  %.2f km/h", f.speed * 3.6);
            line += text;
        }
        if (f.known & GPS_FULL_FIX_HAS_COURSE) {
            std::snprintf(text, sizeof text, "  %.2f°", f.course);
            line += text;
        }
    }
    std::snprintf(text, sizeof text, "  %s %s  sats %u/%u  dop %s/%s/%s", f.mode == 3 ? "3D" : f.mode == 2 ? "2D" : "",
                  status_text(f.status), f.satellites_used, f.satellites_seen,
                  dop_text(f, GPS_FULL_FIX_HAS_PDOP, f.pdop).c_str(), dop_text(f, GPS_FULL_FIX_HAS_HDOP, f.hdop).c_str(),
                  dop_text(f, GPS_FULL_FIX_HAS_VDOP, f.vdop).c_str());
    line += text;
    line += std::string("  antenna ") + gpsd::antenna_name(f.antenna_status);
    std::printf("%s\n", line.c_str());
    if (sky != nullptr && sky->count > 0) {
        std::printf("sats %u in view, %u used:", sky->count, sky->used);
        // Bounded by the array's capacity as well as by count, so a larger count can't read past
        // the end.
        for (int i = 0; i < sky->count && i < GPS_SKY_CAPACITY; ++i) {
            const GPS_Sky_Satellite& s = sky->satellites[i];
            // sizeof counts the closing zero, hence the -1: systems 0 to 7 have a letter, and 8 or
            // more gives '?'.
            char letter = s.system < sizeof SYSTEM_LETTER - 1 ? SYSTEM_LETTER[s.system] : '?';
            std::printf(" %c%u%s(%u)", letter, s.number, (s.flags & GPS_SKY_SATELLITE_USED) ? "*" : "", s.snr);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

void Printer::sensor(const Sensor_Record& r)
{
    Annotated_Lock hold(lock_);
    if (style_ == Style::screen)
        return;
    if (style_ == Style::json)
        return emit(gpsd::sensor(r));
    clear_progress();
    std::printf("sensor  %u  %u  %u  %d  %u\n", r.value_1, r.value_2, r.value_3, r.value_4, r.value_5);
    std::fflush(stdout);
}

// note() takes lock_ itself, so it is held here only around the JSON report; holding it across the
// call to note() would lock it twice. firmware() follows the same pattern.
void Printer::antenna(int32_t status)
{
    if (style_ == Style::json) {
        Annotated_Lock hold(lock_);
        return emit(gpsd::antenna(status));
    }
    note("antenna", gpsd::antenna_name(status));
}

void Printer::firmware(const std::string& version)
{
    if (style_ == Style::json) {
        Annotated_Lock hold(lock_);
        return emit(gpsd::firmware(version));
    }
    note("firmware", version);
}

// The screen has room for a single note, so a new one replaces the last, whatever its key.
void Printer::note(const std::string& key, const std::string& text)
{
    Annotated_Lock hold(lock_);
    if (style_ == Style::json)
        return;  // only the driver's reports go into JSON
    if (style_ == Style::screen) {
        notes_ = key + ": " + text;
        return redraw();
    }
    clear_progress();
    std::printf("%s: %s\n", key.c_str(), text.c_str());
    std::fflush(stdout);
}

// The fraction runs from 0 to 1 and the percentage is cut, not rounded: 0.999 shows 99%. The text
// is stored in every style, but only the screen and a terminal's stderr show it.
void Printer::progress(double fraction_played, long lines)
{
    Annotated_Lock hold(lock_);
    progress_ = "played " + std::to_string(static_cast<int>(fraction_played * 100)) + "% of " +
                std::to_string(lines) + " lines";
    if (style_ == Style::screen)
        return redraw();
    if (progress_on_terminal_) {
        std::fprintf(stderr, "\r\x1b[K%s", progress_.c_str());
        std::fflush(stderr);
        progress_shown_ = true;
    }
}

void Printer::end_progress()
{
    Annotated_Lock hold(lock_);
    clear_progress();
}

// Clears the terminal and draws everything anew from the stored state. The caller holds lock_;
// taking it here would lock it a second time.
void Printer::redraw()
{
    std::printf("\x1b[H\x1b[2J");
    std::printf("nqx-vdd  %s\n\n", progress_.c_str());
    if (have_fix_ && full_) {
        const GPS_Full_Fix& f = last_full_;
        std::printf(" Time      %s\n", full_time(f).c_str());
        if (f.known & GPS_FULL_FIX_HAS_POSITION)
            std::printf(" Latitude  %13.8f°\n Longitude %13.8f°\n", f.latitude, f.longitude);
        // Height above the ellipsoid is the height above sea level plus the geoid separation:
        // 100.0 and 47.0 give 147.0.
        if (f.known & GPS_FULL_FIX_HAS_ALTITUDE)
            std::printf(" Altitude  %8.1f m (above the ellipsoid %.1f m)\n", f.altitude_msl,
                        f.altitude_msl + f.geoid_separation);
        if (f.known & GPS_FULL_FIX_HAS_SPEED)
            std::printf(" Speed     %8.2f km/h\n", f.speed * 3.6);
        if (f.known & GPS_FULL_FIX_HAS_COURSE)
            std::printf(" Course    %8.2f°\n", f.course);
        std::printf(" Fix       %s %s, %u of %u satellites used\n", f.mode == 3 ? "3D" : f.mode == 2 ? "2D" : "no fix",
                    status_text(f.status), f.satellites_used, f.satellites_seen);
        std::printf(" DOP       P %s  H %s  V %s  G %s\n Antenna   %s\n", dop_text(f, GPS_FULL_FIX_HAS_PDOP, f.pdop).c_str(),
                    dop_text(f, GPS_FULL_FIX_HAS_HDOP, f.hdop).c_str(), dop_text(f, GPS_FULL_FIX_HAS_VDOP, f.vdop).c_str(),
                    dop_text(f, GPS_FULL_FIX_HAS_GDOP, f.gdop).c_str(), gpsd::antenna_name(f.antenna_status));
        if (have_integrity_) {
            const GPS_Integrity& i = last_integrity_;
            std::string why = gpsd::integrity_signs_text(i.level_signs);
            std::printf(" Integrity %s%s%s\n", gpsd::integrity_level_name(i.level), why.empty() ? "" : ": ", why.c_str());
            if (i.known & GPS_INTEGRITY_HAS_RF)
                std::printf("           jamming indicator %u, AGC %u, noise %u\n", i.jam_indicator, i.agc, i.noise_per_ms);
            // The string made for the fall lives until printf returns, so its c_str() stays valid
            // for the call. The fall is rounded to whole dB, 3.6 to 4, and left out while there is
            // no baseline.
            if (i.known & GPS_INTEGRITY_HAS_CN0)
                std::printf("           C/N0 %.1f dB-Hz, spread %.1f%s\n", i.cn0_mean, i.cn0_spread,
                            (i.known & GPS_INTEGRITY_HAS_BASELINE)
                                ? (", fall " + std::to_string(static_cast<int>(std::lround(i.cn0_fall))) + " dB").c_str()
                                : "");
        }
    } else if (have_fix_) {
        const GPS_Fix_Record& r = last_fix_;
        std::printf(" Time      %s\n", local_time(r).c_str());
        std::printf(" Latitude  %11.6f°\n Longitude %11.6f°\n", degrees(r.latitude), degrees(r.longitude));
        std::printf(" Speed     %8.1f km/h\n Course    %8.2f°\n Altitude  %6d m\n", r.speed / 10.0,
                    compass(r.course), r.altitude);
        std::printf(" Fix       quality %d, type %s, %d satellites\n", r.fix_quality, printable(r.fix_type).c_str(),
                    r.satellites_used);
        std::printf(" DOP       P %d  H %d  V %d\n Antenna   %s\n", r.pdop, r.hdop, r.vdop,
                    gpsd::antenna_name(r.antenna_status));
    } else {
        std::printf(" waiting for a fix...\n");
    }
    // The table follows the same switch as the fix above. Before the first sky only its headings
    // appear.
    if (full_) {
        std::printf("\n Sat    Elev  Azim  SNR  Used\n");
        for (int i = 0; have_sky_ && i < last_sky_.count && i < GPS_SKY_CAPACITY; ++i) {
            const GPS_Sky_Satellite& s = last_sky_.satellites[i];
            char letter = s.system < sizeof SYSTEM_LETTER - 1 ? SYSTEM_LETTER[s.system] : '?';
            std::printf(" %c%-4u  %4d  %4u  %3u  %s\n", letter, s.number, s.elevation, s.azimuth, s.snr,
                        (s.flags & GPS_SKY_SATELLITE_USED) ? "yes" : "");
        }
        if (!notes_.empty())
            std::printf("\n %s\n", notes_.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf("\n PRN  Elev  Azim  SNR  State\n");
    // Zero rows until a view has come, and at most 12 after that, as in satellites().
    int n = have_view_ ? (last_view_.satellite_count > 12 ? 12 : last_view_.satellite_count) : 0;
    for (int i = 0; i < n; ++i) {
        const GSV_Satellite& s = last_view_.satellites[i];
        std::printf(" %3u  %4u  %4u  %3u  %s\n", s.prn, s.elevation, s.azimuth, s.snr, status_name(s.sat_status));
    }
    if (!notes_.empty())
        std::printf("\n %s\n", notes_.c_str());
    std::fflush(stdout);
}
