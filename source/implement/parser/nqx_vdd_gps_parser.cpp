#include "nqx_vdd_gps_parser.h"

#include "board_control.h"
#include "board_request_queue.h"
#include "civil_time.h"
#include "nmea_text.h"
#include "nqx_vdd_gsv_parser.h"
#include "record_units.h"
#include "shared_instance.h"
#include "vdd_config.h"

#include <cstring>

using nmea_text::leading_number;

namespace {

// Two characters as the record's byte, no character validated.
inline int8_t two_digit_value(const char* p)
{
    return static_cast<int8_t>(nmea_text::two_digits(p));
}

}  // namespace

int NQX_VDD_GPS_Parser::handle_gga(char* line, Fields spans, int, bool*)
{
    GPS_Fix_Record& r = current_record;
    r.fix_quality = static_cast<int8_t>(field_text(line, spans, 6)[0] - '0');
    if (spans[7].length < 2)
        return 0;
    r.satellites_used = two_digit_value(field_text(line, spans, 7));
    if (vdd_config.USE_GSV_DATA != 1) {
        GSV_Record synthetic;
        std::memset(&synthetic, 0x01, sizeof synthetic);
        synthetic.satellite_count = r.satellites_used;
        if (NQX_VDD_GSV_Parser* gsv = gsv_())
            gsv->publish(synthetic);
    }
    r.altitude = nmea_text::truncated_number(field_text(line, spans, 9));
    return 1;
}

int NQX_VDD_GPS_Parser::handle_gsa(char* line, Fields spans, int, bool*)
{
    uint8_t used[12];
    for (int i = 0; i < 12; ++i) {
        // Most of the twelve are empty.
        const Field_Span f = spans[3 + i];
        used[i] = f.length == 0 ? 0 : static_cast<uint8_t>(nmea_text::field_integer(line + f.offset, f.length));
    }
    if (NQX_VDD_GSV_Parser* gsv = gsv_())
        gsv->set_used_satellites(used, 12);
    GPS_Fix_Record& r = current_record;
    r.fix_mode = field_text(line, spans, 1)[0];
    r.fix_type = field_text(line, spans, 2)[0];
    r.pdop = static_cast<int16_t>(nmea_text::truncated_number(field_text(line, spans, 15)));
    r.hdop = static_cast<int16_t>(nmea_text::truncated_number(field_text(line, spans, 16)));
    r.vdop = static_cast<int16_t>(nmea_text::truncated_number(field_text(line, spans, 17)));
    return 1;
}

int32_t NQX_VDD_GPS_Parser::parse_coordinate(const char* text, int degree_width)
{
    int32_t degrees = 0;
    nmea_text::scan_width_int(text, degree_width, &degrees);
    // Minutes start after the degree digits, even when the field is shorter and
    // that is the next field of the line.
    double minutes = leading_number(text + degree_width);
    return nmea_text::trunc_to_i32(((degrees * 3600.0) + (minutes * 60.0)) * record_units::POSITION_UNITS_PER_ARC_SECOND +
                                   0.5);
}

int16_t NQX_VDD_GPS_Parser::parse_course(const char* text)
{
    int32_t a = 0, b = 0;
    nmea_text::scan_int_dot_int(text, &a, &b);
    double x = ((a * 100.0) + b) * 0.01 * record_units::COURSE_UNITS_PER_DEGREE;
    int64_t v = nmea_text::trunc_to_i32(x);
    return static_cast<int16_t>(record_units::COURSE_NORTH - v);
}

int NQX_VDD_GPS_Parser::handle_rmc(char* line, Fields spans, int, bool*)
{
    GPS_Fix_Record& r = current_record;
    if (spans[1].length < 6)
        return 0;
    const char* time = field_text(line, spans, 1);
    r.hour = two_digit_value(time);
    r.minute = two_digit_value(time + 2);
    r.second = two_digit_value(time + 4);
    r.latitude = spans[3].length == 0 ? 0 : parse_coordinate(field_text(line, spans, 3), 2);
    r.longitude = spans[5].length == 0 ? 0 : parse_coordinate(field_text(line, spans, 5), 3);
    float knots = 0.0f;
    nmea_text::scan_float(field_text(line, spans, 7), &knots);
    r.speed = static_cast<int16_t>(nmea_text::trunc_to_i64(static_cast<double>(knots) * record_units::TENTH_KMH_PER_KNOT));
    r.course = parse_course(field_text(line, spans, 8));
    if (spans[9].length < 6)
        return 0;
    const char* date = field_text(line, spans, 9);
    r.day = two_digit_value(date);
    r.month = two_digit_value(date + 2);
    r.year = static_cast<int16_t>(2000 + two_digit_value(date + 4));
    return 1;
}

int NQX_VDD_GPS_Parser::handle_txt(char* line, Fields spans, int, bool*)
{
    static constexpr char PREFIX[] = "ANTSTATUS=";
    constexpr int PREFIX_LENGTH = sizeof PREFIX - 1;
    if (spans[4].length < PREFIX_LENGTH || std::memcmp(field_text(line, spans, 4), PREFIX, PREFIX_LENGTH) != 0)
        return 1;
    const char* word = field_text(line, spans, 4) + PREFIX_LENGTH;
    size_t word_length = static_cast<size_t>(spans[4].length - PREFIX_LENGTH);
    static constexpr const char* WORDS[] = {"DONTKNOW", "OK", "SHORT", "OPEN"};
    for (int i = 0; i < 4; ++i) {
        if (std::strlen(WORDS[i]) == word_length && std::memcmp(word, WORDS[i], word_length) == 0) {
            set_antenna_status(i + 1);
            break;
        }
    }
    return 1;
}

int NQX_VDD_GPS_Parser::handle_sfw(char* line, Fields spans, int, bool*)
{
    if (firmware_version_received.load(std::memory_order_relaxed))
        return 1;
    const char* text = field_text(line, spans, 1);
    int n = spans[1].length < FIRMWARE_VERSION_SIZE - 1 ? spans[1].length : FIRMWARE_VERSION_SIZE - 1;
    std::memset(firmware_version, 0, sizeof firmware_version);
    std::memcpy(firmware_version, text, static_cast<size_t>(n));
    firmware_version_received.store(true, std::memory_order_release);
    if (NQX_VDD_Firmware_Callback callback = firmware_version_callback.load())
        callback(firmware_version);
    return 1;
}

void NQX_VDD_GPS_Parser::copy_firmware_version(char* destination, uint32_t size) const
{
    if (size == 0)
        return;
    uint32_t n = size < FIRMWARE_VERSION_SIZE ? size : FIRMWARE_VERSION_SIZE;
    if (firmware_version_received.load(std::memory_order_acquire))
        std::strncpy(destination, firmware_version, n);
    else
        std::memset(destination, 0, n);
    destination[n - 1] = '\0';
}

namespace {

using civil_time::month_length;

void next_day(GPS_Fix_Record* r)
{
    if (r->day + 1 <= month_length(r->year, r->month)) {
        r->day = static_cast<int8_t>(r->day + 1);
        return;
    }
    r->day = 1;
    if (r->month < 12) {
        r->month = static_cast<int8_t>(r->month + 1);
        return;
    }
    r->month = 1;
    r->year = static_cast<int16_t>(r->year + 1);
}

void previous_day(GPS_Fix_Record* r)
{
    if (r->day > 1) {
        r->day = static_cast<int8_t>(r->day - 1);
        return;
    }
    if (r->month > 1) {
        r->month = static_cast<int8_t>(r->month - 1);
    } else {
        r->month = 12;
        r->year = static_cast<int16_t>(r->year - 1);
    }
    r->day = static_cast<int8_t>(month_length(r->year, r->month));
}

}  // namespace

void NQX_VDD_GPS_Parser::shift_time(GPS_Fix_Record* r, int32_t offset_minutes)
{
    int total = r->hour * 60 + r->minute + offset_minutes;
    int days = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
    total -= days * 1440;
    r->hour = static_cast<int8_t>(total / 60);
    r->minute = static_cast<int8_t>(total % 60);
    // Without a date (month 0) only the time moves.
    if (r->month == 0)
        days = 0;
    // The fields come from the sentence unchecked: a few days at most.
    for (; days > 0; --days)
        next_day(r);
    for (; days < 0; ++days)
        previous_day(r);
}

void NQX_VDD_GPS_Parser::to_local_time(GPS_Fix_Record* r)
{
    r->hour = static_cast<int8_t>(r->hour + 8);
    if (r->hour < 24)
        return;
    r->hour = static_cast<int8_t>(r->hour % 24);
    r->day = static_cast<int8_t>(r->day + 1);
    int month = r->month;
    int length;
    if (month == 2) {
        length = civil_time::is_leap_year(r->year) ? 29 : 28;
    } else if ((month < 8 && month % 2 != 0) || (month >= 8 && month % 2 == 0)) {
        length = 31;
    } else {
        length = 30;
    }
    if (r->day <= length)
        return;
    r->day = static_cast<int8_t>(r->day % length);
    r->month = static_cast<int8_t>(r->month + 1);
    if (r->month <= 12)
        return;
    r->month = static_cast<int8_t>(r->month % 12);
    r->year = static_cast<int16_t>(r->year + 1);
}

void NQX_VDD_GPS_Parser::finish_fix_record(NQX_VDD_NMEA_Parser* parser, GPS_Fix_Record* record)
{
    // The unit's own conversion for its own offset, exactly as it always was.
    if (vdd_config.TIME_ZONE_MINUTES == UNIT_TIME_ZONE_MINUTES)
        to_local_time(record);
    else
        shift_time(record, vdd_config.TIME_ZONE_MINUTES);
    if (record->longitude == 0 || record->latitude == 0) {
        std::memset(reinterpret_cast<char*>(record) + 8, 0, sizeof *record - 8);
        record->fix_type = '1';
    }
    record->antenna_status = static_cast<NQX_VDD_GPS_Parser*>(parser)->antenna_status.load(std::memory_order_relaxed);
}

void NQX_VDD_GPS_Parser::set_antenna_status(int32_t status)
{
    if (status == antenna_status.load(std::memory_order_relaxed))
        return;
    antenna_status.store(status, std::memory_order_relaxed);
    switch (status) {
    case ANTENNA_STATUS_OK:
        board_request_queue().post(BOARD_REQUEST_ANTENNA, BOARD_CODE_ANTENNA_OK);
        break;
    case ANTENNA_STATUS_SHORT:
        board_request_queue().post(BOARD_REQUEST_ANTENNA, BOARD_CODE_ANTENNA_SHORT);
        break;
    case ANTENNA_STATUS_OPEN:
        board_request_queue().post(BOARD_REQUEST_ANTENNA, BOARD_CODE_ANTENNA_OPEN);
        break;
    default:
        break;
    }
    if (NQX_VDD_Antenna_Callback callback = antenna_status_callback.load())
        callback(status);
}

NQX_VDD_GPS_Parser* get_gps_parser()
{
    return Shared_Instance<NQX_VDD_GPS_Parser, Parser_Factory<NQX_VDD_GPS_Parser>>::get();
}
