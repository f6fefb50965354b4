// The standard profile's fix: the sentences of one epoch (one UTC time with
// its fraction) assembled into a full fix and the unit's 40-byte record, both
// handed out when the epoch is whole. An epoch is whole when the sentence that
// closed the last one comes again, or, until that is known, when the time moves.
#ifndef EPOCH_ASSEMBLER_H
#define EPOCH_ASSEMBLER_H

#include "civil_time.h"
#include "closing_rule.h"
#include "constellation.h"
#include "gps_dates.h"
#include "nqx_vdd.h"
#include "nqx_vdd_sentence_parser.h"
#include "sky.h"

#include <atomic>
#include <cstdint>

class Epoch_Assembler {
public:
    // Where whole epochs go. The 40-byte record is in UTC, its antenna status
    // left for the receiver of it to fill; both are the assembler's scratch,
    // the receiver's to change before it keeps them.
    class Output {
    public:
        // arrival: when the epoch's first sentence began to arrive (not known
        // for a log's lines). record is null for a cycle without a time:
        // the full fix says so, the 40-byte record cannot.
        virtual void epoch_fix(GPS_Full_Fix& full, GPS_Fix_Record* record, const NQX_OS::Time_Stamp& arrival) = 0;
        // What the receiver says of leap seconds (PUBX,04): GPS - UTC.
        virtual void receiver_leap_seconds(int32_t gps_minus_utc) = 0;

    protected:
        ~Output() = default;
    };

    Epoch_Assembler(Sky& sky, Output& output) : sky_(sky), output_(output) {}
    Epoch_Assembler(const Epoch_Assembler&) = delete;
    Epoch_Assembler& operator=(const Epoch_Assembler&) = delete;

    void reset();

    // Sentence handlers: the fields of a split sentence, as many as the table
    // row asks for at least. 1 when taken or ignored, 0 when refused.
    int gga(const char* line, Fields spans, int field_count);
    // UBX NAV-PVT's payload: the receiver's accuracy estimates for the epoch
    // of its time, used in place of the DOPs' and GST's.
    void nav_pvt(const uint8_t* payload, uint32_t length);
    int gns(const char* line, Fields spans, int field_count);
    int rmc(const char* line, Fields spans, int field_count);
    int gll(const char* line, Fields spans, int field_count);
    int gsa(const char* line, Fields spans, int field_count);
    int gsv(const char* line, Fields spans, int field_count);
    int gst(const char* line, Fields spans, int field_count);
    // The receiver's integrity check: expected errors, and the satellite
    // most likely failed.
    int gbs(const char* line, Fields spans, int field_count);
    // u-blox's PUBX,00: its own accuracy estimates; PUBX,04: its leap seconds
    // (the other PUBX are not read).
    int pubx(const char* line, Fields spans, int field_count);
    int vtg(const char* line, Fields spans, int field_count);
    int zda(const char* line, Fields spans, int field_count);

    // Nothing more will arrive: the open epoch is whole.
    void end_of_input();
    // The next sentence began to arrive at this moment.
    void line_arrived(const NQX_OS::Time_Stamp& stamp) { arrival_ = stamp; }
    // Values left out of full fixes because no receiver can write them.
    uint64_t values_refused() const { return values_refused_.load(std::memory_order_relaxed); }

    // A coordinate as written ("ddmm.mmmm", "dddmm.mmmm", any number of
    // decimals), 'S' and 'W' negative: degrees and 1/2560 arc-second. False
    // (both 0) when the field holds none.
    static bool parse_coordinate(const char* text, int32_t length, char hemisphere, double* degrees,
                                 int32_t* units);
    // Time of day in milliseconds from "hhmmss[.sss]"; -1 when there is none.
    static int32_t parse_time_of_day(const char* text, int32_t length);

private:
    struct Epoch {
        int32_t time = -1;  // ms of the day; -1 while no sentence has told it
        bool rmc = false, gga = false, gns = false, gll = false;
        bool fix_valid = false;  // what the fix sentences say
        char mode_indicator = 0;
        int32_t gga_quality = -1;
        bool position = false;
        bool position_from_rmc = false;
        // GGA's, GNS's or GLL's coordinates as written, read only without RMC.
        static constexpr int COORDINATE_TEXT = 24;
        bool deferred_position = false;
        uint8_t latitude_length = 0, longitude_length = 0;
        char latitude_hemisphere = 0, longitude_hemisphere = 0;
        char latitude_text[COORDINATE_TEXT];
        char longitude_text[COORDINATE_TEXT];
        double latitude = 0, longitude = 0;
        int32_t latitude_units = 0, longitude_units = 0;
        bool speed = false, course = false, magvar = false;
        double knots = 0, course_deg = 0, magvar_deg = 0;
        int16_t speed_unit = 0, course_unit = 16384;  // the record's north when no course is given
        bool date = false;
        int64_t date_days = 0;
        int32_t satellites_used = -1;
        bool altitude = false, geoid = false;
        double altitude_m = 0, geoid_m = 0;
        bool dgps_age = false, dgps_station = false;
        double dgps_age_s = 0, dgps_station_id = 0;
        bool fix_hdop = false;  // HDOP of GGA or GNS
        double fix_hdop_value = 0;
        int32_t gsa_count = 0;
        char gsa_mode = 0, gsa_type = 0;
        bool pdop = false, hdop = false, vdop = false;
        double pdop_value = 0, hdop_value = 0, vdop_value = 0;
        double gst_values[7] = {};  // rms, major, minor, orientation, latitude, longitude, altitude
        uint8_t gst_known = 0;
        double gbs_values[3] = {};  // latitude, longitude, altitude errors
        uint8_t gbs_known = 0;
        uint8_t failed_prn = 0;  // the view's PRN; 0 none
        bool pubx_accuracy = false;
        double pubx_horizontal_m = 0, pubx_vertical_m = 0;
        Prn_Set used;
        bool any = false;  // anything at all was taken
        // The first fix sentence of a cycle that came with no time (a receiver
        // before its first fix); 0 when none did.
        uint64_t untimed_key = 0;
        // Satellites told after its last one: they open the next cycle.
        bool satellites_after_untimed = false;
        NQX_OS::Time_Stamp arrival;  // of its first sentence
    };

    // Places a sentence of the given time (-1: none) in its epoch; false when
    // it belongs to an epoch already handed out.
    bool place(int32_t time)
    {
        if (!place_in_epoch(time))
            return false;
        if (!epoch_.arrival.known())
            epoch_.arrival = arrival_;
        return true;
    }
    bool place_in_epoch(int32_t time);
    // A fix sentence with no time: the open epoch, while it has none, is a
    // cycle without a fix, whole when that sentence comes again.
    void untimed_fix_sentence(uint64_t key);
    // GSA and GSV: placed in the open epoch.
    void place_satellites()
    {
        place(-1);
        if (epoch_.untimed_key != 0)
            epoch_.satellites_after_untimed = true;
    }
    // A sentence that may close an epoch has been taken.
    void closing_candidate(uint64_t key);
    void end_epoch();
    // Hands out the epoch: its full fix and the unit's record, built by the
    // parts below in turn.
    void publish(Epoch& e);
    // The date, carried from the last sentence that gave one across midnight.
    void carry_date(const Epoch& e);
    // Whether the fix sentences give a fix.
    static bool has_fix(const Epoch& e);
    // DOPs as written, and the rest from the used satellites' directions.
    void add_dops(GPS_Full_Fix& f, const Epoch& e, bool fix);
    int mode_of(const Epoch& e, bool fix) const;
    // A fix's status, position, height, corrections, speed, course, climb.
    void add_position_and_motion(GPS_Full_Fix& f, const Epoch& e, int mode, int64_t time_ms);
    // The receiver's error estimates, the best it gave, and the failed satellite.
    // accuracy: the NAV-PVT estimates of the epoch, null when none came.
    struct Receiver_Accuracy;
    void add_errors(GPS_Full_Fix& f, const Epoch& e, int mode, const Receiver_Accuracy* accuracy);
    // The 40-byte record of the unit, in its own units and rules, of the
    // epoch's date (days since 1970, mended).
    GPS_Fix_Record unit_record(const Epoch& e, bool fix, int mode, int64_t days);
    void defer_position(const char* line, Fields fields);
    // Places a sentence by the time in time_field; false when it has none or
    // comes late for its epoch.
    bool timed_sentence(const char* line, Fields spans, int time_field);
    // Places a sentence of the given time (-1: the current epoch's); false,
    // and the sentence counted late, when its epoch was handed out already.
    bool placed(int32_t time, const char* line, Fields spans);
    // The system of the sentence's satellites (sentence_constellation), with
    // the ID in the field given (0 when none) through system_id.
    static Constellation system_named(const char* line, Fields spans, int field_count, int id_field,
                                      int64_t* system_id = nullptr);
    // GGA and GNS: where their geoid separation and correction age stand.
    void fix_fields(const char* line, Fields spans, int geoid_field, int age_field, int field_count);
    void speed_course_from(const char* line, Field_Span knots, Field_Span course);

    Sky& sky_;
    Output& output_;
    Epoch epoch_;
    NQX_OS::Time_Stamp arrival_;  // of the sentence being taken
    std::atomic<uint64_t> values_refused_{0};  // read by the counters' control code
    // Whether a value given is one a receiver can write; counts it when not.
    bool plausible(bool given, double value, double least, double most);
    // A number field: false when it is empty, or holds no number (counted
    // as refused then).
    bool number(const char* line, const Field_Span& f, double* value);
    // Number fields from field first on: a bit in the result for each one given.
    uint8_t numbers_from(const char* line, Fields spans, int first, double* values, int count);
    // The epoch handed out last.
    int32_t closed_time_ = -1;
    bool closed_ = false;  // the open epoch's predecessor ended by the closing sentence
    Closing_Rule closing_;
    // Carried from epoch to epoch.
    bool date_known_ = false;
    int64_t date_days_ = 0;
    int32_t date_time_ = 0;  // the time of day the date was last true at
    int64_t record_date_days_ = -1;  // the day record_date_ is of
    civil_time::Date record_date_{};
    bool last_altitude_ = false;
    double last_altitude_m_ = 0;
    int64_t last_time_ms_ = 0;
    int64_t untimed_cycles_ = 0;
    int last_mode_ = GPS_MODE_UNKNOWN;
    // Computed DOPs, kept while the used satellites and the sky stay the same.
    Prn_Set dops_used_;
    uint64_t dops_generation_ = ~uint64_t{0};
    bool dops_known_ = false;
    // The latest NAV-PVTs' estimates and the epochs they are for: the next
    // epoch's may come before this one is closed.
    struct Receiver_Accuracy {
        int32_t time = -1;  // ms of the day; -1: none
        int32_t time_ns = 0;  // the solution's time less that, ns
        bool resolved = true;  // the receiver's UTC has no seconds uncertainty
        double horizontal_m = 0, vertical_m = 0;
    };
    static constexpr int ACCURACIES_HELD = 4;
    Receiver_Accuracy accuracies_[ACCURACIES_HELD];
    int next_accuracy_ = 0;
    const Receiver_Accuracy* accuracy_of(int32_t time) const
    {
        for (const Receiver_Accuracy& a : accuracies_)
            if (a.time == time && time >= 0)
                return &a;
        return nullptr;
    }
    Dops dops_{};
};

#endif
