// GPGGA, GPGSA and GPRMC into one fix record in local time; GPTXT antenna reports
// and the GPSFW firmware version.
#ifndef NQX_VDD_GPS_PARSER_H
#define NQX_VDD_GPS_PARSER_H

#include "constellation.h"
#include "epoch_assembler.h"
#include "integrity_monitor.h"
#include "record_queue.h"
#include "sky.h"
#include "time_service.h"
#include "nqx_vdd.h"
#include "nqx_vdd_gsv_parser.h"
#include "nqx_vdd_nmea_parser.h"

#include <pthread.h>

#include <atomic>

constexpr int FIRMWARE_VERSION_SIZE = 51;

class NQX_VDD_GPS_Parser;
// A UBX message read beside the sentences: its class and id, the least
// payload it must carry, and the assembler's reading of that payload.
struct Ubx_Entry {
    uint8_t message_class;
    uint8_t message_id;
    uint16_t min_payload;
    void (*handler)(NQX_VDD_GPS_Parser* parser, const uint8_t* payload, uint32_t length);
};

// Full fixes held for a reader: five seconds of a 20 Hz receiver, and more.
constexpr uint32_t FULL_FIX_QUEUE_SIZE = 128;
// The 40-byte records held for a reader, as the unit held them.
constexpr int32_t FIX_RING_SIZE = 30;

class NQX_VDD_GPS_Parser : public NQX_VDD_NMEA_Parser<GPS_Fix_Record, FIX_RING_SIZE>,
                           private Epoch_Assembler::Output,
                           private Time_Service::Integrity_Check {
public:
    // The unit's profile hands satellites it reads in GGA and GSA to the GSV
    // parser that gsv returns (none while it cannot be made).
    explicit NQX_VDD_GPS_Parser(NQX_VDD_GSV_Parser* (*gsv)() = get_gsv_parser);

    int handle_gga(char* line, Fields spans, int field_count, bool* complete);
    int handle_gsa(char* line, Fields spans, int field_count, bool* complete);
    int handle_rmc(char* line, Fields spans, int field_count, bool* complete);
    int handle_sfw(char* line, Fields spans, int field_count, bool* complete);
    int handle_txt(char* line, Fields spans, int field_count, bool* complete);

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

    // ---- the standard profile: one table of sentence types, an epoch
    // assembler and a sky of their own ----
    Sky& sky() { return sky_; }
    Epoch_Assembler& epochs() { return epochs_; }
    // A new run of work: epochs, dates and the time service start afresh; the
    // records and the sky held for readers stay theirs.
    void start_run();
    Record_Queue<GPS_Full_Fix, FULL_FIX_QUEUE_SIZE> full_fixes;
    // Each full fix to the listener in place of the queue; null gives them to
    // the queue again. Returns once a call in progress has returned.
    void set_epoch_listener(const NQX_VDD_Epoch_Listener* listener);
    // True on the thread that is calling the listener, while it is: a call
    // back into the module from there (a read that would wait for epochs the
    // caller itself holds up, a stop that would join the caller's own thread,
    // setting the listener whose lock the caller holds) is refused.
    static bool in_epoch_listener()
    {
        uint64_t calling = listener_thread_.load(std::memory_order_acquire);
        return calling != 0 && calling == static_cast<uint64_t>(pthread_self());
    }
    // Each epoch's time against the local clocks, and PPS.
    Time_Service& time() { return time_; }
    // Whether each epoch can be trusted.
    Integrity_Monitor& integrity() { return integrity_; }
    // UBX NAV-SIG's signals: each satellite's strongest C/N0, for the
    // integrity rules of an epoch that brought no GSV.
    void receiver_signals(const uint8_t* payload, uint32_t length);

    void end_of_input() override;
    void line_arrived(const NQX_OS::Time_Stamp& stamp) override;
    // UBX messages the standard profile reads (the table in the tables file).
    bool frame_arrived(int kind, const uint8_t* frame, uint32_t length) override;
    void pps_edge(const NQX_OS::Time_Stamp& edge) override;

private:
    NQX_VDD_GSV_Parser* (*const gsv_)();
    void epoch_fix(GPS_Full_Fix& full, GPS_Fix_Record* record, const NQX_OS::Time_Stamp& arrival) override;
    void receiver_leap_seconds(int32_t gps_minus_utc) override
    {
        time_.receiver_leap(true, gps_minus_utc, false, 0, 0);
    }
    bool hand_to_listener(const GPS_Full_Fix& full);
    bool spoofed_after(uint8_t quality) override { return integrity_.time_judged(quality); }
    Integrity_Monitor integrity_;
    // The epoch's sky as the integrity monitor takes it, off the data thread's stack.
    Integrity_Monitor::Satellite_Level integrity_sky_[Integrity_Monitor::SKY_CAPACITY];
    // The last NAV-SIG's satellites, until an epoch takes them.
    Integrity_Monitor::Satellite_Level signal_sky_[Integrity_Monitor::SKY_CAPACITY];
    int signal_sky_count_ = 0;
    bool signal_sky_fresh_ = false;
    // The thread calling the listener, 0 when none is (one at a time: the
    // listener's lock is held). Not thread_local: the module is dlclosed.
    static std::atomic<uint64_t> listener_thread_;
    Time_Service time_;

    // Held across a call, so that a listener removed is called no more.
    NQX_Thread_Mutex listener_mutex_;
    NQX_VDD_Epoch_Listener listener_ NQX_GUARDED_BY(listener_mutex_) = {};
    GPS_Sky listener_sky_ NQX_GUARDED_BY(listener_mutex_);  // off the data thread's stack

    Sky sky_;
    Epoch_Assembler epochs_{sky_, *this};
};
NQX_VDD_GPS_Parser* get_gps_parser();

#endif
