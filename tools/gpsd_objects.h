// The reports of gpsd's JSON protocol (protocol 3.14, as gpsd 3.22 speaks it),
// made from the driver's records, and the driver's own extras as classes of
// their own.
#ifndef GPSD_OBJECTS_H
#define GPSD_OBJECTS_H

#include "nqx_vdd.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace gpsd {

using Json = nlohmann::ordered_json;

// The device the reports come from, as DEVICE describes it.
struct Device {
    std::string path;       // the serial port or the replayed file
    std::string activated;  // ISO 8601 UTC
    int bps = 0;            // 0: not a serial line
    double cycle = 0;       // seconds between epochs; 0 until known
    bool present = true;    // false: waited for, or gone (DEVICES lists none)
};

// A watch as a client set it.
struct Watch {
    bool enable = false;
    bool json = false;
    bool nmea = false;  // the sentences as received, from the driver's tap
    int raw = 0;        // 1 or 2: the sentences too
    bool pps = false;   // TOFF each epoch, PPS each edge (with JSON)
    bool integrity = false;  // INTEGRITY each epoch, and gpsd 3.26's jam and ant in TPV
};

// Records carry their date and time at zone_minutes from UTC.
Json tpv(const GPS_Fix_Record& fix, const std::string& device, int zone_minutes);
// DOPs come from the last fix, when there is one.
Json sky(const GSV_Record& view, const GPS_Fix_Record* last_fix, const std::string& device);
// The standard profile's full fix and the whole sky of its epoch.
Json tpv(const GPS_Full_Fix& fix, const std::string& device);
Json sky(const GPS_Sky& sky, const GPS_Full_Fix* fix_of_epoch, const std::string& device);
// The receiver's GST of the fix, when it sent one; null otherwise.
Json gst(const GPS_Full_Fix& fix, const std::string& device);
// gpsd's PRN of a satellite of the whole sky (GPS 1-32, SBAS 33-64, GLONASS
// 65-96, QZSS 193-202, Galileo 301-336, BeiDou 401-463, NavIC 801-814).
int gpsd_prn(const GPS_Sky_Satellite& s);
// The time of a full fix or sky as gpsd writes it; empty without a date.
std::string iso_time_ms(int64_t unix_ms, uint32_t known);
// Horizontal error (gpsd's eph): from the receiver's deviations, or HDOP
// times the horizontal user range error; negative when unknown.
double horizontal_error(const GPS_Full_Fix& fix);

// gpsd's TOFF of a time sample: the receiver's time, and the local clock when
// the epoch's first byte arrived; shm names its segment when one is fed.
Json toff(const GPS_Time_Sample& s, const std::string& device, const std::string& shm);
// gpsd's PPS of a sample's edge: the second it began, and the local clock at it.
Json pps(const GPS_Time_Sample& s, const std::string& device, const std::string& shm);

Json version();
Json device(const Device& d);
// DEVICES: the devices that are there.
Json devices(const std::vector<Device>& there);
Json watch(const Watch& w);
// POLL: each active device's last TPV, GST and SKY.
Json poll(const std::string& now, int active, const std::vector<const Json*>& tpv, const std::vector<const Json*>& gst,
          const std::vector<const Json*>& sky);
Json error(const std::string& message);

// The driver's integrity state of an epoch (its own class: a gpsd client that
// does not ask for it never meets it).
Json integrity(const GPS_Integrity& s, const std::string& device);
// gpsd 3.26's members of TPV the state gives: jam and ant.
void add_integrity(Json& tpv, const GPS_Integrity& s);
// The level's name (ok, degraded, jammed, spoofed) and each sign's in signs,
// with who saw it (the receiver, or a rule), for people to read.
const char* integrity_level_name(uint8_t level);
std::string integrity_signs_text(uint32_t signs);

Json antenna(int32_t status);
Json firmware(const std::string& version);
Json sensor(const Sensor_Record& r);

// gpsd's 3-field mode of a fix record: 1 no fix, 2 2D, 3 3D.
int mode_of(const GPS_Fix_Record& fix);
// The UTC time of a fix record, whose date and time are at zone_minutes from
// UTC, in seconds since 1970; false when the record has no valid date.
bool record_utc_seconds(const GPS_Fix_Record& fix, int zone_minutes, long long* seconds);
// gpsd's GNSS id and the system's own number of a PRN in the driver's numbering;
// false when the PRN is in no system's range.
bool gnss_of(int prn, int* gnssid, int* svid);
// Now, or a time_t, as gpsd writes times: 2024-01-31T12:00:00.000Z.
std::string iso_time(long long unix_seconds, int milliseconds = 0);
std::string iso_now();

const char* antenna_name(int32_t status);

// One report as a line: compact, ended by end (gpsd's clients expect "\r\n" on
// the wire); bytes that are no UTF-8 (a receiver's text) are replaced, never
// thrown on.
std::string line(const Json& j, const char* end = "\n");

}  // namespace gpsd

#endif
