// Fix records from GGA, GSA and RMC; antenna reports; firmware version.
#include "board_request_queue.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "test_support.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using test_support::feed;
using test_support::sentence;

namespace {

// A GPS parser with no board driver reachable unless a test sets one up.
class GpsParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory belongs to this test, so a driver is found there only if the test puts a
        // Fake_Board in it.
        setenv("NQX_DEVICE_DIR", dir.path().c_str(), 1);
        // The default configuration has a zone of +480 minutes, which the expected local times
        // rely on wherever a test sets no zone.
        vdd_config = Vdd_Config();
        parser.clear_time_stamps();
    }
    void TearDown() override
    {
        // No request of this test may reach the board of the next one.
        EXPECT_TRUE(board_request_queue().wait_idle(5000));
        // The configuration is global, so a changed zone or USE_GSV_DATA would otherwise carry
        // over into the next test.
        vdd_config = Vdd_Config();
    }

    // GGA, GSA and RMC with the given fields, fed in that order; returns the record.
    GPS_Fix_Record fix(const std::string& rmc, const std::string& gga = "GPGGA,000000,,,,,1,08,,123.4,M,,,,",
                       const std::string& gsa = "GPGSA,A,3,01,02,,,,,,,,,,,2.9,1.9,1.5")
    {
        // One sentence of each kind completes one record, which the take below collects, so
        // repeated calls on the same parser stay in step. The checks are EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_EQ(feed(parser, sentence(gga)), 1) << gga;
        EXPECT_EQ(feed(parser, sentence(gsa)), 1) << gsa;
        int32_t status = -1;
        EXPECT_EQ(feed(parser, sentence(rmc), &status), 1) << rmc << " status " << status;
        GPS_Fix_Record record{};
        parser.take(&record);
        return record;
    }

    // The status is fixed to A and the hemispheres to N and E. The date lands in the tenth field,
    // the last one the parser insists on; an empty argument leaves its field empty but keeps the
    // positions of the others.
    std::string rmc(const std::string& time, const std::string& lat, const std::string& lon,
                    const std::string& speed, const std::string& course, const std::string& date)
    {
        return "GPRMC," + time + ",A," + lat + ",N," + lon + ",E," + speed + "," + course + "," + date + ",,,A";
    }

    // Declared before the parser, so it is destroyed after it and the directory outlives the
    // parser that may use it.
    test_support::Temp_Dir dir;
    NQX_VDD_GPS_Parser parser;
};

// Shared by all tests of the process, so a test that checks it clears it first.
std::vector<int32_t> antenna_calls;
void record_antenna(int32_t status)
{
    antenna_calls.push_back(status);
}
std::vector<std::string> firmware_calls;
void record_firmware(const char* text)
{
    firmware_calls.emplace_back(text);
}

}  // namespace

TEST_F(GpsParserTest, CompleteFixWithLocalTimeAndPosition)
{
    GPS_Fix_Record r = fix(rmc("000000", "3958.1234", "11620.5678", "10.0", "054.70", "010108"));
    EXPECT_EQ(r.year, 2008);
    EXPECT_EQ(r.month, 1);
    EXPECT_EQ(r.day, 1);
    EXPECT_EQ(r.hour, 8);
    EXPECT_EQ(r.minute, 0);
    EXPECT_EQ(r.second, 0);
    // Positions count 2560 units per arc second, or 153600 per minute. 39 degrees give 359424000
    // and 58.1234 minutes give 8927754.24, together 368351754 after rounding.
    EXPECT_EQ(r.latitude, 368351754);
    EXPECT_EQ(r.longitude, 1072215214);
    // Speed is in tenths of a km/h: 10.0 knots times 18.52 is 185.2, cut to 185.
    EXPECT_EQ(r.speed, 185);
    EXPECT_EQ(r.course, 6427);
    EXPECT_EQ(r.altitude, 123);
    EXPECT_EQ(r.fix_quality, 1);
    EXPECT_EQ(r.satellites_used, 8);
    EXPECT_EQ(r.fix_mode, 'A');
    EXPECT_EQ(r.fix_type, '3');
    // The dilutions 2.9, 1.9 and 1.5 lose their fractions and are not rounded.
    EXPECT_EQ(r.pdop, 2);
    EXPECT_EQ(r.hdop, 1);
    EXPECT_EQ(r.vdop, 1);
    EXPECT_EQ(r.reserved_7, 0);
    EXPECT_EQ(r.reserved_34, 0);
}

// Every row runs at the default zone, eight hours ahead. 16:00:00 on 31 December 2008 becomes
// midnight on 1 January 2009, so hour, day, month and year all carry. Two-digit years count from
// 2000, so 99 gives 2099, and the fraction in 123456.78 is dropped.
TEST_F(GpsParserTest, LocalTimeTable)
{
    struct Case {
        const char* time;
        const char* date;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"160000", "311208", 2009, 1, 1, 0, 0, 0},  {"200000", "280208", 2008, 2, 29, 4, 0, 0},
        {"200000", "280209", 2009, 3, 1, 4, 0, 0},  {"200000", "280200", 2000, 2, 29, 4, 0, 0},
        {"200000", "300408", 2008, 5, 1, 4, 0, 0},  {"200000", "310708", 2008, 8, 1, 4, 0, 0},
        {"200000", "310808", 2008, 9, 1, 4, 0, 0},  {"155959", "310808", 2008, 8, 31, 23, 59, 59},
        {"123456.78", "150699", 2099, 6, 15, 20, 34, 56},
    };
    for (const Case& c : cases) {
        GPS_Fix_Record r = fix(rmc(c.time, "3958.1234", "11620.5678", "", "", c.date));
        EXPECT_EQ(r.year, c.year) << c.time << " " << c.date;
        EXPECT_EQ(r.month, c.month) << c.time << " " << c.date;
        EXPECT_EQ(r.day, c.day) << c.time << " " << c.date;
        EXPECT_EQ(r.hour, c.hour) << c.time << " " << c.date;
        EXPECT_EQ(r.minute, c.minute) << c.time << " " << c.date;
        EXPECT_EQ(r.second, c.second) << c.time << " " << c.date;
    }
}

// The offset is signed minutes and may move the date either way. With -720, 00:00 on 1 March 2025
// becomes 12:00 on 28 February, while the same time in 2024 lands on the 29th. With 330, 20:30 on
// 30 April becomes 02:00 on 1 May.
TEST_F(GpsParserTest, TimeZonesAcrossDateChanges)
{
    struct Case {
        int32_t zone;
        const char* time;
        const char* date;
        int year, month, day, hour, minute;
    } cases[] = {
        {0, "235959", "311224", 2024, 12, 31, 23, 59},    // UTC as received
        {60, "233000", "311224", 2025, 1, 1, 0, 30},      // into a new year
        {-300, "030000", "010125", 2024, 12, 31, 22, 0},  // back into the old year
        {-720, "000000", "010325", 2025, 2, 28, 12, 0},   // back over a short February
        {-720, "000000", "010324", 2024, 2, 29, 12, 0},   // ... and a leap day
        {-60, "000000", "010300", 2000, 2, 29, 23, 0},    // 2000 was a leap year
        {-60, "000000", "010301", 2001, 2, 28, 23, 0},    // 2001 was not
        {840, "100000", "280225", 2025, 3, 1, 0, 0},      // UTC+14 forward over February
        {840, "100000", "280224", 2024, 2, 29, 0, 0},
        {330, "203000", "300425", 2025, 5, 1, 2, 0},      // half-hour zone over a 30-day month
        {-210, "013000", "010825", 2025, 7, 31, 22, 0},   // back into a 31-day month
        {-45, "000044", "150625", 2025, 6, 14, 23, 15},
        {480, "160000", "311208", 2009, 1, 1, 0, 0},      // the unit's own offset
    };
    for (const Case& c : cases) {
        // The same parser serves all rows, so this also shows that the zone is read for each fix
        // and not remembered from construction.
        vdd_config.TIME_ZONE_MINUTES = c.zone;
        GPS_Fix_Record r = fix(rmc(c.time, "3958.1234", "11620.5678", "", "", c.date));
        std::string what = std::to_string(c.zone) + " " + c.time + " " + c.date;
        EXPECT_EQ(r.year, c.year) << what;
        EXPECT_EQ(r.month, c.month) << what;
        EXPECT_EQ(r.day, c.day) << what;
        EXPECT_EQ(r.hour, c.hour) << what;
        EXPECT_EQ(r.minute, c.minute) << what;
    }
    vdd_config.TIME_ZONE_MINUTES = UNIT_TIME_ZONE_MINUTES;
}

TEST_F(GpsParserTest, SpeedAndCourseTable)
{
    // The factor is 18.52 and the result is cut: 0.5 gives 9.26, stored as 9, and 0.211 gives 3.9,
    // stored as 3. Empty or non-numeric text counts as zero, while exponent notation is accepted,
    // so 1e3 gives 18520.
    struct Speed {
        const char* text;
        int16_t speed;
    } speeds[] = {{"10.0", 185}, {"0.5", 9}, {"", 0}, {"0.211", 3}, {"abc", 0}, {"1e3", 18520}};
    for (const Speed& s : speeds)
        EXPECT_EQ(fix(rmc("000000", "3958.1234", "11620.5678", s.text, "", "010108")).speed, s.speed) << s.text;

    // A full turn is 65536 units, and the result is 16384 minus the course in those units, cut to
    // a whole number and kept to 16 bits. For 359.00 that is 16384 - 65353 = -48969, which wraps
    // to 16567. Digits after the point count as hundredths: 054.70 is 54.70 degrees and gives
    // 16384 - 9957 = 6427, but 054.7 is taken as 54.07 and gives 16384 - 9843 = 6541.
    struct Course {
        const char* text;
        int16_t course;
    } courses[] = {{"000.00", 16384}, {"090.00", 0},    {"180.00", -16384}, {"270.00", -32768}, {"359.00", 16567},
                   {"054.70", 6427},  {"054.7", 6541},  {"", 16384},        {"251.34", -29371}, {"90", 0}};
    for (const Course& c : courses)
        EXPECT_EQ(NQX_VDD_GPS_Parser::parse_course(c.text), c.course) << c.text;
}

TEST_F(GpsParserTest, AltitudeAndDilutionsTruncateTowardZero)
{
    GPS_Fix_Record r = fix(rmc("000000", "3958.1234", "11620.5678", "", "", "010108"),
                           "GPGGA,000000,,,,,2,12,,-12.7,M,,,,", "GPGSA,M,2,,,,,,,,,,,,,2.9,0.99,9999999");
    // Cutting toward zero gives -12; rounding down or to the nearest would give -13.
    EXPECT_EQ(r.altitude, -12);
    EXPECT_EQ(r.fix_quality, 2);
    EXPECT_EQ(r.fix_mode, 'M');
    EXPECT_EQ(r.fix_type, '2');
    EXPECT_EQ(r.pdop, 2);
    EXPECT_EQ(r.hdop, 0);
    // 9999999 is 152 * 65536 + 38527, and 38527 as a signed 16-bit value is -27009. Large values
    // wrap and are not clamped.
    EXPECT_EQ(r.vdop, static_cast<int16_t>(9999999)) << "low 16 bits";
}

// The accepted rows mark the smallest field counts, with the sentence name counted as a field: 10
// for GGA and 5 for GPTXT. GSA fails with 17 and RMC with 9. Short fields also reject a sentence
// that has enough of them, as with a five-digit time.
TEST_F(GpsParserTest, RejectionsTable)
{
    struct Case {
        const char* body;
        int result;
        int32_t status;
    } cases[] = {
        {"GPGGA,000000,,,,,1,8,,1.0,M,,,,", 0, PARSE_STATUS_REJECTED},   // one-character satellites field
        {"GPGGA,000000,,,,,1,08,,1.0", 1, PARSE_STATUS_OK},              // 10 fields
        {"GPGGA,000000,,,,,1,08,", 0, PARSE_STATUS_REJECTED},            // 9 fields
        {"GPGSA,A,3,,,,,,,,,,,,,1,1", 0, PARSE_STATUS_REJECTED},         // 17 fields
        {"GPRMC,00000,A,,,,,,,010108", 0, PARSE_STATUS_REJECTED},        // short time
        {"GPRMC,000000,A,,,,,,,01018", 0, PARSE_STATUS_REJECTED},        // short date
        {"GPRMC,000000,A,,,,,,", 0, PARSE_STATUS_REJECTED},              // 9 fields
        {"GPTXT,01,01,02", 0, PARSE_STATUS_REJECTED},                    // 4 fields
        {"GPTXT,01,01,02,u-blox ag", 1, PARSE_STATUS_OK},
        {"GPSFW", 0, PARSE_STATUS_REJECTED},
    };
    for (const Case& c : cases) {
        // A new parser for each row keeps sentences accepted in earlier rows from adding up to a
        // record.
        NQX_VDD_GPS_Parser p;
        int32_t status = -1;
        EXPECT_EQ(feed(p, sentence(c.body), &status), c.result) << c.body;
        EXPECT_EQ(status, c.status) << c.body;
    }
    // A rejected GGA keeps what it wrote before the rejection.
    NQX_VDD_GPS_Parser p;
    // Quality comes before the satellites field, so the 2 is already stored when the one-character
    // 8 causes the rejection. Nothing is rolled back.
    feed(p, sentence("GPGGA,000000,,,,,2,8,,1.0,M,,,,"));
    EXPECT_EQ(p.record_in_assembly()->fix_quality, 2);
    EXPECT_EQ(p.record_in_assembly()->satellites_used, 0);
}

// Only the latitude is empty, yet longitude, speed, course, altitude, quality, satellites, mode
// and dilutions all come out as zero. The fix type becomes '1' even though the GSA said '3'.
TEST_F(GpsParserTest, MissingPositionKeepsOnlyDateTimeFixTypeAndAntenna)
{
    feed(parser, sentence("GPTXT,01,01,02,ANTSTATUS=SHORT"));
    GPS_Fix_Record r = fix(rmc("010203", "", "11620.5678", "5.0", "090.00", "020304"));
    EXPECT_EQ(r.year, 2004);
    EXPECT_EQ(r.month, 3);
    EXPECT_EQ(r.day, 2);
    EXPECT_EQ(r.hour, 9);
    EXPECT_EQ(r.minute, 2);
    EXPECT_EQ(r.second, 3);
    GPS_Fix_Record expected{};
    // The first 8 bytes hold the date and time checked above, so they are taken over from the
    // result. Everything after them is compared with zero, apart from the two fields set below.
    std::memcpy(&expected, &r, 8);
    expected.fix_type = '1';
    expected.antenna_status = ANTENNA_STATUS_SHORT;
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
}

TEST_F(GpsParserTest, SentencesCompleteInAnyOrderAndAloneNever)
{
    const std::string gga = sentence("GPGGA,000000,,,,,1,08,,1.0,M,,,,");
    const std::string gsa = sentence("GPGSA,A,3,,,,,,,,,,,,,1,1,1");
    const std::string r = sentence(rmc("000000", "3958.1234", "11620.5678", "", "", "010108"));
    uint64_t published, overwritten;
    // Repeating a GGA does not stand in for the missing RMC, so even with the GSA nothing is
    // published.
    for (int i = 0; i < 3; ++i)
        feed(parser, gga);
    feed(parser, gsa);
    parser.ring_counters(&published, &overwritten);
    EXPECT_EQ(published, 0u);
    const std::vector<std::string> orders[] = {{r, gsa, gga}, {gsa, r, gga}, {r, gga, gsa}};
    for (const auto& order : orders) {
        // Each order starts on an empty parser; otherwise sentences left over from the previous
        // order could complete a record sooner.
        NQX_VDD_GPS_Parser p;
        for (const std::string& line : order)
            feed(p, line);
        p.ring_counters(&published, &overwritten);
        EXPECT_EQ(published, 1u);
    }
}

TEST_F(GpsParserTest, RealRecordedFix)
{
    // u-blox LEA-5H log (see tests/data/SOURCES.md), the first fix after its banner.
    const char* lines[] = {
        "$GPTXT,01,01,02,ANTSTATUS=OK*3B",
        "$GPRMC,083723.00,A,5155.55442,N,00434.65873,E,0.211,,210810,,,A*7F",
        "$GPVTG,,T,,M,0.211,N,0.391,K,A*2A",
        "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70",
        "$GPGSA,A,3,27,15,09,28,18,08,,,,,,,3.33,2.51,2.20*04",
    };
    // These lines carry their recorded checksums, so they are fed as they are, without the
    // sentence helper. The VTG is accepted too, though it adds nothing the test expects.
    for (const char* line : lines)
        EXPECT_EQ(feed(parser, std::string(line) + "\r\n"), 1) << line;
    GPS_Fix_Record r{};
    parser.take(&r);
    EXPECT_EQ(r.year, 2010);
    EXPECT_EQ(r.month, 8);
    EXPECT_EQ(r.day, 21);
    EXPECT_EQ(r.hour, 16);
    EXPECT_EQ(r.minute, 37);
    EXPECT_EQ(r.second, 23);
    // 55.55442 minutes times 153600 is 8533158.912; with 51 degrees the sum is 478549158.912, and
    // the nearest whole unit is expected. Positions round, unlike speed, altitude and dilutions.
    EXPECT_EQ(r.latitude, 478549159);   // 51 deg 55.55442 min
    EXPECT_EQ(r.longitude, 42187581);   // 4 deg 34.65873 min
    EXPECT_EQ(r.speed, 3);              // 0.211 kn
    EXPECT_EQ(r.course, 16384);         // empty course
    EXPECT_EQ(r.altitude, -4);
    EXPECT_EQ(r.fix_quality, 1);
    EXPECT_EQ(r.satellites_used, 6);
    EXPECT_EQ(r.fix_mode, 'A');
    EXPECT_EQ(r.fix_type, '3');
    EXPECT_EQ(r.pdop, 3);
    EXPECT_EQ(r.hdop, 2);
    EXPECT_EQ(r.vdop, 2);
    EXPECT_EQ(r.antenna_status, ANTENNA_STATUS_OK);
}

TEST_F(GpsParserTest, FixesFromAWholeRecordedLog)
{
    // SignalK sample (tests/data/SOURCES.md): 20 minutes near 52.37N 4.91E on
    // 2014-04-03. Its GGA sentences give the satellites in use as one digit until
    // ten are in use, and such a GGA is rejected, so fixes come from the rest.
    int fixes = 0;
    int rejected = 0;
    for (const std::string& line : test_support::read_lines(NQX_TEST_DATA_DIR "/signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea")) {
        int32_t status = -1;
        if (feed(parser, line, &status) == 0) {
            // Any other kind of sentence being rejected, or another status, fails here with the
            // line shown.
            EXPECT_EQ(status, PARSE_STATUS_REJECTED) << line;
            EXPECT_EQ(line.compare(0, 6, "$GPGGA"), 0) << line;
            ++rejected;
        }
        uint64_t published, overwritten;
        parser.ring_counters(&published, &overwritten);
        GPS_Fix_Record r;
        // Records are taken after each line and only up to the published count, so the loop never
        // asks for one that is not there and the ring has no chance to fill.
        while (static_cast<uint64_t>(fixes) < published) {
            parser.take(&r);
            ++fixes;
            EXPECT_EQ(r.year, 2014);
            EXPECT_EQ(r.month, 4);
            EXPECT_EQ(r.day, 3);
            EXPECT_GE(r.satellites_used, 10);
            // One degree is 3600 * 2560 = 9216000 units, so these bounds check for 52 degrees
            // north and 4 degrees east.
            EXPECT_GT(r.latitude, 52 * 3600 * 2560);
            EXPECT_LT(r.latitude, 53 * 3600 * 2560);
            EXPECT_GT(r.longitude, 4 * 3600 * 2560);
            EXPECT_LT(r.longitude, 5 * 3600 * 2560);
        }
    }
    EXPECT_EQ(rejected, 1202 - 471);
    EXPECT_GT(fixes, 400);
}

// Seven reports cause three calls: OK, SHORT and OK again. The repeated words change nothing, and
// neither do "ok" and "OKAY": they are accepted as sentences, but the word has to match exactly,
// including case, to set a state.
TEST_F(GpsParserTest, AntennaReportsTellTheBoardOnChangeOnly)
{
    test_support::Fake_Board board(dir.path());
    antenna_calls.clear();
    parser.antenna_status_callback = record_antenna;
    const char* words[] = {"OK", "OK", "SHORT", "SHORT", "OK", "ok", "OKAY"};
    for (const char* w : words) {
        EXPECT_EQ(feed(parser, sentence(std::string("GPTXT,01,01,02,ANTSTATUS=") + w)), 1);
        // Sent one at a time here; a board that lags sees only the newest state.
        ASSERT_TRUE(board_request_queue().wait_idle(5000));
    }
    // The codes reach the fake board by way of the request queue, so the test waits for three of
    // them before comparing.
    ASSERT_TRUE(board.wait_for_codes(3));
    EXPECT_EQ(board.codes(), (std::vector<uint32_t>{0x8000210F, 0x8000210D, 0x8000210F}));
    EXPECT_EQ(antenna_calls, (std::vector<int32_t>{2, 3, 2}));
    EXPECT_EQ(parser.antenna_status.load(), ANTENNA_STATUS_OK);
}

// DONTKNOW is a change of state the first time and so calls the callback, but it has no code for
// the board. The second half shows that the state and the callback do not depend on a driver being
// there.
TEST_F(GpsParserTest, DontKnowAndMissingBoard)
{
    antenna_calls.clear();
    parser.antenna_status_callback = record_antenna;
    test_support::Fake_Board board(dir.path());
    feed(parser, sentence("GPTXT,01,01,02,ANTSTATUS=DONTKNOW"));
    feed(parser, sentence("GPTXT,01,01,02,ANTSTATUS=DONTKNOW"));
    EXPECT_EQ(antenna_calls, (std::vector<int32_t>{1}));
    EXPECT_TRUE(board.codes().empty());

    // A second parser starts without the first one's antenna state. Both append to the same
    // vector, hence 1 from the first and 4 from this one.
    NQX_VDD_GPS_Parser other;
    other.antenna_status_callback = record_antenna;
    setenv("NQX_DEVICE_DIR", "/nonexistent", 1);
    feed(other, sentence("GPTXT,01,01,02,ANTSTATUS=OPEN"));
    EXPECT_EQ(other.antenna_status.load(), ANTENNA_STATUS_OPEN);
    EXPECT_EQ(antenna_calls, (std::vector<int32_t>{1, 4}));
}

TEST_F(GpsParserTest, FirmwareVersionIsKeptFromTheFirstSentence)
{
    firmware_calls.clear();
    parser.firmware_version_callback = record_firmware;
    char out[100];
    parser.copy_firmware_version(out, sizeof out);
    EXPECT_STREQ(out, "") << "before any GPSFW";

    const std::string long_version(60, 'V');
    // The version is the field after the name, cut to 50 characters; the trailing x field plays no
    // part. The second GPSFW is accepted as a sentence but neither replaces the text nor calls the
    // callback again.
    EXPECT_EQ(feed(parser, sentence("GPSFW," + long_version + ",x")), 1);
    EXPECT_EQ(feed(parser, sentence("GPSFW,OTHER")), 1);
    EXPECT_TRUE(parser.firmware_version_received);
    ASSERT_EQ(firmware_calls.size(), 1u);
    EXPECT_EQ(firmware_calls[0], std::string(50, 'V'));

    std::memset(out, '#', sizeof out);
    // The size includes the terminating zero, so 10 bytes hold 9 characters. Filling the buffer
    // with '#' beforehand shows how far the copy wrote.
    parser.copy_firmware_version(out, 10);
    EXPECT_EQ(std::string(out), std::string(9, 'V'));
    std::memset(out, '#', sizeof out);
    parser.copy_firmware_version(out, 100);
    EXPECT_EQ(std::string(out), std::string(50, 'V'));
    EXPECT_EQ(out[51], '#') << "never more than 51 bytes";
    std::memset(out, '#', sizeof out);
    // With size 0 there is no room even for the terminator, so the buffer stays untouched.
    parser.copy_firmware_version(out, 0);
    EXPECT_EQ(out[0], '#');
}

TEST_F(GpsParserTest, SyntheticSatelliteRecordWithoutGsvData)
{
    NQX_VDD_GSV_Parser* gsv = get_gsv_parser();
    ASSERT_NE(gsv, nullptr);
    // With GSV data off, an accepted GGA puts a made-up record into the shared GSV parser, which
    // is why the test reads from that object and not from its own parser.
    vdd_config.USE_GSV_DATA = 0;
    feed(parser, sentence("GPGGA,000000,,,,,1,08,,1.0,M,,,,"));
    GSV_Record r{};
    ASSERT_TRUE(gsv->copy_satellite_record(&r, true));
    EXPECT_EQ(r.satellite_count, 8);
    GSV_Record expected;
    // Every byte of the made-up record is 0x01 except the count, which comes from the satellites
    // field of the GGA.
    std::memset(&expected, 0x01, sizeof expected);
    expected.satellite_count = 8;
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);

    vdd_config.USE_GSV_DATA = 1;
    // A different count, 11, is used so that a wrongly published record would show. The copy still
    // succeeds because the earlier record with 8 remains stored.
    feed(parser, sentence("GPGGA,000000,,,,,1,11,,1.0,M,,,,"));
    ASSERT_TRUE(gsv->copy_satellite_record(&r, true));
    EXPECT_EQ(r.satellite_count, 8) << "with GSV data on, GGA publishes nothing there";
}
