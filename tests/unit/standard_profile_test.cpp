// The standard profile: any talker, one fix per epoch, signed positions, one
// sky across constellations; real logs of today's receivers.
#include "board_request_queue.h"
#include "chain.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "nqx_vdd_logfile_player.h"
#include "recorded_fixes.h"
#include "test_support.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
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
        set_chain_profile(true);
        gps->release_readers();
        gps->start_run();
        gps->sky().reset();
        gps->full_fixes.clear();
        drain();
    }
    void TearDown() override
    {
        set_chain_profile(false);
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
            if (gps->sky().copy_view(&v) && (out.skies.empty() || std::memcmp(&v, &out.skies.back(), sizeof v) != 0))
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
            void end_of_input() override
            {
                head->end_of_input();
                GPS_Fix_Record r;
                while (gps->take(&r))
                    fixes.push_back(r);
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
    size_t gn_logs_with_fixes = 0;
    for (const recorded_fixes::Log& c : recorded_fixes::LOGS) {
        SetUp();
        Replay r = replay_as_player(NQX_TEST_DATA_DIR "/real/" + std::string(c.log));
        ASSERT_EQ(r.fixes.size(), c.fixes) << c.log;
        gn_logs_with_fixes += c.fixes > 0 && std::strstr(c.log, "_gn") != nullptr;
        if (c.fixes == 0)
            continue;
        recorded_fixes::expect_fix(r.fixes.front(), c.first, std::string(c.log) + " first");
        recorded_fixes::expect_fix(r.fixes.back(), c.last, std::string(c.log) + " last");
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
    // The last epoch waits for its closing sentence, or the end of the input.
    ASSERT_EQ(r.fixes.size(), 4u);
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
    EXPECT_EQ(b.fix_type, '3') << "GSA's 3D";
    EXPECT_EQ(b.latitude, static_cast<int32_t>((50 * 3600 + 0.0001 * 60) * 2560 + 0.5));
    EXPECT_EQ(b.satellites_used, 5) << "without GGA: the GSA of both systems, one set";
    const GPS_Fix_Record& c = r.fixes[2];
    EXPECT_EQ(c.second, 2) << "GGA without RMC is a fix of its own";
    EXPECT_EQ(c.fix_quality, 1);
    EXPECT_EQ(c.altitude, 51);
    EXPECT_EQ(c.latitude, static_cast<int32_t>((50 * 3600 + 0.0002 * 60) * 2560 + 0.5)) << "GGA's position";
    EXPECT_EQ(c.year, 2025) << "the date carried from the last RMC";
    EXPECT_EQ(c.day, 1);
    EXPECT_EQ(c.speed, 0);
    EXPECT_EQ(c.course, 16384) << "no course: the record's north";
    const GPS_Fix_Record& d = r.fixes[3];
    EXPECT_EQ(d.second, 3);
    EXPECT_EQ(d.fix_quality, 0);
    EXPECT_EQ(d.fix_type, '1');
    EXPECT_EQ(d.latitude, 0);
    EXPECT_EQ(d.longitude, 0);

    gps->end_of_input();
    GPS_Fix_Record e;
    ASSERT_TRUE(gps->take(&e)) << "the end of the input closes the last epoch";
    EXPECT_EQ(e.second, 4);
    EXPECT_EQ(e.fix_type, '3') << "RMC alone keeps a 3D receiver in 3D";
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

// A receiver whose GSV is off still has its signals judged: NAV-SIG's C/N0,
// each satellite's strongest, stands in for the sky (the last one before the
// epoch ends: the ZED-F9R sends it after its sentences).
TEST_F(StandardProfile, NavSigStandsInForTheSkyOfTheIntegrityRules)
{
    std::string log = test_support::read_file(NQX_TEST_DATA_DIR "/real/ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea");
    std::string without;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        if (!(line.size() > 6 && line[0] == '$' && line.compare(3, 3, "GSV") == 0))
            without += line;
        at = end;
    }
    ASSERT_LT(without.size(), log.size());
    test_support::Temp_Dir dir;
    dir.write("no-gsv.nmea", without);
    for (const std::string& path : {std::string(NQX_TEST_DATA_DIR "/real/ublox9-zedf9r_gn-ubx-rtcm3-binary-mixed.nmea"),
                                    dir.file("no-gsv.nmea")}) {
        gps->start_run();
        Replay r = replay_as_player(path);
        ASSERT_EQ(r.fixes.size(), 30u) << path;
        GPS_Integrity last{};
        ASSERT_TRUE(gps->integrity().copy(&last)) << path;
        EXPECT_TRUE(last.known & GPS_INTEGRITY_HAS_CN0) << path;
        EXPECT_GE(last.satellites_heard, 30) << path;
        EXPECT_NEAR(last.cn0_mean, 30, 5) << path;
        EXPECT_EQ(last.level, GPS_INTEGRITY_OK) << path;
    }
}

// A UBX message the profile reads, shorter than its layout, is refused and
// counted as a sentence with fields it cannot read would be; the frame is
// still counted by its name, and a whole one beside it is taken.
TEST_F(StandardProfile, AUbxMessageShorterThanItsLayoutIsRefusedAndCounted)
{
    using test_support::ubx_frame;
    std::string spoofing(16, '\0');
    spoofing[7] = 2 << 3;  // NAV-STATUS: spoofing indicated
    std::string log = sentence("GPRMC,120000.00,A,4807.038,N,01131.000,E,0.0,,010125,,,A") + "\r\n" +
                      ubx_frame(0x0A, 0x09, std::string(10, '\x01')) +  // MON-HW: 60 bytes it should be
                      ubx_frame(0x01, 0x07, std::string(20, '\x02')) +  // NAV-PVT: 92
                      ubx_frame(0x01, 0x03, spoofing) +
                      sentence("GPRMC,120001.00,A,4807.038,N,01131.000,E,0.0,,010125,,,A") + "\r\n" +
                      sentence("GPRMC,120002.00,A,4807.038,N,01131.000,E,0.0,,010125,,,A") + "\r\n";
    test_support::Temp_Dir dir;
    dir.write("short.nmea", log);
    NQX_VDD_LogFile_Player player;
    player.sink = head;
    vdd_config.STANDARD_NMEA = 1;
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(player.start_playing(dir.file("short.nmea").c_str(), 0, false));
    NQX_VDD_Sentence_Counts c{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        player.line_counts.copy(&c);
    } while ((c.refused_fields < 2 || player.state() != PLAY_IDLE) && std::chrono::steady_clock::now() < end);
    player.stop();
    EXPECT_EQ(c.refused_fields, 2u);
    std::map<std::string, uint64_t> by_name;
    for (uint32_t i = 0; i < c.name_count; ++i)
        by_name[c.names[i].name] = c.names[i].count;
    EXPECT_EQ(by_name["UBX0A09"], 1u);
    EXPECT_EQ(by_name["UBX0107"], 1u);
    GPS_Integrity last{};
    ASSERT_TRUE(gps->integrity().copy(&last));
    EXPECT_EQ(last.spoofing_state, GPS_SPOOFING_INDICATED) << "the whole frame was taken";
}

