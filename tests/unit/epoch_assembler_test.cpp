// The standard profile's epochs, full fixes and sky, built on their own with a
// recording output: real receivers' sentences in, every field checked.
#include "dop_geometry.h"
#include "epoch_assembler.h"
#include "nmea_text.h"
#include "nqx_vdd_nmea_parser.h"
#include "sky.h"
#include "standard_sentences.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using test_support::sentence;

namespace {

struct Recording : Epoch_Assembler::Output {
    std::vector<GPS_Full_Fix> full;
    std::vector<GPS_Fix_Record> records;  // of the timed epochs
    void epoch_fix(GPS_Full_Fix& f, GPS_Fix_Record* r, const NQX_OS::Time_Stamp&) override
    {
        full.push_back(f);
        if (r != nullptr)
            records.push_back(*r);
    }
    std::vector<int32_t> leap_seconds;
    void receiver_leap_seconds(int32_t gps_minus_utc) override { leap_seconds.push_back(gps_minus_utc); }
};

// A sky and an assembler, fed split sentences by the profile's own list of types.
struct Standard {
    Sky sky;
    Recording out;
    Epoch_Assembler epochs{sky, out};

    // False when the line does not frame or its type has no handler here.
    bool feed(const std::string& line)
    {
        char buffer[512];
        size_t n = line.size() < sizeof buffer - 1 ? line.size() : sizeof buffer - 1;
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
        Field_Ends ends;
        int32_t status;
        int count = nmea_frame::split(buffer, static_cast<uint32_t>(n), &ends, &status, true);
        if (count == 0)
            return false;
        Fields spans = ends.fields();
        // A talker's type ("GGA" of GNGGA), or a vendor's whole name ("PUBX").
        std::string name(buffer + spans[0].offset);
        std::string type = name.size() == 5 && name[0] != 'P' ? name.substr(2) : name;
        for (const Standard_Sentence& row : STANDARD_SENTENCES)
            if (type == row.name)
                return count >= row.min_fields && (epochs.*row.handler)(buffer, spans, count) == 1;
        return false;
    }
    void feed_all(const std::vector<std::string>& lines)
    {
        for (const std::string& l : lines)
            feed(l);
    }
    // Lines that make one epoch, to their end: true with its full fix when
    // exactly one came out.
    bool one_epoch(const std::vector<std::string>& lines, GPS_Full_Fix* fix)
    {
        feed_all(lines);
        epochs.end_of_input();
        if (out.full.size() != 1)
            return false;
        *fix = out.full[0];
        return true;
    }
};

// One epoch of a u-blox NEO-M9N with four constellations (its recorded log).
const std::vector<std::string> M9N_EPOCH = {
    "$GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V*0E",
    "$GNVTG,,T,,M,0.040,N,0.074,K,D*3F",
    "$GNGGA,223745.00,3806.62964,N,12237.61382,W,2,12,0.54,83.1,M,-29.5,M,,0000*44",
    "$GNGSA,A,3,29,20,18,16,51,13,44,26,,,,,0.99,0.54,0.83,1*0E",
    "$GNGSA,A,3,82,73,74,67,81,83,68,,,,,,0.99,0.54,0.83,2*08",
    "$GNGSA,A,3,03,05,30,27,15,,,,,,,,0.99,0.54,0.83,3*0D",
    "$GNGSA,A,3,32,28,30,33,27,,,,,,,,0.99,0.54,0.83,4*03",
    "$GPGSV,4,1,16,05,01,047,,10,29,224,,13,22,062,23,15,40,094,,1*65",
    "$GPGSV,4,2,16,16,25,306,30,18,68,358,39,20,63,235,37,21,35,292,,1*6B",
    "$GPGSV,4,3,16,23,58,225,,25,00,179,,26,33,265,35,27,07,316,,1*60",
    "$GPGSV,4,4,16,29,46,133,43,44,45,171,45,46,45,191,43,51,43,156,43,1*60",
    "$GLGSV,3,1,10,66,09,027,,67,56,054,40,68,55,168,44,69,08,194,21,1*79",
    "$GLGSV,3,2,10,73,13,282,27,74,10,318,13,81,09,110,16,82,51,077,39,1*7A",
    "$GLGSV,3,3,10,83,52,346,29,84,05,307,,1*72",
    "$GAGSV,3,1,10,03,44,149,40,05,42,071,39,08,08,190,,09,06,034,,7*74",
    "$GAGSV,3,2,10,13,11,292,,15,56,322,39,21,10,318,,27,24,268,26,7*75",
    "$GAGSV,3,3,10,30,14,215,16,36,08,098,,7*79",
    "$GBGSV,2,1,07,04,01,262,,07,03,328,,27,78,059,44,28,29,115,34,1*79",
};

std::vector<std::string> m9n_lines()
{
    std::vector<std::string> lines = test_support::read_lines(NQX_TEST_DATA_DIR
                                                              "/real/ublox9-neom9n_gn-four-constellation-gsv.nmea");
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] == '$')
            out.push_back(l);
    return out;
}

}  // namespace

TEST(EpochAssembler, AFourConstellationEpochAtFullPrecision)
{
    Standard s;
    std::vector<std::string> lines = m9n_lines();
    s.feed_all(lines);
    s.epochs.end_of_input();
    ASSERT_GE(s.out.full.size(), 60u);
    const GPS_Full_Fix& f = s.out.full.front();
    EXPECT_EQ(f.version, GPS_FULL_FIX_VERSION);
    EXPECT_EQ(f.size, sizeof f);
    EXPECT_EQ(f.time_ms, 1594507065000) << "2020-07-11T22:37:45.000Z";
    EXPECT_EQ(f.known & (GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE), GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE);
    EXPECT_DOUBLE_EQ(f.latitude, 38 + 6.62964 / 60) << "as written";
    EXPECT_DOUBLE_EQ(f.longitude, -(122 + 37.61382 / 60));
    EXPECT_DOUBLE_EQ(f.altitude_msl, 83.1);
    EXPECT_DOUBLE_EQ(f.geoid_separation, -29.5);
    EXPECT_NEAR(f.speed, 0.040 * 1852 / 3600, 1e-12);
    EXPECT_FALSE(f.known & GPS_FULL_FIX_HAS_COURSE) << "RMC and VTG leave it empty";
    EXPECT_EQ(f.mode, GPS_MODE_3D);
    EXPECT_EQ(f.status, GPS_STATUS_DGPS) << "GGA quality 2";
    EXPECT_EQ(f.gga_quality, 2);
    EXPECT_EQ(f.mode_indicator, 'D');
    EXPECT_FLOAT_EQ(f.pdop, 0.99f);
    EXPECT_FLOAT_EQ(f.hdop, 0.54f);
    EXPECT_FLOAT_EQ(f.vdop, 0.83f);
    EXPECT_TRUE(f.known & GPS_FULL_FIX_HAS_GDOP) << "from the used satellites' directions";
    EXPECT_GT(f.gdop, f.pdop);
    EXPECT_EQ(f.satellites_used, 25) << "the four GSA, past GGA's 12";
    EXPECT_EQ(f.satellites_seen, 43);
    EXPECT_EQ(f.error_source, GPS_ERROR_GST);
    EXPECT_FLOAT_EQ(f.error_latitude, 0.98f) << "$GNGST,223745.00,228650,2.5,2.4,126,0.98,1.0,3.1";
    EXPECT_FLOAT_EQ(f.error_longitude, 1.0f);
    EXPECT_FLOAT_EQ(f.error_altitude, 3.1f);
    EXPECT_FLOAT_EQ(f.error_major, 2.5f);
    EXPECT_FLOAT_EQ(f.error_orientation, 126.0f);
    // The second epoch: climb from the altitudes a second apart.
    const GPS_Full_Fix& g = s.out.full[1];
    EXPECT_EQ(g.time_ms, f.time_ms + 1000);
    ASSERT_TRUE(g.known & GPS_FULL_FIX_HAS_CLIMB);
    EXPECT_NEAR(g.climb, g.altitude_msl - f.altitude_msl, 1e-9);
    // The unit's record of the same epoch keeps its own units.
    const GPS_Fix_Record& r = s.out.records.front();
    EXPECT_EQ(r.second, 45);
    EXPECT_EQ(r.altitude, 83);
    EXPECT_EQ(r.latitude, static_cast<int32_t>((38 * 3600 + 6.62964 * 60) * 2560 + 0.5));
    EXPECT_EQ(r.satellites_used, 12) << "the record keeps GGA's count";
    EXPECT_EQ(r.fix_type, '3');
}

TEST(EpochAssembler, TheWholeSkyOfAnEpoch)
{
    Standard s;
    s.feed_all(m9n_lines());
    GPS_Sky sky;
    ASSERT_TRUE(s.sky.copy_sky(&sky));
    EXPECT_EQ(sky.version, GPS_SKY_VERSION);
    EXPECT_EQ(sky.count, 43);
    EXPECT_EQ(sky.used, 25);
    int per_system[8] = {};
    int used = 0;
    for (int i = 0; i < sky.count; ++i) {
        const GPS_Sky_Satellite& sat = sky.satellites[i];
        ASSERT_LT(sat.system, 8);
        ++per_system[sat.system];
        used += (sat.flags & GPS_SKY_SATELLITE_USED) != 0;
        if (sat.system == GNSS_SYSTEM_SBAS) {
            EXPECT_TRUE(sat.number == 131 || sat.number == 133 || sat.number == 138) << sat.number;
        }
        if (sat.system == GNSS_SYSTEM_GALILEO) {
            EXPECT_EQ(sat.signal, 7) << "the signal ID as written";
        }
    }
    EXPECT_EQ(used, 25);
    EXPECT_EQ(per_system[GNSS_SYSTEM_GPS], 13);
    EXPECT_EQ(per_system[GNSS_SYSTEM_SBAS], 3);
    EXPECT_EQ(per_system[GNSS_SYSTEM_GLONASS], 10);
    EXPECT_EQ(per_system[GNSS_SYSTEM_GALILEO], 10);
    EXPECT_EQ(per_system[GNSS_SYSTEM_BEIDOU], 7);
    // Each epoch's sky stays to be asked for by its time, the last 128.
    GPS_Sky first;
    ASSERT_TRUE(s.sky.copy_sky_of(1594507065000, &first));
    EXPECT_EQ(first.time_ms, 1594507065000);
    EXPECT_FALSE(s.sky.copy_sky_of(1594507065500, &first)) << "no epoch at that time";
}

TEST(EpochAssembler, OneSatelliteOnTwoBandsIsOneEntryWithItsStrongerSignal)
{
    Standard s;
    s.feed_all({sentence("GPGSV,1,1,02,01,40,083,30,03,68,251,34,1"), sentence("GPGSV,1,1,02,01,40,083,46,03,,,20,7"),
                sentence("QZGSV,1,1,01,02,05,042,29"), sentence("GAGSV,1,1,02,102,28,167,40,103,69,097,33"),
                sentence("GPGGA,120000.00,4807.038,N,01131.000,E,1,5,1.0,545.4,M,46.9,M,,"),
                sentence("GPGGA,120001.00,4807.038,N,01131.000,E,1,5,1.0,545.4,M,46.9,M,,")});
    GPS_Sky sky;
    ASSERT_TRUE(s.sky.copy_sky(&sky));
    ASSERT_EQ(sky.count, 5);
    const GPS_Sky_Satellite& g1 = sky.satellites[0];
    EXPECT_EQ(g1.number, 1);
    EXPECT_EQ(g1.snr, 46) << "the stronger of its two signals";
    EXPECT_EQ(g1.signal, 7);
    EXPECT_EQ(g1.signals, (1u << 1) | (1u << 7));
    const GPS_Sky_Satellite& g3 = sky.satellites[1];
    EXPECT_EQ(g3.snr, 34);
    EXPECT_EQ(g3.elevation, 68) << "a second signal without a position keeps the first one's";
    EXPECT_EQ(sky.satellites[2].system, GNSS_SYSTEM_QZSS) << "QZ talker";
    EXPECT_EQ(sky.satellites[2].number, 2);
    EXPECT_EQ(sky.satellites[3].system, GNSS_SYSTEM_GALILEO) << "Galileo numbered from 101";
    EXPECT_EQ(sky.satellites[3].number, 2);
}

TEST(EpochAssembler, EachSignalOfASatelliteKeepsItsOwnCn0)
{
    Standard s;
    s.feed_all({sentence("GPGSV,1,1,02,01,40,083,30,03,68,251,34,1"), sentence("GPGSV,1,1,02,01,40,083,46,03,,,20,7"),
                // G05 on five signals: the weakest gives way.
                sentence("GPGSV,1,1,01,05,10,100,20,2"), sentence("GPGSV,1,1,01,05,10,100,33,5"),
                sentence("GPGSV,1,1,01,05,10,100,25,6"), sentence("GPGSV,1,1,01,05,10,100,27,8"),
                sentence("GPGSV,1,1,01,05,10,100,22,9"),
                // No signal ID (before NMEA 4.10), and heard without a C/N0.
                sentence("QZGSV,1,1,01,02,05,042,29"), sentence("GAGSV,1,1,01,103,69,097,,2"),
                sentence("GPGGA,120000.00,4807.038,N,01131.000,E,1,5,1.0,545.4,M,46.9,M,,"),
                sentence("GPGGA,120001.00,4807.038,N,01131.000,E,1,5,1.0,545.4,M,46.9,M,,")});
    GPS_Sky sky;
    ASSERT_TRUE(s.sky.copy_sky(&sky));
    ASSERT_EQ(sky.count, 5);
    auto signals = [&sky](int k) {
        std::vector<std::pair<int, int>> out;
        for (const GPS_Sky_Signal& g : sky.signals[k])
            if (g.id != 0 || g.snr != 0)
                out.emplace_back(g.id, g.snr);
        return out;
    };
    using Bands = std::vector<std::pair<int, int>>;
    EXPECT_EQ(signals(0), (Bands{{7, 46}, {1, 30}})) << "G01: both bands, the strongest first";
    EXPECT_EQ(signals(1), (Bands{{1, 34}, {7, 20}})) << "G03";
    EXPECT_EQ(signals(2), (Bands{{5, 33}, {8, 27}, {6, 25}, {9, 22}})) << "G05: four kept";
    EXPECT_EQ(sky.satellites[2].snr, 33);
    EXPECT_EQ(signals(3), (Bands{{0, 29}})) << "QZSS 2: one signal, no ID";
    EXPECT_EQ(signals(4), (Bands{{2, 0}})) << "E03 heard on E5b without a C/N0";
}

TEST(EpochAssembler, QuectelsBeidouSentencesJoinTheSky)
{
    // PQGSV and PQGSA carry BeiDou; each cycle sends an empty PQGSV before the
    // full one, and PQGSA numbers BeiDou 5.
    Standard s;
    for (const std::string& l : test_support::read_lines(NQX_TEST_DATA_DIR
                                                         "/real/quectel_gn-pqgsv-pqgsa-vendor.nmea"))
        s.feed(l);
    s.epochs.end_of_input();
    int timed = 0;
    for (const GPS_Full_Fix& f : s.out.full) {
        if ((f.known & GPS_FULL_FIX_HAS_TIME) == 0)
            continue;
        ++timed;
        if (f.time_ms % 86400000 == 5 * 3600000 + 23 * 60000 + 51000) {
            EXPECT_EQ(f.mode, GPS_MODE_3D) << "GNGSA's 3D, not PQGSA's 2D";
            EXPECT_TRUE(f.known & GPS_FULL_FIX_HAS_ALTITUDE);
            EXPECT_EQ(f.satellites_used, 17);
        }
    }
    EXPECT_EQ(timed, 36) << "one epoch a second, none split by the second PQGSV";

    GPS_Sky sky;
    ASSERT_TRUE(s.sky.copy_sky_of(1649827431000, &sky));  // 05:23:51
    EXPECT_EQ(sky.count, 40) << "12 GPS, 8 GLONASS, 8 Galileo and 12 BeiDou";
    std::vector<int> beidou;
    for (int i = 0; i < sky.count; ++i) {
        const GPS_Sky_Satellite& sat = sky.satellites[i];
        if (sat.system != GNSS_SYSTEM_BEIDOU)
            continue;
        beidou.push_back(sat.number);
        if (sat.number == 10) {
            EXPECT_EQ(sat.snr, 18);
            EXPECT_EQ(sat.elevation, 36);
            EXPECT_EQ(sat.azimuth, 54);
        }
        EXPECT_EQ((sat.flags & GPS_SKY_SATELLITE_USED) != 0, sat.number == 12) << "PQGSA's, not QZSS's";
    }
    std::sort(beidou.begin(), beidou.end());
    EXPECT_EQ(beidou, (std::vector<int>{2, 5, 7, 9, 10, 11, 12, 19, 20, 23, 25, 28}));
    EXPECT_EQ(sky.used, 17) << "8 GPS, 4 GLONASS, 4 Galileo and one BeiDou";
}

TEST(EpochAssembler, EveryEpochOfAFastReceiverIsItsOwn)
{
    struct Case {
        const char* rate;
        int step_ms;
    } cases[] = {{"2 Hz", 500}, {"5 Hz", 200}, {"10 Hz", 100}, {"20 Hz", 50}};
    for (const Case& c : cases) {
        Standard s;
        for (int k = 0; k < 12; ++k) {
            int ms = 10 * 60000 + k * c.step_ms;
            char time[32];
            std::snprintf(time, sizeof time, "12%02d%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
            s.feed(sentence(std::string("GNRMC,") + time + ",A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A"));
            s.feed(sentence(std::string("GNGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
            s.feed(sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1"));
        }
        // From the second epoch on, each is whole at its closing sentence.
        ASSERT_EQ(s.out.full.size(), 12u) << c.rate;
        for (size_t k = 0; k < s.out.full.size(); ++k) {
            EXPECT_EQ(s.out.full[k].time_ms % 86400000, 12 * 3600000 + 10 * 60000 + static_cast<int64_t>(k) * c.step_ms)
                << c.rate << " epoch " << k;
            EXPECT_EQ(s.out.records[k].second, static_cast<int>(k * c.step_ms / 1000)) << "whole seconds";
        }
    }
}

TEST(EpochAssembler, WhatEachEpochRestsOn)
{
    struct Case {
        std::vector<std::string> lines;
        int mode;
        int status;
        bool altitude;
        const char* why;
        // The differential correction's age and station; -1: none.
        double age = -1;
        int station = -1;
    } cases[] = {
        {{sentence("GNGGA,100000.00,5000.0,N,00100.0,W,4,12,0.6,50.0,M,47.0,M,1.0,0")}, 3, GPS_STATUS_RTK_FIXED, true,
         "GGA 4 alone", 1.0, 0},
        {{sentence("GNGGA,100000.00,5000.0,N,00100.0,W,5,12,0.6,50.0,M,47.0,M,12.5,0412")}, 3, GPS_STATUS_RTK_FLOAT,
         true, "GGA 5", 12.5, 412},
        {{sentence("GNGGA,100000.00,5000.0,N,00100.0,W,2,12,0.6,50.0,M,47.0,M,3.0,2048")}, 3, GPS_STATUS_DGPS, true,
         "GGA 2, a station past 1023 left out", 3.0, -1},
        {{sentence("GNGGA,100000.00,5000.0,N,00100.0,W,6,12,0.6,50.0,M,47.0,M,,")}, 3, GPS_STATUS_DEAD_RECKONING, true,
         "GGA 6"},
        {{sentence("GNRMC,100000.00,A,5000.0,N,00100.0,W,0.0,,010125,,,R")}, 2, GPS_STATUS_RTK_FIXED, false,
         "RMC R with no altitude"},
        {{sentence("GNRMC,100000.00,A,5000.0,N,00100.0,W,0.0,,010125,,,F")}, 2, GPS_STATUS_RTK_FLOAT, false, "RMC F"},
        {{sentence("GNRMC,100000.00,A,5000.0,N,00100.0,W,0.0,,010125,,,E")}, 2, GPS_STATUS_DEAD_RECKONING, false,
         "RMC E"},
        {{sentence("GNRMC,100000.00,A,5000.0,N,00100.0,W,0.0,,010125,,,S")}, 2, GPS_STATUS_SIMULATED, false, "RMC S"},
        {{sentence("GNGNS,100000.00,5000.0,N,00100.0,W,RRNN,14,0.6,50.0,47.0,0.8,0023")}, 3, GPS_STATUS_RTK_FIXED,
         true, "GNS, the best of its systems", 0.8, 23},
        {{sentence("GNGLL,5000.0,N,00100.0,W,100000.00,A,D")}, 2, GPS_STATUS_DGPS, false, "GLL alone"},
        {{sentence("GNRMC,100000.00,V,,,,,,,010125,,,N")}, 1, GPS_STATUS_NO_FIX, false, "no fix"},
        {{sentence("GNGGA,100000.00,,,,,0,0,,,M,,M,,")}, 1, GPS_STATUS_NO_FIX, false, "GGA 0"},
        // RMC's 'A' does not outvote GGA's quality 0 of the same epoch.
        {{sentence("GNRMC,100000.00,A,5000.0,N,00100.0,W,0.0,,010125,,,A"),
          sentence("GNGGA,100000.00,5000.0,N,00100.0,W,0,12,0.6,50.0,M,47.0,M,,")},
         1, GPS_STATUS_NO_FIX, false, "RMC A beside GGA 0"},
    };
    for (const Case& c : cases) {
        Standard s;
        GPS_Full_Fix f;
        ASSERT_TRUE(s.one_epoch(c.lines, &f)) << c.why << ": " << s.out.full.size() << " epochs";
        EXPECT_EQ(f.mode, c.mode) << c.why;
        EXPECT_EQ(f.status, c.status) << c.why;
        EXPECT_EQ((f.known & GPS_FULL_FIX_HAS_ALTITUDE) != 0, c.altitude) << c.why;
        EXPECT_EQ((f.known & GPS_FULL_FIX_HAS_POSITION) != 0, c.mode >= 2) << c.why;
        EXPECT_EQ((f.known & GPS_FULL_FIX_HAS_DGPS_AGE) != 0, c.age >= 0) << c.why;
        if (c.age >= 0) {
            EXPECT_FLOAT_EQ(f.dgps_age, static_cast<float>(c.age)) << c.why;
        }
        EXPECT_EQ((f.known & GPS_FULL_FIX_HAS_DGPS_STATION) != 0, c.station >= 0) << c.why;
        if (c.station >= 0) {
            EXPECT_EQ(f.dgps_station, c.station) << c.why;
        }
    }
}

// DOPs are kept from epoch to epoch while the used satellites' directions stay;
// each epoch's must be what its own geometry gives, whether a satellite moved,
// the used set changed, or the epoch brought no GSV and the sky held before is
// used anew.
TEST(EpochAssembler, DopsFollowTheUsedSatellitesDirections)
{
    struct Sat {
        int prn, elevation, azimuth;
    };
    auto gsv = [](const std::vector<Sat>& sats) {
        std::string body = "GPGSV,1,1," + std::to_string(sats.size());
        // An elevation of -1: the satellite is heard, its place not given.
        for (const Sat& s : sats)
            body += "," + std::to_string(s.prn) + "," + (s.elevation < 0 ? "" : std::to_string(s.elevation)) + "," +
                    (s.elevation < 0 ? "" : std::to_string(s.azimuth)) + ",40";
        return sentence(body);
    };
    auto gsa = [](const std::vector<int>& used) {
        std::string body = "GPGSA,A,3";
        for (size_t i = 0; i < 12; ++i)
            body += "," + (i < used.size() ? std::to_string(used[i]) : std::string());
        return sentence(body + ",,,");  // no DOPs written: all from the geometry
    };
    auto expected = [](const std::vector<Sat>& sky, const std::vector<int>& used) {
        std::vector<Satellite_Direction> d;
        for (const Sat& s : sky)
            for (int u : used)
                if (u == s.prn)
                    d.push_back(direction_of(s.elevation, s.azimuth));
        Dops dops{};
        EXPECT_TRUE(compute_dops(d.data(), static_cast<int>(d.size()), &dops));
        return dops;
    };
    // The fix, GSV, then GSA: GSA, in every epoch, is what closes one.
    auto fix = [](int second) {
        return sentence("GPGGA,1200" + std::string(second < 10 ? "0" : "") + std::to_string(second) +
                        ".00,5000.0,N,00100.0,W,1,05,,50.0,M,47.0,M,,");
    };
    std::vector<Sat> sky = {{1, 20, 10}, {2, 45, 100}, {3, 70, 200}, {4, 30, 300}, {5, 10, 60}};
    std::vector<Sat> moved = sky;
    moved[2].elevation = 71;
    std::vector<Sat> unplaced = sky, placeholder = sky;
    unplaced.push_back({6, -1, 0});
    placeholder.push_back({6, 0, 0});  // 00,000: written before the place is known
    const std::vector<int> four = {1, 2, 3, 4}, five = {1, 2, 3, 4, 5}, six = {1, 2, 3, 4, 5, 6},
                           unheard = {1, 2, 3, 4, 7};
    struct Epoch_Input {
        std::vector<std::string> lines;
        std::vector<Sat> sky;
        std::vector<int> used;
        const char* why;
        bool whole = true;  // every used satellite has its place
    } epochs[] = {
        {{fix(0), gsv(sky), gsa(four)}, sky, four, "first"},
        {{fix(1), gsv(sky), gsa(four)}, sky, four, "nothing changed"},
        {{fix(2), gsv(moved), gsa(four)}, moved, four, "a used satellite moved a degree"},
        {{fix(3), gsa(five)}, moved, five, "no GSV, one more used"},
        {{fix(4), gsa(four)}, moved, four, "no GSV, one fewer used"},
        {{fix(5), gsv(sky), gsa(four)}, sky, four, "moved back"},
        // DOPs from part of the used satellites are not the fix's (a Telit
        // writes HDOP 1.75 where its placed satellites alone give 9.46).
        {{fix(6), gsv(unplaced), gsa(six)}, sky, six, "a used satellite without its place", false},
        {{fix(7), gsv(sky), gsa(unheard)}, sky, unheard, "a used satellite not in the sky", false},
        {{fix(8), gsv(placeholder), gsa(six)}, sky, six, "a used satellite at 00,000", false},
        {{fix(9), gsv(sky), gsa(four)}, sky, four, "whole again"},
    };
    Standard s;
    for (const Epoch_Input& e : epochs)
        s.feed_all(e.lines);
    s.epochs.end_of_input();
    ASSERT_EQ(s.out.full.size(), std::size(epochs));
    for (size_t i = 0; i < std::size(epochs); ++i) {
        const GPS_Full_Fix& f = s.out.full[i];
        if (!epochs[i].whole) {
            EXPECT_EQ(f.known & (GPS_FULL_FIX_HAS_GDOP | GPS_FULL_FIX_HAS_XDOP | GPS_FULL_FIX_HAS_YDOP |
                                 GPS_FULL_FIX_HAS_HDOP | GPS_FULL_FIX_HAS_PDOP),
                      0u)
                << epochs[i].why;
            continue;
        }
        Dops want = expected(epochs[i].sky, epochs[i].used);
        ASSERT_TRUE(f.known & GPS_FULL_FIX_HAS_GDOP) << epochs[i].why;
        EXPECT_EQ(f.gdop, static_cast<float>(want.gdop)) << epochs[i].why;
        EXPECT_EQ(f.hdop, static_cast<float>(want.hdop)) << epochs[i].why;
        EXPECT_EQ(f.vdop, static_cast<float>(want.vdop)) << epochs[i].why;
    }
    EXPECT_NE(s.out.full[2].gdop, s.out.full[1].gdop) << "the move must show";
    EXPECT_NE(s.out.full[3].gdop, s.out.full[2].gdop) << "the fifth satellite must count";
}

TEST(EpochAssembler, EpochsOfMissingSentences)
{
    Standard s;
    s.feed_all({
        // A whole epoch, then one without RMC, one with RMC alone, one with
        // RMC's speed and course empty and VTG's given, one past midnight.
        sentence("GNRMC,235957.00,A,5000.0,N,00100.0,W,2.0,90.0,311224,,,A"),
        sentence("GNGGA,235957.00,5000.0,N,00100.0,W,1,08,0.9,50.0,M,47.0,M,,"),
        sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1"),
        sentence("GNGGA,235958.00,5000.1,N,00100.0,W,1,08,0.9,51.0,M,47.0,M,,"),
        sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1"),
        sentence("GNRMC,235959.00,A,5000.2,N,00100.0,W,2.0,90.0,311224,,,A"),
        sentence("GNRMC,000000.00,A,5000.3,N,00100.0,W,,,010125,,,A"),
        sentence("GNVTG,45.5,T,,M,3.0,N,5.6,K,A"),
        sentence("GNGGA,000000.00,5000.3,N,00100.0,W,1,08,0.9,52.0,M,47.0,M,,"),
        sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1"),
        sentence("GNGGA,000001.00,5000.4,N,00100.0,W,1,08,0.9,53.0,M,47.0,M,,"),
        sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1"),
    });
    s.epochs.end_of_input();
    ASSERT_EQ(s.out.full.size(), 5u);
    const GPS_Full_Fix& gga_only = s.out.full[1];
    EXPECT_EQ(gga_only.mode, GPS_MODE_3D);
    EXPECT_DOUBLE_EQ(gga_only.latitude, 50 + 0.1 / 60) << "GGA's position";
    EXPECT_EQ(gga_only.time_ms % 86400000, 86398000);
    EXPECT_TRUE(gga_only.known & GPS_FULL_FIX_HAS_DATE) << "the date of the RMC before";
    const GPS_Full_Fix& rmc_only = s.out.full[2];
    EXPECT_EQ(rmc_only.mode, GPS_MODE_3D) << "a 3D receiver stays 3D";
    EXPECT_FALSE(rmc_only.known & GPS_FULL_FIX_HAS_ALTITUDE) << "no altitude of its own";
    EXPECT_FALSE(rmc_only.known & GPS_FULL_FIX_HAS_CLIMB);
    const GPS_Full_Fix& vtg = s.out.full[3];
    EXPECT_DOUBLE_EQ(vtg.course, 45.5) << "VTG's course where RMC left it empty";
    EXPECT_NEAR(vtg.speed, 3.0 * 1852 / 3600, 1e-12);
    EXPECT_EQ(vtg.time_ms, 1735689600000) << "2025-01-01T00:00:00Z";
    const GPS_Full_Fix& after_midnight = s.out.full[4];
    EXPECT_EQ(after_midnight.time_ms, 1735689601000) << "the date carried on";
    EXPECT_NEAR(after_midnight.climb, 1.0, 1e-9);
}

TEST(EpochAssembler, CyclesWithoutATimeAreEpochsWithoutAFix)
{
    // A Telit HE910 before its first fix, then its first fix (its recorded log).
    const std::vector<std::string> untimed_cycle = {
        "$GPGGA,,,,,,0,,,,M,,M,,*66",
        "$GPGLL,,,,,,V,N*64",
        "$GPGSA,A,1,,,,,,,,,,,,,,,*1E",
        "$GPGSV,2,1,06,13,00,000,39,15,45,282,44,17,19,211,36,19,00,000,35*7E",
        "$GPGSV,2,2,06,24,39,316,36,28,55,198,48,,,,,,,,*74",
        "$GPRMC,,V,,,,,,,,,,N*53",
        "$GPVTG,,T,,M,,N,,K,N*2C",
    };
    const std::vector<std::string> first_fix = {
        "$GPGGA,105153.71,5050.4122,N,00420.8266,E,1,04,2.25,109.44,M,,M,,*77",
        "$GPGLL,5050.4122,N,00420.8266,E,105153.71,A,A*65",
        "$GPGSA,A,3,15,17,24,28,,,,,,,,,4.00,2.25,3.25*09",
        "$GPGSV,2,1,06,13,00,000,39,15,76,248,44,17,25,106,36,19,00,000,34*73",
        "$GPGSV,2,2,06,24,43,270,36,28,42,055,48,,,,,,,,*7E",
        "$GPRMC,105153.71,A,5050.4122,N,00420.8266,E,0.14,303.60,120319,,,A*59",
        "$GPVTG,303.60,T,,M,0.14,N,0.26,K,A*3A",
    };
    Standard s;
    for (int cycle = 0; cycle < 3; ++cycle)
        s.feed_all(untimed_cycle);
    s.feed_all(first_fix);
    s.epochs.end_of_input();
    ASSERT_EQ(s.out.full.size(), 4u) << "three cycles without a time, then the fix";
    ASSERT_EQ(s.out.records.size(), 1u) << "the unit's record only for the timed epoch";
    for (int k = 0; k < 3; ++k) {
        const GPS_Full_Fix& f = s.out.full[static_cast<size_t>(k)];
        SCOPED_TRACE(k);
        EXPECT_EQ(f.mode, GPS_MODE_NO_FIX);
        EXPECT_EQ(f.status, GPS_STATUS_NO_FIX);
        EXPECT_FALSE(f.known & (GPS_FULL_FIX_HAS_TIME | GPS_FULL_FIX_HAS_DATE | GPS_FULL_FIX_HAS_POSITION));
        EXPECT_EQ(f.time_ms, -(k + 1)) << "a name for the cycle, never a time";
        EXPECT_EQ(f.satellites_seen, 6);
        GPS_Sky sky;
        ASSERT_TRUE(s.sky.copy_sky_of(f.time_ms, &sky)) << "its sky found by that name";
        EXPECT_EQ(sky.count, 6);
        EXPECT_EQ(sky.satellites[5].snr, 48);
    }
    const GPS_Full_Fix& fix = s.out.full[3];
    EXPECT_EQ(fix.mode, GPS_MODE_3D);
    EXPECT_EQ(fix.time_ms, 1552387913710) << "2019-03-12T10:51:53.710Z";
    EXPECT_EQ(s.out.records[0].minute, 51) << "the record is the timed epoch's";
    GPS_Sky sky;
    ASSERT_TRUE(s.sky.copy_sky_of(fix.time_ms, &sky));
    EXPECT_EQ(sky.used, 4);
}

TEST(EpochAssembler, AnEpochIsWholeWhenItsClosingSentenceComes)
{
    Standard s;
    std::vector<std::string> lines = m9n_lines();
    size_t published = 0;
    int closing = 0;
    for (const std::string& l : lines) {
        s.feed(l);
        if (l.compare(3, 3, "GBS") == 0 && ++closing == 2)
            published = s.out.full.size();
    }
    // The first epoch waits for the next time; once GBS (the last sentence
    // of the epoch the profile reads) is known to close epochs, the second is
    // handed out at its own GBS, not a line later.
    EXPECT_EQ(published, 2u);
}

TEST(DopGeometry, AHandWorkedSkyAndTheSingularOnes)
{
    // Zenith and three on the horizon a third of a turn apart.
    Satellite_Direction sky[] = {direction_of(90, 0), direction_of(0, 0), direction_of(0, 120), direction_of(0, 240)};
    Dops d;
    ASSERT_TRUE(compute_dops(sky, 4, &d));
    EXPECT_NEAR(d.xdop, std::sqrt(2.0 / 3), 1e-9);
    EXPECT_NEAR(d.ydop, std::sqrt(2.0 / 3), 1e-9);
    EXPECT_NEAR(d.hdop, std::sqrt(4.0 / 3), 1e-9);
    EXPECT_NEAR(d.vdop, std::sqrt(4.0 / 3), 1e-9);
    EXPECT_NEAR(d.tdop, std::sqrt(1.0 / 3), 1e-9);
    EXPECT_NEAR(d.pdop, std::sqrt(8.0 / 3), 1e-9);
    EXPECT_NEAR(d.gdop, std::sqrt(3.0), 1e-9);
    EXPECT_FALSE(compute_dops(sky, 3, &d)) << "three satellites";
    Satellite_Direction same[] = {direction_of(30, 10), direction_of(30, 10), direction_of(30, 10), direction_of(30, 10)};
    EXPECT_NEAR(direction_of(-30, 370).up, -0.5, 1e-12) << "below the horizon, past a turn";
    EXPECT_NEAR(direction_of(60, 90).east, 0.5, 1e-12);
    EXPECT_FALSE(compute_dops(same, 4, &d)) << "one direction four times";
}

// A hostile or broken line's values that no receiver can write are left out
// of the full fix (its HAS bit clear) and counted; the rest of the fix stays.
TEST(EpochAssembler, ValuesNoReceiverCanWriteAreLeftOutAndCounted)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // two epochs: the second is checked
        uint32_t missing;                // HAS bits that must be clear
        uint32_t present;                // and set
        uint64_t refused;
    } cases[] = {
        {"plain values pass",
         {"GPRMC,120000.00,A,4807.038,N,01131.000,E,10.0,45.0,010125,2.5,E,A",
          "GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
          "GPRMC,120001.00,A,4807.038,N,01131.000,E,10.0,45.0,010125,2.5,E,A",
          "GPGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,546.4,M,46.9,M,,"},
         0, GPS_FULL_FIX_HAS_SPEED | GPS_FULL_FIX_HAS_MAGVAR | GPS_FULL_FIX_HAS_CLIMB | GPS_FULL_FIX_HAS_ALTITUDE, 0},
        {"a magnetic variation of 1e300",
         {"GPRMC,120000.00,A,4807.038,N,01131.000,E,10.0,45.0,010125,2.5,E,A",
          "GPRMC,120001.00,A,4807.038,N,01131.000,E,10.0,45.0,010125,1e300,W,A"},
         GPS_FULL_FIX_HAS_MAGVAR, GPS_FULL_FIX_HAS_SPEED | GPS_FULL_FIX_HAS_POSITION, 1},
        {"a speed of 1e300 knots",
         {"GPRMC,120000.00,A,4807.038,N,01131.000,E,10.0,45.0,010125,,,A",
          "GPRMC,120001.00,A,4807.038,N,01131.000,E,1e300,45.0,010125,,,A"},
         GPS_FULL_FIX_HAS_SPEED, GPS_FULL_FIX_HAS_COURSE, 1},
        {"a kilometre climbed in 10 ms",
         {"GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
          "GPGGA,120000.01,4807.038,N,01131.000,E,1,08,0.9,1545.4,M,46.9,M,,"},
         GPS_FULL_FIX_HAS_CLIMB, GPS_FULL_FIX_HAS_ALTITUDE, 1},
        {"an altitude of 1e300 m",
         {"GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
          "GPGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,1e300,M,1e9,M,,"},
         GPS_FULL_FIX_HAS_ALTITUDE | GPS_FULL_FIX_HAS_CLIMB | GPS_FULL_FIX_HAS_GEOID, GPS_FULL_FIX_HAS_POSITION, 2},
        // Text that is no number is no value: not 0.
        {"an altitude of X1",
         {"GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
          "GPGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,X1,M,46.9,M,,"},
         GPS_FULL_FIX_HAS_ALTITUDE | GPS_FULL_FIX_HAS_CLIMB, GPS_FULL_FIX_HAS_POSITION | GPS_FULL_FIX_HAS_GEOID, 1},
        {"a speed of 10.0kn and a course of -",
         {"GPRMC,120000.00,A,4807.038,N,01131.000,E,10.0,45.0,010125,,,A",
          "GPRMC,120001.00,A,4807.038,N,01131.000,E,10.0kn,-,010125,,,A"},
         GPS_FULL_FIX_HAS_SPEED | GPS_FULL_FIX_HAS_COURSE, GPS_FULL_FIX_HAS_POSITION, 2},
    };
    for (const Case& c : cases) {
        Standard s;
        for (const std::string& l : c.lines)
            s.feed(sentence(l));
        s.epochs.end_of_input();
        ASSERT_EQ(s.out.full.size(), 2u) << c.what;
        const GPS_Full_Fix& f = s.out.full[1];
        EXPECT_EQ(f.known & c.missing, 0u) << c.what;
        EXPECT_EQ(f.known & c.present, c.present) << c.what;
        EXPECT_EQ(s.epochs.values_refused(), c.refused) << c.what;
    }
}

// After the end of the input, what comes next is new, even an epoch of the
// time handed out last (a log that ends on the epoch another one begins with):
// it is a new epoch, not a late sentence of the closed one.
TEST(EpochAssembler, AfterTheEndOfInputTheSameTimeStartsAnEpochAgain)
{
    Standard s;
    auto epoch = [](const char* time) {
        return std::vector<std::string>{
            sentence(std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,0.5,45.0,010125,,,A"),
            sentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
            sentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.5,0.9,1.2")};
    };
    // Three epochs: GSA is learned as the closing sentence and closes the last.
    for (const char* time : {"120000.00", "120001.00", "120002.00"})
        s.feed_all(epoch(time));
    ASSERT_EQ(s.out.full.size(), 3u);
    s.epochs.end_of_input();
    s.feed_all(epoch("120002.00"));
    s.epochs.end_of_input();
    ASSERT_EQ(s.out.full.size(), 4u) << "the next input's first epoch is handed out";
    EXPECT_EQ(s.out.full[3].time_ms % 86400000, (12 * 3600 + 2) * 1000);
    // GSA's twelve used satellites, the last one too.
    EXPECT_EQ(s.out.full[3].satellites_used, 12u);
    EXPECT_EQ(s.out.records[3].satellites_used, 8) << "the record keeps GGA's count";
}

// The receiver's own error estimates: u-blox's PUBX,00 first, then GST, then
// GBS (with the satellite most likely failed, of the system its NMEA 4.10
// fields name).
TEST(EpochAssembler, ReceiversOwnErrorsPubxGstAndGbs)
{
    const std::string gga = sentence("GNGGA,100000.00,5000.0,N,00100.0,W,1,12,0.6,50.0,M,47.0,M,,");
    const std::string rmc = sentence("GNRMC,100000.00,A,5000.0,N,00100.0,W,0.0,,010125,,,A");
    const std::string gst = sentence("GNGST,100000.00,3.1,2.5,2.4,126,0.98,1.0,3.1");
    struct Case {
        std::vector<std::string> lines;
        int source;
        float latitude, longitude, altitude;
        int failed_system, failed_number;  // -1: none
        const char* why;
    } cases[] = {
        {{rmc, gga, sentence("GNGBS,100000.00,1.4,1.2,3.5,03,0.01,-21.4,3.8,1,0")}, GPS_ERROR_GBS, 1.4f, 1.2f, 3.5f,
         GNSS_SYSTEM_GPS, 3, "GBS alone, GPS 3 failed"},
        {{rmc, gga, sentence("GNGBS,100000.00,1.4,1.2,3.5,12,0.02,5.0,3.8,4,0")}, GPS_ERROR_GBS, 1.4f, 1.2f, 3.5f,
         GNSS_SYSTEM_BEIDOU, 12, "a BeiDou satellite by its system ID"},
        {{rmc, gga, sentence("GLGBS,100000.00,1.4,1.2,,70,,,")}, GPS_ERROR_GBS, 1.4f, 1.2f, -1.0f, GNSS_SYSTEM_GLONASS,
         6, "GLONASS by its talker and number, no altitude"},
        {{rmc, gga, gst, sentence("GNGBS,100000.00,1.0,1.0,3.1,,,,,,")}, GPS_ERROR_GST, 0.98f, 1.0f, 3.1f, -1, -1,
         "GST comes first; no satellite failed"},
        // u-blox's PUBX,00: its own estimates, before GST's and GBS's; PUBX,03 is not read.
        {{rmc, gga, gst, sentence("PUBX,03,00"),
          sentence("PUBX,00,100000.00,5000.0,N,00100.0,W,100.0,G3,1.6,2.1,0.0,0.0,0.0,,0.6,1.1,0.7,19,0,0")},
         GPS_ERROR_UBX, 1.6f / std::sqrt(2.0f), 1.6f / std::sqrt(2.0f), 2.1f, -1, -1, "PUBX,00's hAcc and vAcc"},
    };
    for (const Case& c : cases) {
        Standard s;
        GPS_Full_Fix f;
        ASSERT_TRUE(s.one_epoch(c.lines, &f)) << c.why << ": " << s.out.full.size() << " epochs";
        EXPECT_EQ(f.error_source, c.source) << c.why;
        EXPECT_FLOAT_EQ(f.error_latitude, c.latitude) << c.why;
        EXPECT_FLOAT_EQ(f.error_longitude, c.longitude) << c.why;
        EXPECT_EQ((f.known & GPS_FULL_FIX_HAS_ERROR_ALT) != 0, c.altitude >= 0) << c.why;
        if (c.altitude >= 0) {
            EXPECT_FLOAT_EQ(f.error_altitude, c.altitude) << c.why;
        }
        EXPECT_EQ((f.known & GPS_FULL_FIX_HAS_FAILED_SATELLITE) != 0, c.failed_system >= 0) << c.why;
        if (c.failed_system >= 0) {
            EXPECT_EQ(f.failed_system, c.failed_system) << c.why;
            EXPECT_EQ(f.failed_number, c.failed_number) << c.why;
        }
    }
}
