// What the driver delivered over one run, kept for the report: every epoch's
// fix in brief, every satellite's path over the sky and its signal, the SNR
// met at each elevation. Fed by the host program's readers.
#ifndef REPORT_RUN_LOG_H
#define REPORT_RUN_LOG_H

#include "report_sink.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include "annotated_mutex.h"

#include <mutex>
#include <string>
#include <vector>

namespace report {

// What a fix rests on, as the report tells fixes apart.
enum class Fix_Class : uint8_t { none, fix_2d, fix_3d, dgps, rtk_float, rtk_fixed, other };
constexpr int FIX_CLASSES = 7;
const char* fix_class_name(Fix_Class c);
// From gpsd's mode and status numbers (GPS_Fix_Mode, GPS_Fix_Status).
Fix_Class classify(int mode, int status);

// Index of a GNSS_System in per-system tables.
constexpr int SYSTEMS = 8;
const char* system_name(int system);

constexpr double UNKNOWN = NAN;

struct Epoch {
    int64_t time_ms = -1;  // UTC, ms since 1970 (or of the day when the receiver gave no date); -1 unknown
    Fix_Class fix = Fix_Class::none;
    double latitude = UNKNOWN, longitude = UNKNOWN;  // degrees
    double altitude = UNKNOWN;                       // metres above mean sea level
    double speed = UNKNOWN;                          // m/s
    double hdop = UNKNOWN, pdop = UNKNOWN;
    double correction_age = UNKNOWN;  // s since the differential correction the fix used
    // The receiver's own estimates of its error (metres): horizontal, the
    // root sum of its two axes, and vertical; error_source says whence.
    double error_horizontal = UNKNOWN, error_vertical = UNKNOWN;
    uint8_t error_source = GPS_ERROR_NONE;
    uint16_t used = 0, seen = 0;
    std::array<uint8_t, SYSTEMS> seen_by_system{};
    std::array<uint8_t, SYSTEMS> used_by_system{};
    // The driver's integrity state of the epoch: its level (-1: none given),
    // the signs that hold it, and what the receiver and the sky showed.
    int8_t integrity = -1;
    uint32_t integrity_signs = 0;
    double jam_indicator = UNKNOWN, agc = UNKNOWN;
    double cn0_mean = UNKNOWN, cn0_spread = UNKNOWN;
    bool has_position() const { return !std::isnan(latitude) && !std::isnan(longitude); }
};

// Where a satellite was at one epoch (a point of its path).
struct Sky_Point {
    int16_t azimuth;
    int8_t elevation;
    bool used;
    uint8_t snr;  // dB-Hz there; 0: none
};

// A satellite's signal from this epoch on (until its next point): its SNR,
// 0 when heard without one, NO_SIGNAL when not in the epoch's sky at all.
struct Signal_Point {
    uint32_t epoch;  // index into the run's epochs
    uint8_t snr;
};
constexpr uint8_t NO_SIGNAL = 255;

// The bands a multi-band receiver hears a satellite on, by frequency; each
// system's signal there has a name of its own (band_name).
constexpr int BAND_GROUPS = 5;
const char* band_group_name(int group);
// The group of an NMEA 4.10 signal ID of a system, -1 when it is not one
// (0: the sentence gave none).
int band_group(int system, int signal);
// The signal's own name ("L2 CL", "E5b"); "" when unknown.
const char* band_name(int system, int signal);
constexpr int SIGNAL_IDS = 16;

struct Satellite {
    int system = 0;
    int number = 0;
    // Its C/N0 on each signal, by signal ID (only those heard with one).
    std::array<double, SIGNAL_IDS> signal_sum{};
    std::array<uint32_t, SIGNAL_IDS> signal_count{};
    bool ever_used = false;
    std::vector<Sky_Point> path;  // a point each time the place or use changed
    std::vector<Signal_Point> signal;  // a point each time its SNR changed, or it came or went
    uint32_t last_epoch = 0;  // the last epoch it was in
    uint32_t last_sky = 0;    // ... and which sky of the run that was (not every epoch brings one)
    double snr_sum = 0;
    uint32_t snr_count = 0;
    double average_snr() const { return snr_count > 0 ? snr_sum / snr_count : UNKNOWN; }
};

// One satellite of the last epoch that brought a sky.
struct Last_Signal {
    int system;
    int number;
    int snr;  // 0: not tracked
    bool used;
};

// One trusted epoch's time against the local clock (a live run).
struct Time_Point {
    int64_t utc_ms;
    double after_ms;  // its first byte after the second began: after the PPS edge, or by the local clock
    bool pps;
};

class Run_Log : public Report_Sink {
public:
    // The standard profile: a full fix and its epoch's sky.
    void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) override;
    // The epoch's integrity state, handed over just before it.
    void integrity(const GPS_Integrity& state) override;
    // The unit's profile: the 40-byte record (at zone_minutes from UTC, whole
    // seconds) and the 12-satellite view that followed it.
    explicit Run_Log(int zone_minutes = 0) : zone_minutes_(zone_minutes) {}
    void fix(const GPS_Fix_Record& r) override;
    void satellites(const GSV_Record& v) override;
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}
    void firmware(const std::string& version) override;

    // Read once the readers have stopped.
    const std::vector<Epoch>& epochs() const { return epochs_; }
    // Each epoch's full fix (standard profile) or 40-byte record (the
    // unit's) as the driver gave it, kept when asked for before the run.
    void keep_fixes() { keep_fixes_ = true; }
    const std::vector<GPS_Full_Fix>& full_fixes() const { return full_fixes_; }
    const std::vector<GPS_Fix_Record>& records() const { return records_; }
    // Keyed by system * 1000 + number.
    const std::map<int, Satellite>& satellites() const { return satellites_; }
    // The last whole sky: a run cut off mid-epoch ends on a part of one,
    // fewer satellites than the epoch before; then that epoch's.
    uint32_t skies() const { return skies_; }
    const std::vector<Last_Signal>& last_sky() const
    {
        return last_sky_.size() >= sky_before_.size() ? last_sky_ : sky_before_;
    }
    // Observations of SNR (dB-Hz, 1..99) at each whole elevation (0..90).
    const std::vector<uint32_t>& snr_by_elevation() const { return snr_by_elevation_; }
    static constexpr int SNR_BINS = 100;
    std::string firmware_version() const;

    // A live run: the driver's tick (ms, monotonic) when the first line
    // arrived, from its sentence tap; with the time the first fix was read,
    // the time to first fix from the first sentence.
    void first_line(uint32_t tick);
    // Seconds, or NaN when either end is unknown.
    double first_fix_after_first_line_s() const;

    // A live run's time samples (a reader thread of their own), and the
    // driver's time service as it stood at the end.
    void time_sample(const GPS_Time_Sample& s);
    void time_state(const NQX_VDD_Time_State& state) { time_state_ = state; }
    // Read once the time reader has stopped.
    const std::vector<Time_Point>& time_points() const NQX_NO_THREAD_SAFETY_ANALYSIS { return time_points_; }
    const NQX_VDD_Time_State& time_state() const { return time_state_; }

private:
    static constexpr int64_t MS_PER_DAY = 86400000;
    void date_earlier_epochs(int64_t first_dated_ms);
    Satellite& add_satellite(int system, int number, int elevation, int azimuth, int snr, bool used, bool has_place);

    const int zone_minutes_;
    std::vector<Epoch> epochs_;
    GPS_Integrity integrity_{};  // the next epoch's
    bool integrity_given_ = false;
    bool keep_fixes_ = false;
    std::vector<GPS_Full_Fix> full_fixes_;
    std::vector<GPS_Fix_Record> records_;
    std::map<int, Satellite> satellites_;
    std::vector<Last_Signal> last_sky_;
    std::vector<Last_Signal> sky_before_;
    uint32_t skies_ = 0;  // epochs that brought a sky
    std::vector<uint32_t> snr_by_elevation_ = std::vector<uint32_t>(91 * SNR_BINS, 0);
    GPS_Fix_Record pending_{};
    bool have_pending_ = false;
    bool dated_ = false;
    std::atomic<int64_t> first_line_tick_{-1};
    std::atomic<int64_t> first_fix_tick_{-1};
    Annotated_Mutex time_lock_;  // the time reader's thread adds to them
    std::vector<Time_Point> time_points_ NQX_GUARDED_BY(time_lock_);
    NQX_VDD_Time_State time_state_{};
    mutable Annotated_Mutex firmware_lock_;  // the driver's thread reports it
    std::string firmware_ NQX_GUARDED_BY(firmware_lock_);
};

}  // namespace report

#endif
