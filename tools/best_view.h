// A device that follows the best of the receivers served: the one with the
// best fix (3D before 2D, RTK fixed before float before DGPS before a plain
// fix), keeping to it while it keeps its fix and no other is of a better
// kind or far smaller error; when it loses its fix or falls silent, the next
// best is followed (a boat's failover). Each switch is told: on stderr, and to
// clients with a DEVICE of this one whose subtype names the receiver followed.
#ifndef BEST_VIEW_H
#define BEST_VIEW_H

#include "device_reports.h"
#include "gpsd_objects.h"

#include "annotated_mutex.h"

#include <chrono>
#include <map>
#include <string>

class Best_View {
public:
    // name: this device's path; a receiver silent for longer than stale is
    // no candidate.
    Best_View(Device_Reports& out, std::string name, std::chrono::milliseconds stale = std::chrono::milliseconds(2500));
    // An epoch of receiver from: its reports go out as this device's when it
    // is the one followed. Any thread.
    void epoch(const std::string& from, const Epoch_Lines& lines) NQX_EXCLUDES(lock_);
    // The receiver followed now; empty while none has a fix.
    std::string followed() NQX_EXCLUDES(lock_);

    // How good a fix is: higher is better; 0 is none.
    static int kind_of(const gpsd::Json& tpv);

private:
    struct Candidate {
        int kind = 0;
        double error_m = 1e9;  // eph; unknown is worst
        std::chrono::steady_clock::time_point heard;
    };
    bool better(const Candidate& a, const Candidate& b) const;

    Device_Reports& out_;
    const std::string name_;
    const std::chrono::milliseconds stale_;
    Annotated_Mutex lock_;
    std::map<std::string, Candidate> candidates_ NQX_GUARDED_BY(lock_);
    std::string followed_ NQX_GUARDED_BY(lock_);
};

#endif
