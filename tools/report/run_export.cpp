#include "run_export.h"

#include "gpsd_objects.h"
#include "report_page.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace report {

namespace {

// Text as XML 1.0 takes it: valid UTF-8, no control character but tab and
// line ends (a log's name may hold any byte), then its markup escaped. What
// is not allowed becomes U+FFFD.
std::string xml_text(const std::string& text)
{
    static const std::string REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char c = byte(i);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            point = point << 6 | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates, beyond Unicode, and what XML refuses.
        static const uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && point >= LEAST[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF) &&
                (point >= 0x20 || point == '\t' || point == '\n' || point == '\r') && point != 0xFFFE &&
                point != 0xFFFF;
        if (valid)
            out += markup_escaped(text.substr(i, length));
        else
            out += REPLACEMENT;
        i += valid ? length : 1;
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
                      xml_text(name) + "</name></metadata>\n<trk><name>" + xml_text(name) + "</name>\n";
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
                      xml_text(name) + "</name>\n";
    // With times, gx:Track keeps each point's; without, a plain line. A fix
    // without a height (2D) lies on the ground, not at 0 m: a track is one or
    // the other, so a change between them starts another.
    std::string whens, coords;
    int stretch = 0;
    bool on_ground = false;
    auto close = [&] {
        if (coords.empty())
            return;
        std::string mode = on_ground ? "<altitudeMode>clampToGround</altitudeMode>" : "<altitudeMode>absolute</altitudeMode>";
        out += "<Placemark><name>" + xml_text(name) + " " + std::to_string(stretch) + "</name>";
        if (f.dated)
            out += "<gx:Track>" + mode + "\n" + whens + coords + "</gx:Track>";
        else
            out += "<LineString>" + mode + "<coordinates>\n" + coords + "</coordinates></LineString>";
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
            bool ground = e.fix == Fix_Class::fix_2d || std::isnan(e.altitude);
            if (ground != on_ground)
                close();
            on_ground = ground;
            double altitude = ground ? 0.0 : e.altitude;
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

// A column of the CSV: its name, whether the row's record gives it, and its
// value as a number in the format given; the header and the rows both come
// from the one table.
template <class Record>
struct Column {
    const char* name;
    const char* format;
    bool (*known)(const Record&);
    double (*value)(const Record&);
};

template <uint32_t Bit>
bool has(const GPS_Full_Fix& x)
{
    return (x.known & Bit) != 0;
}
template <class Record>
bool always(const Record&)
{
    return true;
}

using Fix_Column = Column<GPS_Full_Fix>;
#define FIX_VALUE(member) [](const GPS_Full_Fix& x) { return static_cast<double>(x.member); }
const Fix_Column FULL_FIX_COLUMNS[] = {
    {"mode", "%.0f", always, FIX_VALUE(mode)},
    {"status", "%.0f", always, FIX_VALUE(status)},
    {"latitude", "%.9f", has<GPS_FULL_FIX_HAS_POSITION>, FIX_VALUE(latitude)},
    {"longitude", "%.9f", has<GPS_FULL_FIX_HAS_POSITION>, FIX_VALUE(longitude)},
    {"altitude_msl_m", "%.4f", has<GPS_FULL_FIX_HAS_ALTITUDE>, FIX_VALUE(altitude_msl)},
    {"geoid_separation_m", "%.4f", has<GPS_FULL_FIX_HAS_GEOID>, FIX_VALUE(geoid_separation)},
    {"speed_mps", "%.4f", has<GPS_FULL_FIX_HAS_SPEED>, FIX_VALUE(speed)},
    {"course_deg", "%.3f", has<GPS_FULL_FIX_HAS_COURSE>, FIX_VALUE(course)},
    {"magnetic_variation_deg", "%.3f", has<GPS_FULL_FIX_HAS_MAGVAR>, FIX_VALUE(magnetic_variation)},
    {"climb_mps", "%.4f", has<GPS_FULL_FIX_HAS_CLIMB>, FIX_VALUE(climb)},
    {"pdop", "%.2f", has<GPS_FULL_FIX_HAS_PDOP>, FIX_VALUE(pdop)},
    {"hdop", "%.2f", has<GPS_FULL_FIX_HAS_HDOP>, FIX_VALUE(hdop)},
    {"vdop", "%.2f", has<GPS_FULL_FIX_HAS_VDOP>, FIX_VALUE(vdop)},
    {"gdop", "%.2f", has<GPS_FULL_FIX_HAS_GDOP>, FIX_VALUE(gdop)},
    {"tdop", "%.2f", has<GPS_FULL_FIX_HAS_TDOP>, FIX_VALUE(tdop)},
    {"xdop", "%.2f", has<GPS_FULL_FIX_HAS_XDOP>, FIX_VALUE(xdop)},
    {"ydop", "%.2f", has<GPS_FULL_FIX_HAS_YDOP>, FIX_VALUE(ydop)},
    {"error_source", "%.0f", has<GPS_FULL_FIX_HAS_ERROR_XY | GPS_FULL_FIX_HAS_ERROR_ALT>, FIX_VALUE(error_source)},
    {"error_longitude_m", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_XY>, FIX_VALUE(error_longitude)},
    {"error_latitude_m", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_XY>, FIX_VALUE(error_latitude)},
    {"error_altitude_m", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_ALT>, FIX_VALUE(error_altitude)},
    {"error_major_m", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_ELLIPSE>, FIX_VALUE(error_major)},
    {"error_minor_m", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_ELLIPSE>, FIX_VALUE(error_minor)},
    {"error_orientation_deg", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_ELLIPSE>, FIX_VALUE(error_orientation)},
    {"error_rms_m", "%.3f", has<GPS_FULL_FIX_HAS_ERROR_ELLIPSE>, FIX_VALUE(error_rms)},
    {"gga_quality", "%.0f", [](const GPS_Full_Fix& x) { return x.gga_quality != 255; }, FIX_VALUE(gga_quality)},
    {"mode_indicator", "%c", [](const GPS_Full_Fix& x) { return x.mode_indicator >= 'A' && x.mode_indicator <= 'Z'; },
     FIX_VALUE(mode_indicator)},
    {"satellites_used", "%.0f", has<GPS_FULL_FIX_HAS_SATS_USED>, FIX_VALUE(satellites_used)},
    {"satellites_seen", "%.0f", has<GPS_FULL_FIX_HAS_SATS_SEEN>, FIX_VALUE(satellites_seen)},
    {"antenna_status", "%.0f", always, FIX_VALUE(antenna_status)},
    {"dgps_age_s", "%.1f", has<GPS_FULL_FIX_HAS_DGPS_AGE>, FIX_VALUE(dgps_age)},
    {"dgps_station", "%.0f", has<GPS_FULL_FIX_HAS_DGPS_STATION>, FIX_VALUE(dgps_station)},
    {"time_ns", "%.0f", has<GPS_FULL_FIX_HAS_TIME_NS>, FIX_VALUE(time_ns)},
    {"failed_system", "%.0f", has<GPS_FULL_FIX_HAS_FAILED_SATELLITE>, FIX_VALUE(failed_system)},
    {"failed_number", "%.0f", has<GPS_FULL_FIX_HAS_FAILED_SATELLITE>, FIX_VALUE(failed_number)},
};
#undef FIX_VALUE

using Record_Column = Column<GPS_Fix_Record>;
#define RECORD_VALUE(member) [](const GPS_Fix_Record& r) { return static_cast<double>(r.member); }
const Record_Column RECORD_COLUMNS[] = {
    {"year", "%.0f", always, RECORD_VALUE(year)},
    {"month", "%.0f", always, RECORD_VALUE(month)},
    {"day", "%.0f", always, RECORD_VALUE(day)},
    {"hour", "%.0f", always, RECORD_VALUE(hour)},
    {"minute", "%.0f", always, RECORD_VALUE(minute)},
    {"second", "%.0f", always, RECORD_VALUE(second)},
    {"latitude_units", "%.0f", always, RECORD_VALUE(latitude)},
    {"longitude_units", "%.0f", always, RECORD_VALUE(longitude)},
    {"speed_units", "%.0f", always, RECORD_VALUE(speed)},
    {"course_units", "%.0f", always, RECORD_VALUE(course)},
    {"altitude_m", "%.0f", always, RECORD_VALUE(altitude)},
    {"fix_quality", "%.0f", always, RECORD_VALUE(fix_quality)},
    {"satellites_used", "%.0f", always, RECORD_VALUE(satellites_used)},
    {"fix_mode", "%c", [](const GPS_Fix_Record& r) { return r.fix_mode > ' '; }, RECORD_VALUE(fix_mode)},
    {"fix_type", "%c", [](const GPS_Fix_Record& r) { return r.fix_type > ' '; }, RECORD_VALUE(fix_type)},
    {"pdop", "%.0f", always, RECORD_VALUE(pdop)},
    {"hdop", "%.0f", always, RECORD_VALUE(hdop)},
    {"vdop", "%.0f", always, RECORD_VALUE(vdop)},
    {"antenna_status", "%.0f", always, RECORD_VALUE(antenna_status)},
};
#undef RECORD_VALUE

template <class Record, size_t N>
std::string header(const Column<Record> (&columns)[N], const char* leading)
{
    std::string out = leading;
    for (const Column<Record>& c : columns)
        out += std::string(",") + c.name;
    return out + "\n";
}

template <class Record, size_t N>
void cells(std::string& row, const Column<Record> (&columns)[N], const Record& record)
{
    for (const Column<Record>& c : columns) {
        row += ',';
        if (!c.known(record))
            continue;
        char text[64];
        double v = c.value(record);
        if (c.format[1] == 'c')
            std::snprintf(text, sizeof text, "%c", static_cast<char>(v));
        else
            std::snprintf(text, sizeof text, c.format, v);
        row += text;
    }
}

}  // namespace

std::string csv_cell(const std::string& text)
{
    // A spreadsheet runs a cell that begins with = + - @ as a formula: such
    // text is kept as text by a leading quote mark.
    bool formula = !text.empty() && std::strchr("=+-@", text[0]) != nullptr;
    if (!formula && text.find_first_of("\",\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    if (formula)
        out += '\'';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_text(const Run_Log& run, const Figures& f)
{
    const std::vector<Epoch>& epochs = run.epochs();
    const std::vector<GPS_Full_Fix>& full = run.full_fixes();
    const std::vector<GPS_Fix_Record>& records = run.records();
    bool standard = !full.empty() || records.empty();
    std::string out = standard ? header(FULL_FIX_COLUMNS, "epoch,placed_utc,utc,fix_class")
                               : header(RECORD_COLUMNS, "epoch,placed_utc,fix_class");
    for (size_t i = 0; i < epochs.size(); ++i) {
        std::string row = std::to_string(i) + "," + instant(f.timeline.at_ms[i], f.dated);
        if (standard && i < full.size()) {
            row += "," + gpsd::iso_time_ms(full[i].time_ms, full[i].known);
            row += "," + csv_cell(fix_class_name(epochs[i].fix));
            cells(row, FULL_FIX_COLUMNS, full[i]);
        } else if (!standard && i < records.size()) {
            row += "," + csv_cell(fix_class_name(epochs[i].fix));
            cells(row, RECORD_COLUMNS, records[i]);
        }
        out += row + "\n";
    }
    return out;
}

}  // namespace report
