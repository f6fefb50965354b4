// GPGGA, GPGSA and GPRMC into one fix record in local time; GPTXT antenna reports
// and the GPSFW firmware version.
#ifndef NQX_VDD_GPS_PARSER_H
#define NQX_VDD_GPS_PARSER_H

#include "nqx_vdd.h"
#include "nqx_vdd_nmea_parser.h"

#include <atomic>

constexpr int FIRMWARE_VERSION_SIZE = 51;

class NQX_VDD_GPS_Parser : public NQX_VDD_NMEA_Parser<GPS_Fix_Record, 30> {
public:
    NQX_VDD_GPS_Parser();

    int handle_gga(char* line, const Field_Span* spans, int field_count, bool* complete);
    int handle_gsa(char* line, const Field_Span* spans, int field_count, bool* complete);
    int handle_rmc(char* line, const Field_Span* spans, int field_count, bool* complete);
    int handle_sfw(char* line, const Field_Span* spans, int field_count, bool* complete);
    int handle_txt(char* line, const Field_Span* spans, int field_count, bool* complete);

    static int32_t parse_coordinate(const char* field, int degree_width);
    static int16_t parse_course(const char* field);
    // The unit's conversion from UTC to UTC+8.
    static void to_local_time(GPS_Fix_Record* record);
    // From UTC to UTC + offset_minutes, across a change of date in either
    // direction; the unit's own offset takes the unit's own conversion.
    static void shift_time(GPS_Fix_Record* record, int32_t offset_minutes);
    static void finish_fix_record(NQX_VDD_NMEA_Parser* parser, GPS_Fix_Record* record);

    void set_antenna_status(int32_t status);
    // At most min(size, 51) bytes, always NUL-terminated; nothing for size 0.
    void copy_firmware_version(char* destination, uint32_t size) const;

    // Written by application threads through the control codes, used by the
    // data-source thread.
    std::atomic<NQX_VDD_Antenna_Callback> antenna_status_callback{nullptr};
    std::atomic<NQX_VDD_Firmware_Callback> firmware_version_callback{nullptr};
    std::atomic<int32_t> antenna_status{ANTENNA_STATUS_NONE};
    char firmware_version[FIRMWARE_VERSION_SIZE] = {};
    // Set after firmware_version is written; readers of the text test it first.
    std::atomic<bool> firmware_version_received{false};

    static Sentence_Entry sentence_table_entries[5];
};

NQX_VDD_GPS_Parser* get_gps_parser();

#endif
