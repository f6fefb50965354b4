// What the live page, the metrics and MQTT show of each receiver a service
// serves: its latest stretch of epochs, held as the report holds a run and
// drawn by the same code, and its state now.
//
// The readers' threads only queue copies of what the driver hands over; one
// thread of the board's own takes them, so that a page being made never
// holds up a client's reports. Memory stays bounded however long the service
// runs: each receiver's epochs are kept in two windows that start half a
// window apart, each begun afresh once it spans a whole one, and the page
// shows the older (between half a window and a whole one of the latest).
#ifndef LIVE_BOARD_H
#define LIVE_BOARD_H

#include "annotated_mutex.h"
#include "report_page.h"
#include "report_sink.h"
#include "run_log.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace live {

// A receiver's state at its latest epoch, for metrics and MQTT. NaN where
// the receiver gave none.
struct Device_State {
    std::string name;  // the device's path, as gpsd clients see it
    bool present = false;
    uint64_t epochs = 0;  // since the service started
    int64_t time_ms = -1;
    int mode = 0;  // gpsd's TPV mode: 0 unknown, 1 none, 2 2D, 3 3D
    report::Fix_Class fix = report::Fix_Class::none;
    double latitude = report::UNKNOWN, longitude = report::UNKNOWN, altitude = report::UNKNOWN;
    double speed = report::UNKNOWN;
    double hdop = report::UNKNOWN, pdop = report::UNKNOWN;
    double error_horizontal = report::UNKNOWN, error_vertical = report::UNKNOWN;  // m, as estimated
    double correction_age = report::UNKNOWN;                                      // s
    unsigned seen = 0, used = 0;
    // C/N0 of the satellites heard at the latest sky (dB-Hz).
    unsigned heard = 0;
    double cn0_mean = report::UNKNOWN, cn0_min = report::UNKNOWN, cn0_max = report::UNKNOWN;
    int integrity = -1;  // GPS_Integrity_Level, -1: not judged
    // The time service: the delay applied and learned, and its jitter (s).
    bool time_known = false;
    double time_offset_s = report::UNKNOWN, time_jitter_s = report::UNKNOWN;
    uint64_t time_samples = 0, time_held = 0;
    report::Driver_Counts counts;
    uint64_t records_dropped = 0;  // copies the board could not take in time
};

// What the process knows of a receiver apart from its records, asked once a
// cycle of the board: the driver's counts and its time service.
struct Device_Status {
    report::Driver_Counts counts;
    bool time_known = false;
    NQX_VDD_Time_State time{};
    bool present = true;
};

class Board {
public:
    struct Settings {
        // The span of one window (the page shows between half and all of it).
        std::chrono::seconds window{3600};
        // How often pages and states are made anew, at most.
        std::chrono::milliseconds interval{1000};
        // Records a device may have waiting; beyond, the newest are dropped.
        size_t queue_limit = 2048;
        // The window's span counted in the epochs themselves instead of by
        // the clock (tests: a window of N epochs; 0: by the clock).
        size_t window_epochs = 0;
    };
    explicit Board(Settings settings);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // A receiver: what its readers hand over goes to the sink returned
    // (valid as long as the board, safe from any thread, never blocking).
    // status is asked on the board's thread. Devices may be added at any time.
    using Status = std::function<Device_Status()>;
    Report_Sink& add_device(const std::string& name, bool unit_profile, Status status) NQX_EXCLUDES(lock_);

    void start();
    void stop() NQX_EXCLUDES(lock_);

    size_t device_count() const NQX_EXCLUDES(lock_);
    std::vector<std::string> device_names() const NQX_EXCLUDES(lock_);
    // Device k's latest page data (JSON text) once it is newer than version
    // after, waiting for it at most wait; null when none came (or the board
    // stops). version is set to the one returned.
    std::shared_ptr<const std::string> page(size_t k, uint64_t after, std::chrono::milliseconds wait,
                                            uint64_t* version) const NQX_EXCLUDES(lock_);
    std::vector<Device_State> states() const NQX_EXCLUDES(lock_);
    // Something the devices' status tells changed (a replay ended, say):
    // each page and state made again, though no record came.
    void nudge() NQX_EXCLUDES(lock_, wake_lock_);
    // Told on the board's thread after each cycle that made something new.
    void on_update(std::function<void()> told) NQX_EXCLUDES(lock_);
    bool stopping() const { return stopping_.load(); }

private:
    class Device;
    void run();
    void cycle() NQX_EXCLUDES(lock_);

    const Settings settings_;
    mutable Annotated_Mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Device>> devices_ NQX_GUARDED_BY(lock_);
    std::function<void()> update_told_ NQX_GUARDED_BY(lock_);
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // The board's thread sleeps until a record or a nudge comes.
    void wake_up() NQX_EXCLUDES(wake_lock_);
    Annotated_Mutex wake_lock_;
    std::condition_variable wake_;
    bool pending_ NQX_GUARDED_BY(wake_lock_) = false;
};

// The driver's counts since then (what one window saw).
report::Driver_Counts counts_since(const report::Driver_Counts& now, const report::Driver_Counts& then);

}  // namespace live

#endif
