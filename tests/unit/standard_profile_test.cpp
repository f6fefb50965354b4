// The standard profile: any talker, one fix per epoch, signed positions, one
// sky across constellations; real logs of today's receivers.
#include "board_request_queue.h"
#include "chain.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "nqx_vdd_logfile_player.h"
#include "test_support.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using test_support::sentence;

namespace {

struct Replay {
    std::vector<GPS_Fix_Record> fixes;
    std::vector<GSV_Record> skies;
};

// The chain in the standard profile, UTC, fed line by line as the player does.
class StandardProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        head = linked_chain();
        gps = get_gps_parser();
        gsv = get_gsv_parser();
        vdd_config = Vdd_Config();
        vdd_config.TIME_ZONE_MINUTES = 0;
        for (NQX_VDD_Sentence_Parser* p : {static_cast<NQX_VDD_Sentence_Parser*>(head),
                                           static_cast<NQX_VDD_Sentence_Parser*>(gps),
                                           static_cast<NQX_VDD_Sentence_Parser*>(gsv)})
            (void)p;
        head->set_standard_profile(true);
        gps->set_standard_profile(true);
        gsv->set_standard_profile(true);
        gps->release_readers();
        gps->epoch = NQX_VDD_GPS_Parser::Standard_Epoch();
        gps->expected_gsa = -1;
        gps->gga_seen = false;
        gsv->sky_count = 0;
        gsv->cycle_count = 0;
        std::memset(gsv->sky_slot, 0, sizeof gsv->sky_slot);
        drain();
    }
    void TearDown() override
    {
        head->set_standard_profile(false);
        gps->set_standard_profile(false);
        gsv->set_standard_profile(false);
        gps->admit_readers();
        vdd_config = Vdd_Config();
    }
    void drain()
    {
        GPS_Fix_Record r;
        while (gps->take(&r)) {
        }
    }
    Replay replay_lines(const std::vector<std::string>& lines)
    {
        Replay out;
        for (const std::string& line : lines) {
            feed_line(head, line + "\n");
            GPS_Fix_Record r;
            while (gps->take(&r))
                out.fixes.push_back(r);
            GSV_Record v;
            if (gsv->copy_satellite_record(&v, false) && (out.skies.empty() || std::memcmp(&v, &out.skies.back(), sizeof v) != 0))
                out.skies.push_back(v);
        }
        return out;
    }
    Replay replay(const std::string& path) { return replay_lines(test_support::read_lines(path)); }
    // The file played by the log-file player itself, at full speed; each line's
    // fixes are taken before the next line is played, so none is overwritten.
    Replay replay_as_player(const std::string& path)
    {
        struct Collecting_Head : NQX_VDD_Data_Parser {
            int parse(char* line, uint32_t length, int32_t* status) override
            {
                ++lines;
                int result = head->parse(line, length, status);
                GPS_Fix_Record r;
                while (gps->take(&r))
                    fixes.push_back(r);
                return result;
            }
            NQX_VDD_Data_Parser* head;
            NQX_VDD_GPS_Parser* gps;
            std::vector<GPS_Fix_Record> fixes;
            std::atomic<long> lines{0};
        } collecting;
        collecting.head = head;
        collecting.gps = gps;
        NQX_VDD_LogFile_Player player;
        player.sink = &collecting;
        vdd_config.STANDARD_NMEA = 1;
        EXPECT_TRUE(player.start());
        EXPECT_TRUE(player.start_playing(path.c_str(), 0, false)) << path;
        // Idle again, after a first line, once the file has ended.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((collecting.lines == 0 || player.state() != PLAY_IDLE) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        player.stop();
        Replay out;
        out.fixes = collecting.fixes;
        return out;
    }

    NQX_VDD_DRF_Parser* head = nullptr;
    NQX_VDD_GPS_Parser* gps = nullptr;
    NQX_VDD_GSV_Parser* gsv = nullptr;
};

}  // namespace

// Every recorded log, played by the log-file player: the number of fixes and
// the first and last (UTC, 1/2560 arc-second, 0.1 km/h, 65536 to a turn from
// east). The rows are worked out from the logs' sentences by
// tests/tools/standard_fixes.py, a second reading of the profile's rules
// written apart from this code. Among them: the southern hemisphere
// (quectel-ec21, sirf2 walking, zedf9p), the west (firefly, whose GGA all fail
// their checksum, so its fixes come from RMC alone), an epoch without a fix
// (sirf2's first: no position), GN receivers with four systems.
TEST_F(StandardProfile, EveryRecordedLog)
{
    struct Fix {
        int year, month, day, hour, minute, second;
        int32_t latitude, longitude;
        int16_t speed, course;
        bool positioned;
    };
    struct Case {
        const char* log;
        size_t fixes;
        Fix first, last;
    } cases[] = {
    {"aerorust-nmea1_gp-gl-airborne-dgps.nmea", 993,
     {2017, 3, 31, 11, 1, 24, 507698840, 359207013, 2826, 692, true},
     {2017, 3, 31, 11, 19, 7, 507709168, 358663877, 14, -24048, true}},
    {"android-gpsdforwarder_pglor-bad-checksums.nmea", 51,
     {2020, 2, 2, 0, 1, 45, 406137907, -1118030460, 0, 16384, true},
     {2020, 2, 2, 0, 2, 35, 406137907, -1118030460, 0, 16384, true}},
    {"ashtech-ac12_gp-pashr-binary-mixed.nmea", 5,
     {2007, 12, 23, 18, 35, 30, 190119951, -802417720, 0, 16494, true},
     {2007, 12, 23, 18, 35, 34, 190119951, -802417705, 0, 16494, true}},
    {"casic-quectel-l76k_gn-binary-interleaved.nmea", 130,
     {2026, 8, 6, 7, 15, 51, 439252614, -1127359760, 0, 29792, true},
     {2026, 8, 6, 7, 18, 0, 439252610, -1127359890, 0, 29792, true}},
    {"casic-quectel-l76k_gn-gptxt-antenna-ok.nmea", 150,
     {2026, 8, 5, 5, 52, 34, 439252823, -1127360044, 0, 29792, true},
     {2026, 8, 5, 5, 53, 3, 439252792, -1127360030, 0, 29792, true}},
    {"furuno-gt88_gn-perd-vendor.nmea", 16,
     {2022, 7, 31, 12, 2, 13, 552500152, 101474749, 0, 16384, true},
     {2022, 7, 31, 12, 2, 28, 552500152, 101474749, 0, 16384, true}},
    {"hp58534a_gp-no-checksums.nmea", 0, {}, {}},
    {"magellan-ec10_gp-lowercase-checksums.nmea", 16,
     {0, 0, 0, 20, 51, 52, 0, 0, 0, 0, false},
     {0, 0, 0, 20, 53, 4, 0, 0, 0, 0, false}},
    {"marine-gofree_gp-ais-garbled-lines.nmea", 142,
     {2014, 4, 16, 19, 57, 19, 490108646, 50027904, 0, 16384, true},
     {2014, 4, 16, 19, 59, 40, 490109353, 50028426, 0, 16384, true}},
    {"mtk3301-fvm11_gp-powerup-pmtk-nochecksum.nmea", 11,
     {2080, 1, 5, 23, 59, 46, 0, 0, 0, 0, false},
     {2008, 8, 23, 8, 14, 39, 481226009, 63452880, 3, 16384, true}},
    {"quectel-ec21_gp-fix-loss.nmea", 34,
     {2020, 10, 7, 2, 20, 21, -338651039, 1610353591, 0, 26961, true},
     {2020, 10, 7, 2, 21, 2, -338651057, 1610353598, 0, 26961, true}},
    {"quectel-lc79d_gn-dualband-pglor-overlong.nmea", 30,
     {2020, 11, 30, 11, 50, 33, 461177441, 184140074, 0, 16384, true},
     {2020, 11, 30, 11, 51, 2, 461177441, 184140074, 0, 16384, true}},
    {"quectel_gn-pqgsv-pqgsa-vendor.nmea", 35,
     {2022, 4, 13, 5, 23, 45, 388680566, 228151739, 0, 16384, true},
     {2022, 4, 13, 5, 24, 20, 388680611, 228152151, 0, 16384, true}},
    {"se4100l-gp320fw_gp-coldboot-corrupt.nmea", 12,
     {2019, 4, 7, 0, 3, 45, 443750292, 106764257, 1, 16384, true},
     {2099, 8, 22, 0, 4, 35, 0, 0, 0, 0, false}},
    {"signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea", 1201,
     {2014, 4, 3, 8, 54, 11, 482660582, 45247150, 10, -29371, true},
     {2014, 4, 3, 9, 14, 11, 482659446, 45248164, 3, 11256, true}},
    {"sirf2-haicom305n_gp-walk.nmea", 74,
     {2007, 4, 8, 9, 52, 55, 0, 0, 0, 0, false},
     {2007, 4, 8, 9, 54, 15, -250773565, 1410527232, 39, -1248, true}},
    {"sirf4-bu353s4_gp-dgps.nmea", 74,
     {2018, 8, 8, 14, 7, 12, 366743117, -969093489, 0, 5851, true},
     {2018, 8, 8, 14, 22, 37, 366743240, -969093396, 0, 5851, true}},
    {"st-teseo-liv3f_gn-pstm-vendor.nmea", 29,
     {2026, 3, 16, 20, 34, 52, 389387912, -812833671, 1, 16384, true},
     {2026, 3, 16, 20, 35, 20, 389387889, -812833571, 1, 16384, true}},
    {"telit-he910_gp-static-1hz.nmea", 187,
     {2019, 3, 12, 10, 51, 53, 468543314, 40062966, 2, 26652, true},
     {2019, 3, 12, 10, 54, 59, 468543375, 40062382, 0, 16384, true}},
    {"telit-pls83w_multitalker-cr-cr-lf.nmea", 10,
     {2025, 9, 4, 4, 35, 39, 401386016, 13458183, 0, 16384, true},
     {2025, 9, 4, 4, 35, 48, 401386004, 13458183, 0, 16384, true}},
    {"trimble_gn-rtk-overlong.nmea", 122,
     {2020, 3, 18, 13, 28, 19, 383154886, -864005271, 2, -6351, true},
     {2020, 3, 18, 13, 39, 1, 383155477, -864005509, 0, 32163, true}},
    {"ublox-antaris4-bt451_gp-gptxt-antstatus-car.nmea", 12,
     {2009, 12, 9, 15, 25, 5, 514225326, 217212104, 4, 16384, true},
     {2009, 12, 9, 14, 33, 8, 514071514, 217298848, 592, -23946, true}},
    {"ublox10-neof10t_gn-nul-byte-ubx.nmea", 46,
     {2023, 5, 12, 16, 1, 17, 366744108, -969093059, 0, 16384, true},
     {2023, 5, 12, 16, 2, 2, 366743811, -969093280, 0, 16384, true}},
    {"ublox5-lea5h_gp-gptxt-antstatus-ok.nmea", 18,
     {2010, 8, 21, 8, 37, 23, 478549159, 42187581, 3, 16384, true},
     {2010, 8, 21, 8, 55, 19, 478548975, 42187389, 1, 16384, true}},
    {"ublox5-neo5q-firefly2_gp-bad-checksums.nmea", 23,
     {2010, 7, 8, 0, 59, 47, 343397622, -1123994250, 0, 16384, true},
     {2010, 7, 8, 1, 0, 9, 343397514, -1123994097, 0, 16384, true}},
    {"ublox5-nl551e_gp-gptxt-antstatus.nmea", 17,
     {2012, 7, 4, 19, 14, 18, 0, 0, 0, 0, false},
     {2012, 7, 4, 19, 14, 46, 479258289, 55630034, 0, 16384, true}},
    {"ublox7-gr701w_gp-ubx-pubx-mixed.nmea", 60,
     {2018, 8, 7, 14, 1, 24, 0, 0, 0, 0, false},
     {2018, 8, 7, 14, 2, 23, 366743599, -969093441, 0, 16384, true}},
    {"ublox8-bu353w10_gn-gntxt-startup.nmea", 63,
     {2018, 8, 27, 17, 53, 1, 366743794, -969093071, 1, 16384, true},
     {2018, 8, 27, 19, 51, 40, 366743504, -969093873, 0, 16384, true}},
    {"ublox8-camm8q_gnrmc-pubx-vendor.nmea", 302,
     {2021, 8, 20, 18, 2, 29, 0, 0, 0, 0, false},
     {2021, 8, 20, 18, 7, 30, 0, 0, 0, 0, false}},
    {"ublox8-gn803g_gn-ubx-garbage-mixed.nmea", 58,
     {2018, 8, 7, 13, 56, 27, 366743559, -969093452, 0, 16384, true},
     {2018, 8, 7, 13, 57, 27, 366743562, -969093163, 0, 16384, true}},
    {"ublox8-maxm8q_gn-truncated-last-line.nmea", 72,
     {2017, 1, 10, 0, 9, 41, 406138962, -1118032325, 0, 16384, true},
     {2017, 1, 10, 0, 10, 52, 406140028, -1118032733, 0, 16384, true}},
    {"ublox8-nl8002u_gn-gntxt-antstatus-drive.nmea", 9,
     {2015, 10, 10, 9, 12, 32, 444373018, 77547986, 0, 16384, true},
     {2015, 10, 10, 9, 34, 53, 444402893, 77616061, 0, 30751, true}},
    {"ublox9-neom9n_gn-four-constellation-gsv.nmea", 61,
     {2020, 7, 11, 22, 37, 45, 351226313, -1130129483, 0, 16384, true},
     {2020, 7, 11, 22, 38, 45, 351226377, -1130129722, 0, 16384, true}},
    {"ublox9-zedf9p-simplertk2b_gn-rtk-rover.nmea", 55,
     {2019, 4, 10, 14, 11, 7, 366743401, -969093146, 0, 16384, true},
     {2019, 4, 10, 14, 12, 6, 366743401, -969093146, 0, 16384, true}},
    {"ublox9-zedf9p_gn-multiband-gsv.nmea", 29,
     {2019, 4, 12, 0, 39, 56, -422807659, 1571329026, 0, 16384, true},
     {2019, 4, 12, 0, 40, 24, -422807644, 1571329029, 0, 16384, true}},
    {"ublox9-zedf9p_gn-split-lines.nmea", 55,
     {2019, 6, 6, 17, 29, 20, 366743653, -969093380, 0, 16384, true},
     {2019, 6, 6, 17, 30, 23, 366743648, -969093384, 0, 16384, true}},
    {"ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea", 27,
     {2025, 4, 11, 23, 14, 8, 415326155, 70585909, 0, 16384, true},
     {2025, 4, 11, 23, 14, 37, 415326158, 70586011, 0, 16384, true}},
    {"unicore-um621_gn-invalid-talkers-overlong.nmea", 20,
     {2024, 6, 9, 0, 6, 53, 406138359, -1118030766, 0, 16384, true},
     {2024, 6, 9, 0, 7, 12, 406138098, -1118030935, 12, 16384, true}},

    };
    size_t gn_logs_with_fixes = 0;
    for (const Case& c : cases) {
        SetUp();
        Replay r = replay_as_player(NQX_TEST_DATA_DIR "/real/" + std::string(c.log));
        ASSERT_EQ(r.fixes.size(), c.fixes) << c.log;
        gn_logs_with_fixes += c.fixes > 0 && std::strstr(c.log, "_gn") != nullptr;
        for (int end = 0; end < 2 && c.fixes > 0; ++end) {
            const Fix& e = end == 0 ? c.first : c.last;
            const GPS_Fix_Record& f = end == 0 ? r.fixes.front() : r.fixes.back();
            std::string what = std::string(c.log) + (end == 0 ? " first" : " last");
            EXPECT_EQ(f.year, e.year) << what;
            EXPECT_EQ(f.month, e.month) << what;
            EXPECT_EQ(f.day, e.day) << what;
            EXPECT_EQ(f.hour, e.hour) << what;
            EXPECT_EQ(f.minute, e.minute) << what;
            EXPECT_EQ(f.second, e.second) << what;
            EXPECT_EQ(f.latitude, e.latitude) << what;
            EXPECT_EQ(f.longitude, e.longitude) << what;
            EXPECT_EQ(f.speed, e.speed) << what;
            EXPECT_EQ(f.course, e.course) << what;
            EXPECT_EQ(f.fix_type != '1', e.positioned) << what;
        }
    }
    EXPECT_EQ(gn_logs_with_fixes, 19u) << "every log of today's receivers gives fixes";
}

TEST_F(StandardProfile, TalkersAndNames)
{
    const std::string rmc = "RMC,120000.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A";
    struct Case {
        std::string talker;
        bool fix;
    } cases[] = {{"GP", true}, {"GN", true}, {"GL", true}, {"GA", true}, {"GB", true},
                 {"BD", true}, {"GQ", true}, {"GI", true}, {"PG", false}, {"gp", false}};
    for (const Case& c : cases) {
        SetUp();
        // A receiver without GGA: each RMC is its fix, once the epoch is over.
        Replay r = replay_lines({sentence(c.talker + rmc), sentence(c.talker + "RMC,120001.00,V,,,,,,,230394,,,N")});
        ASSERT_EQ(r.fixes.size(), c.fix ? 2u : 0u) << c.talker;
        if (!c.fix)
            continue;
        EXPECT_EQ(r.fixes[0].latitude, 443449037) << c.talker;  // (48 x 3600 + 7.038 x 60) x 2560
        EXPECT_EQ(r.fixes[0].speed, 414) << c.talker;  // 22.4 knots
        EXPECT_EQ(r.fixes[0].course, 16384 - 15364) << c.talker;  // 84.4 degrees, as written
        EXPECT_EQ(r.fixes[0].altitude, 0) << "no GGA: altitude unknown";
        EXPECT_EQ(r.fixes[1].fix_quality, 0) << "RMC V";
        EXPECT_EQ(r.fixes[1].latitude, 0);
    }
    // Numbers beyond any sense stay within the record (found by fuzzing).
    SetUp();
    Replay wild = replay_lines({sentence("GPRMC,120000.00,A,4807.038,N,01131.000,E,1e300,-1e300,230394,,,A"),
                                sentence("GPRMC,120001.00,A,4807.038,N,01131.000,E,nan,725.5,230394,,,A"),
                                sentence("GPRMC,120002.00,A,4807.038,N,01131.000,E,0,0,230394,,,A")});
    ASSERT_EQ(wild.fixes.size(), 3u) << "no GGA or GSA: the third epoch is whole at once";
    EXPECT_EQ(wild.fixes[1].course, 16384 - 1001) << "725.5 degrees is 5.5 degrees";

    // Proprietary sentences stay ignored; GPDRF and GPSFW keep their exact names.
    SetUp();
    Replay r = replay_lines({sentence("PUBX,00,120000.00,4807.038,N"), sentence("GNDRF,1,2,3,4,5"),
                             sentence("GPSFW,V9.9")});
    EXPECT_TRUE(r.fixes.empty());
    EXPECT_TRUE(gps->firmware_version_received.load());
}

TEST_F(StandardProfile, AntennaReportsOfAnyTalker)
{
    gps->antenna_status = ANTENNA_STATUS_NONE;
    Replay r = replay(NQX_TEST_DATA_DIR "/real/ublox8-nl8002u_gn-gntxt-antstatus-drive.nmea");
    ASSERT_FALSE(r.fixes.empty());
    EXPECT_EQ(r.fixes.back().antenna_status, ANTENNA_STATUS_OK) << "from $GNTXT";
    EXPECT_TRUE(board_request_queue().wait_idle(5000));
}

TEST_F(StandardProfile, EpochsNeverJoin)
{
    // GGA with a one-digit count, course with one decimal, a lost GGA, a lost RMC.
    Replay r = replay_lines({
        sentence("GNRMC,100000.00,A,5000.0000,N,00100.0000,W,1.0,086.2,010125,,,A"),
        sentence("GNGGA,100000.00,5000.0000,N,00100.0000,W,1,9,1.2,50.7,M,0,M,,"),
        sentence("GNGSA,A,3,01,02,03,,,,,,,,,,2.0,1.2,1.6,1"),
        sentence("GNGSA,A,3,65,66,,,,,,,,,,,2.0,1.2,1.6,2"),
        sentence("GNRMC,100001.00,A,5000.0001,N,00100.0000,W,1.0,086.2,010125,,,A"),
        // this epoch's GGA is lost
        sentence("GNGSA,A,3,01,02,03,,,,,,,,,,2.1,1.3,1.7,1"),
        sentence("GNGSA,A,3,65,66,,,,,,,,,,,2.1,1.3,1.7,2"),
        sentence("GNGGA,100002.00,5000.0002,N,00100.0000,W,1,9,1.2,51.0,M,0,M,,"),
        // and this epoch's RMC: without it, no fix of its own
        sentence("GNGSA,A,3,01,02,03,,,,,,,,,,2.2,1.4,1.8,1"),
        sentence("GNGSA,A,3,65,66,,,,,,,,,,,2.2,1.4,1.8,2"),
        sentence("GNRMC,100003.00,V,,,,,,,010125,,,N"),
        sentence("GNGGA,100003.00,,,,,0,0,,,M,,M,,"),
        sentence("GNGSA,A,1,,,,,,,,,,,,,,,,1"),
        sentence("GNGSA,A,1,,,,,,,,,,,,,,,,2"),
        sentence("GNRMC,100004.00,A,5000.0004,N,00100.0000,W,0.0,,010125,,,A"),
    });
    ASSERT_EQ(r.fixes.size(), 3u);
    const GPS_Fix_Record& a = r.fixes[0];
    EXPECT_EQ(a.second, 0);
    EXPECT_EQ(a.longitude, -(1 * 3600 * 2560)) << "west is negative";
    EXPECT_EQ(a.satellites_used, 9) << "one-digit count";
    EXPECT_EQ(a.altitude, 50);
    EXPECT_EQ(a.course, 16384 - 15692) << "86.2 degrees";
    EXPECT_EQ(a.pdop, 2);
    EXPECT_EQ(a.fix_type, '3');
    const GPS_Fix_Record& b = r.fixes[1];
    EXPECT_EQ(b.second, 1) << "its own time";
    EXPECT_EQ(b.altitude, 0) << "its GGA was lost: nothing from the next epoch";
    EXPECT_EQ(b.latitude, static_cast<int32_t>((50 * 3600 + 0.0001 * 60) * 2560 + 0.5));
    EXPECT_EQ(b.satellites_used, 5) << "without GGA: the GSA of both systems, one set";
    const GPS_Fix_Record& c = r.fixes[2];
    EXPECT_EQ(c.second, 3);
    EXPECT_EQ(c.fix_quality, 0);
    EXPECT_EQ(c.fix_type, '1');
    EXPECT_EQ(c.latitude, 0);
    EXPECT_EQ(c.longitude, 0);
}

TEST_F(StandardProfile, OneSkyAcrossConstellationsAndBands)
{
    struct Case {
        const char* log;
        int systems;  // at least this many constellations in the view
    } cases[] = {{"ublox9-neom9n_gn-four-constellation-gsv.nmea", 3}, {"ublox9-zedf9p_gn-multiband-gsv.nmea", 3}};
    for (const Case& c : cases) {
        SetUp();
        Replay r = replay(NQX_TEST_DATA_DIR "/real/" + std::string(c.log));
        ASSERT_FALSE(r.skies.empty()) << c.log;
        const GSV_Record& v = r.skies.back();
        EXPECT_EQ(v.satellite_count, 12) << c.log;
        EXPECT_GT(v.used_count, 12) << c.log << ": every used satellite is counted";
        bool system_seen[8] = {};
        bool used_run_over = false;
        for (int i = 0; i < v.satellite_count; ++i) {
            const GSV_Satellite& s = v.satellites[i];
            int prn = s.prn;
            system_seen[prn <= 32 ? 1 : prn <= 64 ? 7 : prn <= 96 ? 2 : prn >= 101 && prn <= 136 ? 3 : prn >= 141 && prn <= 203 ? 4 : 5] = true;
            for (int j = 0; j < i; ++j)
                EXPECT_NE(v.satellites[j].prn, s.prn) << c.log << ": a satellite twice";
            if (s.sat_status != 3)
                used_run_over = true;
            else
                EXPECT_FALSE(used_run_over) << c.log << ": used satellites come first";
        }
        int systems = 0;
        for (bool b : system_seen)
            systems += b;
        EXPECT_GE(systems, c.systems) << c.log;
    }
}
