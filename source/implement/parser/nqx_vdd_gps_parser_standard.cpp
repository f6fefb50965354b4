// The GPS fix parser in the standard profile: GGA, GSA and RMC of any talker,
// one fix per epoch (the sentences of one UTC time), numbers as written,
// signed positions, and no position without a fix.
#include "constellation.h"
#include "nmea_text.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "vdd_config.h"

#include <cmath>
#include <cstring>

using nmea_text::leading_number;

Sentence_Entry NQX_VDD_GPS_Parser::standard_table_entries[4] = {
    {"GGA", bind_handler<NQX_VDD_GPS_Parser, &NQX_VDD_GPS_Parser::handle_standard_gga>, 0, 0, false},
    {"GSA", bind_handler<NQX_VDD_GPS_Parser, &NQX_VDD_GPS_Parser::handle_standard_gsa>, 0, 0, false},
    // RMC alone makes a fix: its silence is what the watchdog watches.
    {"RMC", bind_handler<NQX_VDD_GPS_Parser, &NQX_VDD_GPS_Parser::handle_standard_rmc>, 0, 0, true},
    {"TXT", bind_handler<NQX_VDD_GPS_Parser, &NQX_VDD_GPS_Parser::handle_txt>, 0, 0, false},
};

namespace {

inline const char* field(const char* line, const Field_Span* spans, int index)
{
    return line + spans[index].offset;
}

inline bool digits(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

inline int two_digits(const char* p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

int16_t dop(const char* text)
{
    return static_cast<int16_t>(nmea_text::trunc_to_i32(leading_number(text)));
}

}  // namespace

int32_t NQX_VDD_GPS_Parser::parse_time_of_day(const char* p, int32_t length)
{
    if (length < 6 || !digits(p, 6))
        return -1;
    int32_t cs = 0;
    if (length > 7 && p[6] == '.' && p[7] >= '0' && p[7] <= '9') {
        cs = (p[7] - '0') * 10;
        if (length > 8 && p[8] >= '0' && p[8] <= '9')
            cs += p[8] - '0';
    }
    return ((two_digits(p) * 60 + two_digits(p + 2)) * 60 + two_digits(p + 4)) * 100 + cs;
}

int32_t NQX_VDD_GPS_Parser::parse_signed_coordinate(const char* text, int32_t length, char hemisphere)
{
    if (length == 0)
        return 0;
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
            return 0;
        degrees = value / 100;
    }
    double minutes = leading_number(text + whole - 2);
    if (degrees > 180 || minutes >= 60)
        return 0;
    int32_t units = nmea_text::trunc_to_i32((degrees * 3600.0 + minutes * 60.0) * 2560.0 + 0.5);
    return hemisphere == 'S' || hemisphere == 'W' ? -units : units;
}

void NQX_VDD_GPS_Parser::begin_epoch(int32_t time)
{
    if (time == epoch.time)
        return;
    if (epoch.time >= 0) {
        expected_gsa = epoch.gsa_count;
        // A lost sentence does not hold an epoch back beyond its own time.
        if (!epoch.published && epoch.rmc)
            publish_epoch();
        if (NQX_VDD_GSV_Parser* gsv = get_gsv_parser())
            gsv->end_standard_epoch(epoch.used);
    }
    epoch = Standard_Epoch();
    epoch.time = time;
}

void NQX_VDD_GPS_Parser::publish_epoch_if_complete()
{
    if (epoch.published || !epoch.rmc || (gga_seen && !epoch.gga))
        return;
    // Wait for as many GSA as the last epoch had; until one epoch has ended,
    // for the next epoch.
    if (expected_gsa < 0 || epoch.gsa_count < expected_gsa)
        return;
    publish_epoch();
}

void NQX_VDD_GPS_Parser::publish_epoch()
{
    epoch.published = true;
    GPS_Fix_Record r = epoch.record;
    bool fix = epoch.rmc_valid && (!epoch.gga || epoch.gga_quality != 0);
    if (epoch.gga && epoch.gga_quality >= 0)
        r.fix_quality = static_cast<int8_t>(epoch.gga_quality);
    else
        r.fix_quality = static_cast<int8_t>(fix ? (epoch.rmc_mode == 'D' ? 2 : 1) : 0);
    if (epoch.gsa_applied == 0) {
        r.fix_mode = 'A';
        r.hdop = static_cast<int16_t>(epoch.gga_hdop);
    }
    // A fix type that says no fix while RMC and GGA report one (some receivers
    // send the GSA of the epoch before) gives way to theirs.
    if (fix && r.fix_type != '2' && r.fix_type != '3')
        r.fix_type = epoch.altitude_known ? '3' : '2';
    if (!epoch.gga)
        r.satellites_used = static_cast<int8_t>(epoch.used.count);
    shift_time(&r, vdd_config.TIME_ZONE_MINUTES);
    if (!fix) {
        std::memset(reinterpret_cast<char*>(&r) + 8, 0, sizeof r - 8);
        r.fix_type = '1';
    }
    r.antenna_status = antenna_status.load(std::memory_order_relaxed);
    publish(r);
}

int NQX_VDD_GPS_Parser::handle_standard_rmc(char* line, const Field_Span* spans, int field_count, bool* complete)
{
    *complete = false;
    if (field_count < 10)
        return 0;
    int32_t time = parse_time_of_day(field(line, spans, 1), spans[1].length);
    if (time < 0)
        return 1;  // no time, no epoch to put it in
    begin_epoch(time);
    GPS_Fix_Record& r = epoch.record;
    r.hour = static_cast<int8_t>(time / 360000);
    r.minute = static_cast<int8_t>(time / 6000 % 60);
    r.second = static_cast<int8_t>(time / 100 % 60);
    const char* date = field(line, spans, 9);
    if (spans[9].length >= 6 && digits(date, 6)) {
        r.day = static_cast<int8_t>(two_digits(date));
        r.month = static_cast<int8_t>(two_digits(date + 2));
        r.year = static_cast<int16_t>(2000 + two_digits(date + 4));
    }
    epoch.rmc_mode = field_count > 12 && spans[12].length > 0 ? field(line, spans, 12)[0] : 0;
    epoch.rmc_valid = field(line, spans, 2)[0] == 'A' && epoch.rmc_mode != 'N';
    r.latitude = parse_signed_coordinate(field(line, spans, 3), spans[3].length, field(line, spans, 4)[0]);
    r.longitude = parse_signed_coordinate(field(line, spans, 5), spans[5].length, field(line, spans, 6)[0]);
    r.speed = static_cast<int16_t>(nmea_text::trunc_to_i64(leading_number(field(line, spans, 7)) * 18.52));
    // Any number of turns is the same course; what is no number is north.
    double course = leading_number(field(line, spans, 8));
    course = std::isfinite(course) ? std::fmod(course, 360.0) : 0.0;
    r.course = static_cast<int16_t>(16384 - nmea_text::trunc_to_i64(course * 182.04444444444445));
    epoch.rmc = true;
    publish_epoch_if_complete();
    return 1;
}

int NQX_VDD_GPS_Parser::handle_standard_gga(char* line, const Field_Span* spans, int field_count, bool* complete)
{
    *complete = false;
    if (field_count < 10)
        return 0;
    int32_t time = parse_time_of_day(field(line, spans, 1), spans[1].length);
    if (time < 0)
        return 1;
    begin_epoch(time);
    GPS_Fix_Record& r = epoch.record;
    // An empty quality is unknown: the RMC status decides then.
    int64_t quality = nmea_text::field_integer(field(line, spans, 6), spans[6].length);
    epoch.gga_quality = spans[6].length == 0 ? -1 : quality < 0 || quality > 9 ? 0 : static_cast<int32_t>(quality);
    int64_t used = nmea_text::field_integer(field(line, spans, 7), spans[7].length);
    r.satellites_used = static_cast<int8_t>(used < 0 ? 0 : used > 127 ? 127 : used);
    epoch.gga_hdop = dop(field(line, spans, 8));
    epoch.altitude_known = spans[9].length > 0;
    r.altitude = nmea_text::trunc_to_i32(leading_number(field(line, spans, 9)));
    // The position comes from RMC, without which an epoch gives no fix.
    epoch.gga = true;
    gga_seen = true;
    publish_epoch_if_complete();
    return 1;
}

int NQX_VDD_GPS_Parser::handle_standard_gsa(char* line, const Field_Span* spans, int field_count, bool* complete)
{
    *complete = false;
    if (field_count < 18)
        return 0;
    if (epoch.time < 0)
        return 1;  // nothing to belong to yet
    ++epoch.gsa_count;
    // NMEA 4.10 names the system of the satellites in field 18; before, the talker.
    Constellation system = CONSTELLATION_NONE;
    if (field_count > 18 && spans[18].length > 0)
        system = system_id_constellation(nmea_text::field_integer(field(line, spans, 18), spans[18].length));
    if (system == CONSTELLATION_NONE)
        system = talker_constellation(field(line, spans, 0));
    for (int i = 3; i < 15; ++i) {
        if (spans[i].length == 0)
            continue;
        uint8_t prn = sky_prn(system, nmea_text::field_integer(field(line, spans, i), spans[i].length));
        if (prn != 0)
            epoch.used.add(prn);
    }
    if (!epoch.published) {
        GPS_Fix_Record& r = epoch.record;
        r.fix_mode = field(line, spans, 1)[0];
        r.fix_type = field(line, spans, 2)[0];
        r.pdop = dop(field(line, spans, 15));
        r.hdop = dop(field(line, spans, 16));
        r.vdop = dop(field(line, spans, 17));
        ++epoch.gsa_applied;
        publish_epoch_if_complete();
    }
    return 1;
}
