// The gpsd reports nqx-vdd makes from records.
#include "gpsd_objects.h"

#include <gtest/gtest.h>

namespace {

GPS_Fix_Record fix_at(int year, int month, int day, int hour, int minute, int second)
{
    GPS_Fix_Record r{};
    r.year = static_cast<int16_t>(year);
    r.month = static_cast<int8_t>(month);
    r.day = static_cast<int8_t>(day);
    r.hour = static_cast<int8_t>(hour);
    r.minute = static_cast<int8_t>(minute);
    r.second = static_cast<int8_t>(second);
    r.fix_quality = 1;
    r.fix_type = '3';
    return r;
}

}  // namespace

TEST(GpsdObjects, TimeIsUtcWhateverZoneTheRecordsKeep)
{
    struct Case {
        GPS_Fix_Record fix;
        int zone_minutes;
        const char* time;
    } cases[] = {
        {fix_at(2010, 8, 22, 3, 0, 0), 480, "2010-08-21T19:00:00.000Z"},
        {fix_at(2025, 1, 1, 0, 30, 59), 480, "2024-12-31T16:30:59.000Z"},
        {fix_at(2024, 2, 29, 23, 59, 59), 0, "2024-02-29T23:59:59.000Z"},
        {fix_at(2024, 3, 1, 1, 0, 0), -300, "2024-03-01T06:00:00.000Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gpsd::tpv(c.fix, "d", c.zone_minutes)["time"], c.time);
    // No date yet: no time at all rather than a made-up one.
    EXPECT_FALSE(gpsd::tpv(GPS_Fix_Record{}, "d", 0).contains("time"));
}

TEST(GpsdObjects, ATpvCarriesWhatItsModeAllows)
{
    GPS_Fix_Record r = fix_at(2024, 5, 1, 12, 0, 0);
    r.latitude = -310521600;  // 9.36 degrees south
    r.longitude = 1658880000; // 50 degrees east
    r.altitude = -12;
    r.speed = 360;            // 36 km/h
    r.course = 0;             // east
    gpsd::Json three_d = gpsd::tpv(r, "/dev/ttyUSB0", 0);
    EXPECT_EQ(three_d["mode"], 3);
    EXPECT_DOUBLE_EQ(three_d["lat"].get<double>(), -310521600 / 9216000.0);
    EXPECT_DOUBLE_EQ(three_d["lon"].get<double>(), 180.0);
    EXPECT_EQ(three_d["altMSL"], -12.0);
    EXPECT_DOUBLE_EQ(three_d["speed"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(three_d["track"].get<double>(), 90.0);
    EXPECT_FALSE(three_d.contains("status"));

    r.fix_type = '2';
    r.fix_quality = 2;
    gpsd::Json two_d = gpsd::tpv(r, "d", 0);
    EXPECT_EQ(two_d["mode"], 2);
    EXPECT_EQ(two_d["status"], 2) << "differential";
    EXPECT_FALSE(two_d.contains("altMSL"));

    r.fix_quality = 0;
    gpsd::Json none = gpsd::tpv(r, "d", 0);
    EXPECT_EQ(none["mode"], 1);
    EXPECT_FALSE(none.contains("lat"));
    EXPECT_FALSE(none.contains("speed"));

    // The course a receiver left empty reads north: no track below 1 km/h.
    r = fix_at(2024, 5, 1, 12, 0, 0);
    r.course = 16384;
    r.speed = 3;
    EXPECT_FALSE(gpsd::tpv(r, "d", 0).contains("track"));
    r.speed = 10;
    EXPECT_DOUBLE_EQ(gpsd::tpv(r, "d", 0)["track"].get<double>(), 0.0);
    r.speed = 3;
    r.course = -16384;  // south
    EXPECT_DOUBLE_EQ(gpsd::tpv(r, "d", 0)["track"].get<double>(), 180.0);
    r.speed = 0;
    EXPECT_FALSE(gpsd::tpv(r, "d", 0).contains("track"));
}

// A full fix's error estimates where gpsd puts them: epx east-west (the
// longitude's), epy north-south, eph from the receiver's own deviations or
// from HDOP times the user range error of the fix's kind.
TEST(GpsdObjects, AFullFixsErrorsGoWhereGpsdPutsThem)
{
    GPS_Full_Fix f{};
    f.version = GPS_FULL_FIX_VERSION;
    f.size = sizeof f;
    f.mode = GPS_MODE_3D;
    f.status = GPS_STATUS_GPS;
    f.known = GPS_FULL_FIX_HAS_POSITION | GPS_FULL_FIX_HAS_ERROR_XY | GPS_FULL_FIX_HAS_ERROR_ALT | GPS_FULL_FIX_HAS_HDOP;
    f.error_longitude = 3;
    f.error_latitude = 4;
    f.error_altitude = 7;
    f.hdop = 2;
    f.error_source = GPS_ERROR_GST;
    gpsd::Json t = gpsd::tpv(f, "d");
    EXPECT_DOUBLE_EQ(t["epx"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(t["epy"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(t["epv"].get<double>(), 7.0);
    EXPECT_DOUBLE_EQ(t["eph"].get<double>(), 5.0) << "the root sum of the receiver's two axes";
    f.error_source = GPS_ERROR_DOP;
    EXPECT_DOUBLE_EQ(gpsd::tpv(f, "d")["eph"].get<double>(), 2 * GPS_UERE_HORIZONTAL);
    f.status = GPS_STATUS_DGPS;
    EXPECT_DOUBLE_EQ(gpsd::tpv(f, "d")["eph"].get<double>(), 2 * GPS_UERE_HORIZONTAL_DGPS);
    f.mode = GPS_MODE_NO_FIX;
    EXPECT_FALSE(gpsd::tpv(f, "d").contains("epx"));
}

// The integrity state as the client that asks gets it: gpsd 3.26's jam and
// ant in TPV (its antenna numbers, not the driver's), the rest in INTEGRITY.
TEST(GpsdObjects, IntegrityInGpsdsNamesAndItsOwnObject)
{
    GPS_Integrity s{};
    s.version = GPS_INTEGRITY_VERSION;
    s.size = sizeof s;
    s.level = GPS_INTEGRITY_SPOOFED;
    s.spoofing_state = GPS_SPOOFING_INDICATED;
    s.signs = GPS_INTEGRITY_RECEIVER_SPOOFING | GPS_INTEGRITY_RULE_POSITION;
    s.level_signs = s.signs | GPS_INTEGRITY_RULE_CN0_UNIFORM;
    s.known = GPS_INTEGRITY_HAS_RF | GPS_INTEGRITY_HAS_TIME | GPS_INTEGRITY_HAS_DATE;
    s.time_ms = 1714564800000;  // 2024-05-01T12:00:00Z
    s.jam_indicator = 150;
    s.agc = 2701;
    struct Case {
        int32_t antenna;
        int gpsd;
    } antennas[] = {{ANTENNA_STATUS_NONE, 0}, {ANTENNA_STATUS_DONTKNOW, 0}, {ANTENNA_STATUS_OK, 1},
                    {ANTENNA_STATUS_OPEN, 2}, {ANTENNA_STATUS_SHORT, 3}};
    for (const Case& c : antennas) {
        s.antenna_status = c.antenna;
        gpsd::Json tpv = {{"class", "TPV"}};
        gpsd::add_integrity(tpv, s);
        EXPECT_EQ(tpv["jam"], 150);
        EXPECT_EQ(tpv.contains("ant"), c.antenna != ANTENNA_STATUS_NONE) << c.antenna;
        if (c.antenna != ANTENNA_STATUS_NONE) {
            EXPECT_EQ(tpv["ant"], c.gpsd) << c.antenna;
        }
    }
    gpsd::Json j = gpsd::integrity(s, "/dev/ttyACM0");
    EXPECT_EQ(j["class"], "INTEGRITY");
    EXPECT_EQ(j["time"], "2024-05-01T12:00:00.000Z");
    EXPECT_EQ(j["level"], "spoofed");
    EXPECT_EQ(j["spoofing"], "indicated");
    EXPECT_EQ(j["signs"], gpsd::Json::array({"receiver_spoofing", "position"}));
    EXPECT_EQ(j["held"], gpsd::Json::array({"receiver_spoofing", "cn0_uniform", "position"}));
    EXPECT_EQ(j["jam"], 150);
    EXPECT_FALSE(j.contains("cn0")) << "no sky told";
    s.known &= ~GPS_INTEGRITY_HAS_DATE;
    EXPECT_FALSE(gpsd::integrity(s, "d").contains("time")) << "a time of day alone is no gpsd time";
    EXPECT_EQ(gpsd::integrity_signs_text(GPS_INTEGRITY_RULE_CN0_FALL | GPS_INTEGRITY_RECEIVER_ANTENNA),
              "the antenna is short or open (receiver); C/N0 fell across the sky (rule)");
}

TEST(GpsdObjects, EverySystemsRangeHasItsGnssIdAndOwnNumber)
{
    struct Case {
        int prn, gnssid, svid;
    } cases[] = {
        {1, 0, 1},    {32, 0, 32},   {33, 1, 120},  {64, 1, 151},  {65, 6, 1},   {96, 6, 32},
        {101, 2, 1},  {136, 2, 36},  {141, 3, 1},   {203, 3, 63},  {204, 5, 1},  {213, 5, 10},
        {214, 7, 1},  {227, 7, 14},
    };
    for (const Case& c : cases) {
        int gnssid = -1, svid = -1;
        ASSERT_TRUE(gpsd::gnss_of(c.prn, &gnssid, &svid)) << c.prn;
        EXPECT_EQ(gnssid, c.gnssid) << c.prn;
        EXPECT_EQ(svid, c.svid) << c.prn;
    }
    int gnssid, svid;
    for (int outside : {0, 97, 100, 137, 140, 228, 255})
        EXPECT_FALSE(gpsd::gnss_of(outside, &gnssid, &svid)) << outside;
}

TEST(GpsdObjects, SkyLeavesOutWhatTheRecordsDoNotKnow)
{
    GSV_Record v{};
    v.used_count = 14;  // the standard profile counts past the twelve slots
    v.satellite_count = 2;
    v.satellites[0] = GSV_Satellite{7, 45, 270, 40, {0, 0, 0}, 3};
    v.satellites[1] = GSV_Satellite{230, 5, 10, 0, {0, 0, 0}, 1};
    GPS_Fix_Record fix = fix_at(2024, 5, 1, 12, 0, 0);
    fix.pdop = 2;
    fix.hdop = 0;  // below 1
    fix.vdop = 1;
    gpsd::Json sky = gpsd::sky(v, &fix, "d");
    EXPECT_EQ(sky["pdop"], 2.0);
    EXPECT_EQ(sky["vdop"], 1.0);
    EXPECT_FALSE(sky.contains("hdop"));
    EXPECT_EQ(sky["nSat"], 2);
    EXPECT_EQ(sky["uSat"], 14);
    ASSERT_EQ(sky["satellites"].size(), 2u);
    EXPECT_EQ(sky["satellites"][0]["used"], true);
    EXPECT_EQ(sky["satellites"][0]["gnssid"], 0);
    EXPECT_FALSE(sky["satellites"][1].contains("gnssid")) << "PRN 230 is in no system's range";
    EXPECT_FALSE(gpsd::sky(v, nullptr, "d").contains("pdop")) << "no fix yet: no DOPs";
}

TEST(GpsdObjects, TextThatIsNoUtf8IsReplacedNotThrownOn)
{
    std::string line = gpsd::line(gpsd::firmware("ROM \xff\xfe 7.03\x01"), "\r\n");
    EXPECT_EQ(line, "{\"class\":\"FIRMWARE\",\"version\":\"ROM \xEF\xBF\xBD\xEF\xBF\xBD 7.03\\u0001\"}\r\n");
}
