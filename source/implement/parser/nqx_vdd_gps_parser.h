// GPGGA, GPGSA and GPRMC into one fix record in local time; GPTXT antenna reports
// and the GPSFW firmware version.
#ifndef NQX_VDD_GPS_PARSER_H
#define NQX_VDD_GPS_PARSER_H

#include "constellation.h"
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
    // direction (without a date, month 0, only the time moves).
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

    // ---- the standard profile ----
    int handle_standard_gga(char* line, const Field_Span* spans, int field_count, bool* complete);
    int handle_standard_gsa(char* line, const Field_Span* spans, int field_count, bool* complete);
    int handle_standard_rmc(char* line, const Field_Span* spans, int field_count, bool* complete);
    // A coordinate as written ("ddmm.mmmm", "dddmm.mmmm", any number of
    // decimals) in 1/2560 arc-second, negative for 'S' and 'W'; 0 when empty.
    static int32_t parse_signed_coordinate(const char* field, int32_t length, char hemisphere);
    // Time of day in centiseconds from "hhmmss[.ss]"; -1 when there is none.
    static int32_t parse_time_of_day(const char* field, int32_t length);

    // One epoch of the standard profile: the sentences of one UTC time.
    struct Standard_Epoch {
        int32_t time = -1;  // centiseconds of the day; -1 before the first
        bool rmc = false;
        bool gga = false;
        bool published = false;
        bool rmc_valid = false;   // status A and a mode other than N
        char rmc_mode = 0;
        int32_t gga_quality = 0;
        bool altitude_known = false;
        int32_t gga_hdop = 0;
        int32_t gsa_applied = 0;  // GSA sentences taken into the record
        int32_t gsa_count = 0;    // GSA sentences of the epoch, late ones too
        GPS_Fix_Record record{};
        Prn_Set used;
    };
    Standard_Epoch epoch;
    // GSA sentences the last whole epoch had; -1 until one has ended.
    int32_t expected_gsa = -1;
    // The receiver sends GGA: an epoch waits for it.
    bool gga_seen = false;

    static Sentence_Entry standard_table_entries[4];

private:
    void begin_epoch(int32_t time);
    void publish_epoch_if_complete();
    void publish_epoch();
};

NQX_VDD_GPS_Parser* get_gps_parser();

#endif
