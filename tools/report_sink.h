// Where the host program's readers hand what the driver delivers: a terminal
// printer, or the gpsd server. The unit's profile hands over the 40-byte
// records and the 12-satellite view; the standard profile its full fixes.
#ifndef REPORT_SINK_H
#define REPORT_SINK_H

#include "nqx_vdd.h"

#include <string>

class Report_Sink {
public:
    virtual ~Report_Sink() = default;
    virtual void fix(const GPS_Fix_Record& r) = 0;
    // Called after every fix with the view as it is then.
    virtual void satellites(const GSV_Record& v) = 0;
    virtual void sensor(const Sensor_Record& r) = 0;
    virtual void antenna(int32_t status) = 0;
    virtual void firmware(const std::string& version) = 0;
    // The standard profile: one whole epoch's full fix, and the sky of that
    // epoch when it brought one (null otherwise).
    virtual void epoch(const GPS_Full_Fix& fix, const GPS_Sky* sky) = 0;
    // The standard profile: the integrity state of the epoch handed over
    // next, just before it.
    virtual void integrity(const GPS_Integrity&) {}
};

#endif
