// Prints what the driver delivers: a line per record, gpsd-style JSON objects,
// or a screen redrawn in place.
#ifndef PRINTER_H
#define PRINTER_H

#include "report_sink.h"

#include "annotated_mutex.h"

#include <mutex>
#include <string>

class Printer : public Report_Sink {
public:
    enum class Style { text, json, screen };
    // device names the source in JSON reports; times are at zone_minutes from UTC.
    // integrity: its state printed too (an INTEGRITY object each epoch, or a
    // line when the level changes); the screen always shows it.
    Printer(Style style, std::string device, int zone_minutes, bool integrity = false);

    void fix(const GPS_Fix_Record& r) override;
    void satellites(const GSV_Record& v) override;
    void sensor(const Sensor_Record& r) override;
    void antenna(int32_t status) override;
    void firmware(const std::string& version) override;
    void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) override;
    void integrity(const GPS_Integrity& state) override;
    void note(const std::string& key, const std::string& text);
    // A progress line on stderr, only when it is a terminal; records printed
    // meanwhile clear it first.
    void progress(double fraction_played, long lines);
    void end_progress();

private:
    void clear_progress() NQX_REQUIRES(lock_);
    void redraw() NQX_REQUIRES(lock_);
    std::string local_time(const GPS_Fix_Record& r) const;

    Annotated_Mutex lock_;  // the screen and what it shows: readers' threads print at once
    const Style style_;
    const std::string device_;
    const int zone_minutes_;
    const bool progress_on_terminal_;
    const bool integrity_;
    bool progress_shown_ NQX_GUARDED_BY(lock_) = false;
    bool have_fix_ NQX_GUARDED_BY(lock_) = false;
    bool have_view_ NQX_GUARDED_BY(lock_) = false;
    GPS_Fix_Record last_fix_ NQX_GUARDED_BY(lock_) = {};
    GSV_Record last_view_ NQX_GUARDED_BY(lock_) = {};
    bool full_ NQX_GUARDED_BY(lock_) = false;  // the standard profile's full fixes are shown
    GPS_Full_Fix last_full_ NQX_GUARDED_BY(lock_) = {};
    GPS_Sky last_sky_ NQX_GUARDED_BY(lock_) = {};
    bool have_sky_ NQX_GUARDED_BY(lock_) = false;
    GPS_Integrity last_integrity_ NQX_GUARDED_BY(lock_) = {};
    bool have_integrity_ NQX_GUARDED_BY(lock_) = false;
    std::string progress_ NQX_GUARDED_BY(lock_);
    std::string notes_ NQX_GUARDED_BY(lock_);
};

#endif
