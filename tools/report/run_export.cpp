#include "run_export.h"

#include "gpsd_objects.h"

#include <cmath>
#include <cstdio>

namespace report {

namespace {

std::string xml_escaped(const std::string& text)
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

std::string number(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// ISO 8601 UTC to the millisecond; empty without a date (GPX and KML need one).
std::string instant(int64_t ms, bool dated)
{
    return dated ? gpsd::iso_time_ms(ms, GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE) : std::string();
}

// Calls point(epoch index) for each position with a fix and segment() where
// a pause in the recording starts a new stretch.
template <class Segment, class Point>
void walk_track(const Run_Log& run, const Figures& f, Segment segment, Point point)
{
    const std::vector<Epoch>& epochs = run.epochs();
    size_t gap = 0;
    bool open = false;
    for (size_t i = 0; i < epochs.size(); ++i) {
        const std::vector<Data_Gap>& gaps = f.timeline.gaps;
        while (gap < gaps.size() && gaps[gap].to_ms <= f.timeline.at_ms[i]) {
            ++gap;
            open = false;
        }
        const Epoch& e = epochs[i];
        if (e.fix == Fix_Class::none || !e.has_position())
            continue;
        if (!open) {
            segment();
            open = true;
        }
        point(i);
    }
}

const char* gpx_fix(Fix_Class c)
{
    switch (c) {
    case Fix_Class::fix_2d: return "2d";
    case Fix_Class::fix_3d: return "3d";
    case Fix_Class::dgps:
    case Fix_Class::rtk_float:
    case Fix_Class::rtk_fixed: return "dgps";
    default: return nullptr;
    }
}

}  // namespace

std::string gpx_text(const Run_Log& run, const Figures& f, const std::string& name)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"nqx-vdd\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                      "<metadata><name>" +
                      xml_escaped(name) + "</name></metadata>\n<trk><name>" + xml_escaped(name) + "</name>\n";
    bool segment_open = false;
    walk_track(
        run, f,
        [&] {
            if (segment_open)
                out += "</trkseg>\n";
            out += "<trkseg>\n";
            segment_open = true;
        },
        [&](size_t i) {
            const Epoch& e = run.epochs()[i];
            out += "<trkpt lat=\"" + number("%.9f", e.latitude) + "\" lon=\"" + number("%.9f", e.longitude) + "\">";
            if (!std::isnan(e.altitude))
                out += "<ele>" + number("%.4f", e.altitude) + "</ele>";
            std::string when = instant(f.timeline.at_ms[i], f.dated);
            if (!when.empty())
                out += "<time>" + when + "</time>";
            if (const char* fix = gpx_fix(e.fix))
                out += std::string("<fix>") + fix + "</fix>";
            if (e.used > 0)
                out += "<sat>" + std::to_string(e.used) + "</sat>";
            if (!std::isnan(e.hdop))
                out += "<hdop>" + number("%.2f", e.hdop) + "</hdop>";
            if (!std::isnan(e.pdop))
                out += "<pdop>" + number("%.2f", e.pdop) + "</pdop>";
            if (!std::isnan(e.correction_age))
                out += "<ageofdgpsdata>" + number("%.1f", e.correction_age) + "</ageofdgpsdata>";
            out += "</trkpt>\n";
        });
    if (segment_open)
        out += "</trkseg>\n";
    out += "</trk>\n</gpx>\n";
    return out;
}

std::string kml_text(const Run_Log& run, const Figures& f, const std::string& name)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
                      "<Document><name>" +
                      xml_escaped(name) + "</name>\n";
    // With times, gx:Track keeps each point's; without, a plain line.
    std::string whens, coords;
    int stretch = 0;
    auto close = [&] {
        if (coords.empty())
            return;
        out += "<Placemark><name>" + xml_escaped(name) + " " + std::to_string(stretch) + "</name>";
        if (f.dated)
            out += "<gx:Track><altitudeMode>absolute</altitudeMode>\n" + whens + coords + "</gx:Track>";
        else
            out += "<LineString><altitudeMode>absolute</altitudeMode><coordinates>\n" + coords + "</coordinates></LineString>";
        out += "</Placemark>\n";
        whens.clear();
        coords.clear();
    };
    walk_track(
        run, f,
        [&] {
            close();
            ++stretch;
        },
        [&](size_t i) {
            const Epoch& e = run.epochs()[i];
            double altitude = std::isnan(e.altitude) ? 0.0 : e.altitude;
            if (f.dated) {
                whens += "<when>" + instant(f.timeline.at_ms[i], true) + "</when>\n";
                coords += "<gx:coord>" + number("%.9f", e.longitude) + " " + number("%.9f", e.latitude) + " " +
                          number("%.4f", altitude) + "</gx:coord>\n";
            } else {
                coords += number("%.9f", e.longitude) + "," + number("%.9f", e.latitude) + "," + number("%.4f", altitude) + "\n";
            }
        });
    close();
    out += "</Document>\n</kml>\n";
    return out;
}

namespace {

// A cell of the CSV: the value when its bit is known, else empty.
void cell(std::string& row, bool known, const char* format, double value)
{
    row += ',';
    if (known)
        row += number(format, value);
}

constexpr const char* FULL_FIX_COLUMNS =
    "epoch,placed_utc,utc,fix_class,mode,status,latitude,longitude,altitude_msl_m,geoid_separation_m,speed_mps,"
    "course_deg,magnetic_variation_deg,climb_mps,pdop,hdop,vdop,gdop,tdop,xdop,ydop,error_source,error_longitude_m,"
    "error_latitude_m,error_altitude_m,error_major_m,error_minor_m,error_orientation_deg,error_rms_m,gga_quality,"
    "mode_indicator,satellites_used,satellites_seen,antenna_status,dgps_age_s,dgps_station,time_ns,failed_system,"
    "failed_number\n";

constexpr const char* RECORD_COLUMNS =
    "epoch,placed_utc,fix_class,year,month,day,hour,minute,second,latitude_units,longitude_units,speed_units,"
    "course_units,altitude_m,fix_quality,satellites_used,fix_mode,fix_type,pdop,hdop,vdop,antenna_status\n";

}  // namespace

std::string csv_text(const Run_Log& run, const Figures& f)
{
    const std::vector<Epoch>& epochs = run.epochs();
    const std::vector<GPS_Full_Fix>& full = run.full_fixes();
    const std::vector<GPS_Fix_Record>& records = run.records();
    bool standard = !full.empty() || records.empty();
    std::string out = standard ? FULL_FIX_COLUMNS : RECORD_COLUMNS;
    for (size_t i = 0; i < epochs.size(); ++i) {
        std::string row = std::to_string(i) + "," + instant(f.timeline.at_ms[i], f.dated);
        if (standard && i < full.size()) {
            const GPS_Full_Fix& x = full[i];
            auto has = [&x](uint32_t bit) { return (x.known & bit) != 0; };
            row += "," + gpsd::iso_time_ms(x.time_ms, x.known);
            row += std::string(",") + fix_class_name(epochs[i].fix);
            cell(row, true, "%.0f", x.mode);
            cell(row, true, "%.0f", x.status);
            cell(row, has(GPS_FULL_FIX_HAS_POSITION), "%.9f", x.latitude);
            cell(row, has(GPS_FULL_FIX_HAS_POSITION), "%.9f", x.longitude);
            cell(row, has(GPS_FULL_FIX_HAS_ALTITUDE), "%.4f", x.altitude_msl);
            cell(row, has(GPS_FULL_FIX_HAS_GEOID), "%.4f", x.geoid_separation);
            cell(row, has(GPS_FULL_FIX_HAS_SPEED), "%.4f", x.speed);
            cell(row, has(GPS_FULL_FIX_HAS_COURSE), "%.3f", x.course);
            cell(row, has(GPS_FULL_FIX_HAS_MAGVAR), "%.3f", x.magnetic_variation);
            cell(row, has(GPS_FULL_FIX_HAS_CLIMB), "%.4f", x.climb);
            cell(row, has(GPS_FULL_FIX_HAS_PDOP), "%.2f", x.pdop);
            cell(row, has(GPS_FULL_FIX_HAS_HDOP), "%.2f", x.hdop);
            cell(row, has(GPS_FULL_FIX_HAS_VDOP), "%.2f", x.vdop);
            cell(row, has(GPS_FULL_FIX_HAS_GDOP), "%.2f", x.gdop);
            cell(row, has(GPS_FULL_FIX_HAS_TDOP), "%.2f", x.tdop);
            cell(row, has(GPS_FULL_FIX_HAS_XDOP), "%.2f", x.xdop);
            cell(row, has(GPS_FULL_FIX_HAS_YDOP), "%.2f", x.ydop);
            bool errors = has(GPS_FULL_FIX_HAS_ERROR_XY) || has(GPS_FULL_FIX_HAS_ERROR_ALT);
            cell(row, errors, "%.0f", x.error_source);
            cell(row, has(GPS_FULL_FIX_HAS_ERROR_XY), "%.3f", x.error_longitude);
            cell(row, has(GPS_FULL_FIX_HAS_ERROR_XY), "%.3f", x.error_latitude);
            cell(row, has(GPS_FULL_FIX_HAS_ERROR_ALT), "%.3f", x.error_altitude);
            for (float v : {x.error_major, x.error_minor, x.error_orientation, x.error_rms})
                cell(row, has(GPS_FULL_FIX_HAS_ERROR_ELLIPSE), "%.3f", v);
            cell(row, x.gga_quality != 255, "%.0f", x.gga_quality);
            row += ',';
            if (x.mode_indicator >= 'A' && x.mode_indicator <= 'Z')
                row += x.mode_indicator;
            cell(row, has(GPS_FULL_FIX_HAS_SATS_USED), "%.0f", x.satellites_used);
            cell(row, has(GPS_FULL_FIX_HAS_SATS_SEEN), "%.0f", x.satellites_seen);
            cell(row, true, "%.0f", x.antenna_status);
            cell(row, has(GPS_FULL_FIX_HAS_DGPS_AGE), "%.1f", x.dgps_age);
            cell(row, has(GPS_FULL_FIX_HAS_DGPS_STATION), "%.0f", x.dgps_station);
            cell(row, has(GPS_FULL_FIX_HAS_TIME_NS), "%.0f", x.time_ns);
            cell(row, has(GPS_FULL_FIX_HAS_FAILED_SATELLITE), "%.0f", x.failed_system);
            cell(row, has(GPS_FULL_FIX_HAS_FAILED_SATELLITE), "%.0f", x.failed_number);
        } else if (!standard && i < records.size()) {
            const GPS_Fix_Record& r = records[i];
            row += std::string(",") + fix_class_name(epochs[i].fix);
            for (double v : {double(r.year), double(r.month), double(r.day), double(r.hour), double(r.minute),
                             double(r.second), double(r.latitude), double(r.longitude), double(r.speed), double(r.course),
                             double(r.altitude), double(r.fix_quality), double(r.satellites_used)})
                cell(row, true, "%.0f", v);
            row += ',';
            if (r.fix_mode > ' ')
                row += r.fix_mode;
            row += ',';
            if (r.fix_type > ' ')
                row += r.fix_type;
            for (double v : {double(r.pdop), double(r.hdop), double(r.vdop), double(r.antenna_status)})
                cell(row, true, "%.0f", v);
        }
        out += row + "\n";
    }
    return out;
}

}  // namespace report
