// The satellite view and the sensor records.
#include "chain.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "nqx_vdd_gsv_parser.h"
#include "test_support.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using test_support::feed;
using test_support::sentence;

namespace {

// Joins pieces by appending (operator+ chains trip a false warning of GCC 12).
template <class... Pieces>
std::string cat(const Pieces&... pieces)
{
    std::string s;
    (s.append(pieces), ...);
    return s;
}

GSV_Record held(NQX_VDD_GSV_Parser& parser)
{
    GSV_Record r{};
    EXPECT_TRUE(parser.copy_satellite_record(&r, false));
    return r;
}

uint64_t published(NQX_VDD_GSV_Parser& parser)
{
    uint64_t p, o;
    parser.ring_counters(&p, &o);
    return p;
}

std::string satellites(int first_prn, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += cat(std::string(","), std::to_string(first_prn + i), std::string(",45,180,30"));
    return s;
}

}  // namespace

TEST(GsvParser, CycleOfThreeSentencesWithUsedSatellitesMarked)
{
    // u-blox LEA-5H log (tests/data/SOURCES.md).
    NQX_VDD_GSV_Parser parser;
    const uint8_t used[12] = {27, 15, 9, 28, 18, 8};
    parser.set_used_satellites(used, 12);
    GSV_Record empty{};
    EXPECT_FALSE(parser.copy_satellite_record(&empty, false)) << "nothing held yet";
    EXPECT_TRUE(parser.copy_satellite_record(&empty, true));
    EXPECT_EQ(empty.satellite_count, 0);

    EXPECT_EQ(feed(parser, "$GPGSV,3,1,12,05,04,187,,08,11,078,29,09,43,270,37,12,03,212,*75"), 1);
    EXPECT_EQ(feed(parser, "$GPGSV,3,2,12,15,78,214,34,17,25,106,18,18,32,294,39,22,13,324,20*77"), 1);
    EXPECT_EQ(published(parser), 0u);
    EXPECT_EQ(feed(parser, "$GPGSV,3,3,12,24,04,342,,26,55,139,24,27,62,276,36,28,39,055,26*77"), 1);
    ASSERT_EQ(published(parser), 1u);
    GSV_Record r = held(parser);
    EXPECT_EQ(r.used_count, 6);
    EXPECT_EQ(r.satellite_count, 12);
    struct Expect {
        int prn, elevation, azimuth, snr, status;
    } expected[12] = {{5, 4, 187, 0, 1},    {8, 11, 78, 29, 3},  {9, 43, 270, 37, 3},  {12, 3, 212, 0, 1},
                      {15, 78, 214, 34, 3}, {17, 25, 106, 18, 2}, {18, 32, 294, 39, 3}, {22, 13, 324, 20, 2},
                      {24, 4, 342, 0, 1},   {26, 55, 139, 24, 2}, {27, 62, 276, 36, 3}, {28, 39, 55, 26, 3}};
    for (int i = 0; i < 12; ++i) {
        const GSV_Satellite& s = r.satellites[i];
        EXPECT_EQ(s.prn, expected[i].prn) << i;
        EXPECT_EQ(s.elevation, expected[i].elevation) << i;
        EXPECT_EQ(s.azimuth, expected[i].azimuth) << i;
        EXPECT_EQ(s.snr, expected[i].snr) << i;
        EXPECT_EQ(s.sat_status, expected[i].status) << i;
    }
    // The record stays held; the next cycle starts from empty.
    EXPECT_EQ(held(parser).satellite_count, 12);
    EXPECT_EQ(feed(parser, sentence("GPGSV,1,1,01,07,10,100,40")), 1);
    EXPECT_EQ(held(parser).satellite_count, 1);
    EXPECT_EQ(held(parser).satellites[0].prn, 7);
}

TEST(GsvParser, FieldCountsTable)
{
    struct Case {
        std::string body;
        int result;
        int satellites;  // in the published record, or -1 when nothing is published
    } cases[] = {
        {"GPGSV,1,1,00", 1, 0},
        {"GPGSV,1,1", 0, -1},
        {"GPGSV,1,1,01,05,10,20", 1, 0},            // last group short: ignored
        {"GPGSV,1,1,01,05,10,20,30,1", 1, 1},       // 13 fields: trailing field ignored
        {"GPGSV,1,1,01,05,10,20,30,1,2,3", 1, 1},   // 11 + 4: still one group
        {"GPGSV,1,1,03" + satellites(1, 4) + ",9", 1, 4},  // 21 fields
        {"GPGSV,2,3,08" + satellites(1, 4), 0, -1},  // number beyond total
        {"GPGSV,,,," , 1, 0},                        // empty total and number: 0 of 0
    };
    for (const Case& c : cases) {
        NQX_VDD_GSV_Parser parser;
        int32_t status = -1;
        EXPECT_EQ(feed(parser, sentence(c.body), &status), c.result) << c.body;
        if (c.satellites < 0) {
            EXPECT_EQ(published(parser), 0u) << c.body;
            EXPECT_EQ(parser.record_in_assembly()->satellite_count, 0) << "rejected: record unchanged";
        } else {
            ASSERT_EQ(published(parser), 1u) << c.body;
            EXPECT_EQ(held(parser).satellite_count, c.satellites) << c.body;
        }
    }
}

TEST(GsvParser, MoreThanTwelveSatellitesAndALostLastSentence)
{
    NQX_VDD_GSV_Parser parser;
    // 16 in view as four sentences of four: the third fills slot 11, the fourth completes.
    for (int n = 1; n <= 3; ++n)
        feed(parser, sentence(cat(std::string("GPGSV,4,"), std::to_string(n), std::string(",16"), satellites(n * 10, 4))));
    EXPECT_EQ(published(parser), 0u);
    EXPECT_EQ(parser.record_in_assembly()->satellite_count, 12);
    feed(parser, sentence("GPGSV,4,4,16" + satellites(90, 4)));
    ASSERT_EQ(published(parser), 1u);
    GSV_Record r = held(parser);
    EXPECT_EQ(r.satellite_count, 12);
    EXPECT_EQ(r.satellites[11].prn, 33);

    // A cycle whose last sentence is lost is not joined to the next one: its
    // first sentence starts afresh.
    NQX_VDD_GSV_Parser lost;
    feed(lost, sentence("GPGSV,3,1,12" + satellites(1, 4)));
    feed(lost, sentence("GPGSV,3,2,12" + satellites(5, 4)));
    feed(lost, sentence("GPGSV,2,1,06" + satellites(21, 4)));
    EXPECT_EQ(published(lost), 0u);
    feed(lost, sentence("GPGSV,2,2,06" + satellites(25, 2)));
    ASSERT_EQ(published(lost), 1u);
    GSV_Record view = held(lost);
    ASSERT_EQ(view.satellite_count, 6);
    EXPECT_EQ(view.satellites[0].prn, 21);
    EXPECT_EQ(view.satellites[5].prn, 26);
}

TEST(GsvParser, CyclesOfMoreThanTwelveKeepTheirFirstTwelve)
{
    // Five-sentence cycles of 17 to 19 satellites, recorded by a Quectel EC21.
    NQX_VDD_GSV_Parser parser;
    std::vector<int> cycle_prns;
    int cycles = 0, long_cycles = 0;
    for (const std::string& line : test_support::read_lines(NQX_TEST_DATA_DIR "/quectel-ec21_gp-fix-loss.nmea")) {
        if (line.rfind("$GPGSV,", 0) != 0)
            continue;
        int total = 0, number = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "$GPGSV,%d,%d,", &total, &number), 2);
        if (number == 1)
            cycle_prns.clear();
        // The PRN of every group: fields 4, 8, 12 and 16.
        std::vector<std::string> fields;
        size_t at = 0, star = line.find('*');
        while (at <= star) {
            size_t comma = line.find(',', at);
            size_t cut = comma == std::string::npos || comma > star ? star : comma;
            fields.push_back(line.substr(at, cut - at));
            at = cut + 1;
        }
        for (size_t f = 4; f + 3 < fields.size(); f += 4)
            cycle_prns.push_back(std::atoi(fields[f].c_str()));
        uint64_t before = published(parser);
        feed(parser, line);
        if (number != total) {
            EXPECT_EQ(published(parser), before) << "mid-cycle: " << line;
            continue;
        }
        ASSERT_EQ(published(parser), before + 1) << "the last sentence publishes: " << line;
        ++cycles;
        long_cycles += cycle_prns.size() > 12;
        GSV_Record view = held(parser);
        size_t expected = cycle_prns.size() < 12 ? cycle_prns.size() : 12;
        ASSERT_EQ(view.satellite_count, static_cast<int32_t>(expected)) << line;
        for (size_t i = 0; i < expected; ++i)
            EXPECT_EQ(view.satellites[i].prn, cycle_prns[i]) << "slot " << i << " after " << line;
    }
    EXPECT_GT(cycles, 20);
    EXPECT_GT(long_cycles, 10) << "the log has cycles past twelve";
}

TEST(GsvParser, StatusRules)
{
    NQX_VDD_GSV_Parser parser;
    const uint8_t used[12] = {5};  // one used PRN and eleven zero bytes
    parser.set_used_satellites(used, 12);
    feed(parser, sentence("GPGSV,1,1,04,,10,0,0,05,0,0,0,06,0,90,,07,0,0,20"));
    GSV_Record r = held(parser);
    EXPECT_EQ(r.used_count, 1);
    EXPECT_EQ(r.satellites[0].sat_status, 3) << "empty PRN matches a zero byte of the used list";
    EXPECT_EQ(r.satellites[1].sat_status, 0) << "used but no position or signal";
    EXPECT_EQ(r.satellites[2].sat_status, 1);
    EXPECT_EQ(r.satellites[3].sat_status, 2);
    EXPECT_EQ(r.satellites[3].snr, 20);
    EXPECT_EQ(r.satellites[4].sat_status, 0) << "slots beyond the count stay zero";

    // PRNs alike in their low six bits (8, 72, 136, 200): only the used ones are in the fix.
    const uint8_t high[12] = {200, 72, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11};
    parser.set_used_satellites(high, 12);
    feed(parser, sentence("GPGSV,2,1,05,8,10,100,30,72,10,100,30,136,10,100,30,200,10,100,30"));
    feed(parser, sentence("GPGSV,2,2,05,255,10,100,30"));
    r = held(parser);
    ASSERT_EQ(r.satellite_count, 5);
    EXPECT_EQ(r.used_count, 12);
    const int expected[5] = {2, 3, 2, 3, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.satellites[i].sat_status, expected[i]) << "PRN " << int(r.satellites[i].prn);
}

TEST(GsvParser, GsaHandsItsSatellitesToTheSharedView)
{
    NQX_VDD_GSV_Parser* gsv = get_gsv_parser();
    ASSERT_NE(gsv, nullptr);
    EXPECT_EQ(gsv, get_gsv_parser());
    NQX_VDD_GPS_Parser gps;
    feed(gps, sentence("GPGSA,A,3,27,15,300,,-1,,,,,,,,3.33,2.51,2.20"));
    const uint8_t expected[12] = {27, 15, 44, 0, 255};
    EXPECT_EQ(std::memcmp(gsv->used_prns, expected, 12), 0);

    // Given a view of its own, the GPS parser leaves the shared one alone.
    static NQX_VDD_GSV_Parser own;
    NQX_VDD_GPS_Parser alone([] { return &own; });
    feed(alone, sentence("GPGSA,A,3,05,07,,,,,,,,,,,1.0,0.7,0.7"));
    const uint8_t mine[12] = {5, 7};
    EXPECT_EQ(std::memcmp(own.used_prns, mine, 12), 0);
    EXPECT_EQ(std::memcmp(gsv->used_prns, expected, 12), 0);
}

namespace {
class DrfParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vdd_config = Vdd_Config();
    }
    void TearDown() override { vdd_config = Vdd_Config(); }
    Sensor_Record next(NQX_VDD_DRF_Parser& parser, const std::string& body)
    {
        int32_t status = -1;
        EXPECT_EQ(feed(parser, sentence(body), &status), 1) << body << " status " << status;
        Sensor_Record r{};
        parser.take(&r);
        return r;
    }
};
}  // namespace

TEST_F(DrfParserTest, ValueTable)
{
    NQX_VDD_DRF_Parser parser;
    Sensor_Record r = next(parser, "GPDRF,70000,12.345,300,-5,260");
    EXPECT_EQ(r.value_1, 70000 & 0xFFFF);
    EXPECT_EQ(r.value_2, 1234u);
    EXPECT_EQ(r.value_3, 44);
    EXPECT_EQ(r.value_4, -5);
    EXPECT_EQ(r.value_5, 4);
    EXPECT_EQ(r.reserved_2, 0);
    EXPECT_EQ(r.reserved_9, 0);

    struct Case {
        const char* field;
        uint32_t value_2;
    } values[] = {{"", 0}, {"-3.5", 0}, {"99999999999", 4294967295u}, {"1e300", 4294967295u}, {"nan", 0}, {"0.019", 1}};
    for (const Case& c : values)
        EXPECT_EQ(next(parser, std::string("GPDRF,1,") + c.field + ",1,1,1").value_2, c.value_2) << c.field;
}

TEST_F(DrfParserTest, PulsesCarryTheirFraction)
{
    vdd_config.USE_PULSE = 1;
    NQX_VDD_DRF_Parser parser;
    EXPECT_EQ(next(parser, "GPDRF,1,1,0,0,0").value_2, 1047u);
    EXPECT_EQ(next(parser, "GPDRF,1,1,0,0,0").value_2, 1048u);
    EXPECT_NEAR(parser.pulse_remainder(), 0.2, 1e-9);
    EXPECT_EQ(next(parser, "GPDRF,1,0,0,0,0").value_2, 0u);
    EXPECT_NEAR(parser.pulse_remainder(), 0.2, 1e-9) << "a zero count keeps the fraction";
    // A negative count reads as a huge unsigned count: saturated, fraction dropped.
    EXPECT_EQ(next(parser, "GPDRF,1,-1,0,0,0").value_2, 4294967295u);
    EXPECT_EQ(parser.pulse_remainder(), 0.0);
    EXPECT_EQ(next(parser, "GPDRF,1,2,0,0,0").value_2, 2095u);
}

TEST_F(DrfParserTest, RejectionAndRingOf600)
{
    NQX_VDD_DRF_Parser parser;
    int32_t status = -1;
    EXPECT_EQ(feed(parser, sentence("GPDRF,1,2,3,4"), &status), 0);
    EXPECT_EQ(status, PARSE_STATUS_REJECTED);
    for (int i = 1; i <= 601; ++i)
        feed(parser, sentence(cat(std::string("GPDRF,"), std::to_string(i), std::string(",0,0,0,0"))));
    uint64_t published, overwritten;
    parser.ring_counters(&published, &overwritten);
    EXPECT_EQ(published, 601u);
    EXPECT_EQ(overwritten, 1u);
    for (int expected = 2; expected <= 601; ++expected) {
        Sensor_Record r{};
        parser.take(&r);
        ASSERT_EQ(r.value_1, expected);
    }
    // Empty now: take blocks until the next sentence.
    std::atomic<bool> got{false};
    std::thread reader([&] {
        Sensor_Record r{};
        parser.take(&r);
        got = r.value_1 == 777;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    feed(parser, sentence("GPDRF,777,0,0,0,0"));
    reader.join();
    EXPECT_TRUE(got);
}

TEST_F(DrfParserTest, HeadOfChainPassesOtherSentencesOn)
{
    NQX_VDD_DRF_Parser drf;
    NQX_VDD_GPS_Parser gps;
    drf.next_sentence_parser = &gps;
    int32_t status = -1;
    EXPECT_EQ(feed(drf, "$GPTXT,01,01,02,ANTSTATUS=DONTKNOW*33", &status), 1);
    EXPECT_EQ(gps.antenna_status.load(), ANTENNA_STATUS_DONTKNOW);
    EXPECT_EQ(feed(drf, sentence("GPGGA,000000,,,,,1,8,,1.0,M,,,,"), &status), 0);
    EXPECT_EQ(status, PARSE_STATUS_REJECTED) << "a rejection further down reaches the head's caller";
}

namespace {
std::vector<std::string> recorded_lines()
{
    std::vector<std::string> lines = test_support::read_lines(NQX_TEST_DATA_DIR "/signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea");
    for (const std::string& l : test_support::read_lines(NQX_TEST_DATA_DIR "/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea"))
        lines.push_back(l);
    return lines;
}

// count lines from the cycled recording, each copied into one stack buffer as
// a data source hands them over.
void feed_cycled(NQX_VDD_Data_Parser* head, const std::vector<std::string>& lines, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        feed_line(head, lines[n % lines.size()]);
}
}  // namespace

TEST(Chain, OneHundredThousandRealSentencesAllocateNothing)
{
    NQX_VDD_DRF_Parser* head = linked_chain();
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    std::vector<std::string> lines = recorded_lines();
    uint64_t published_before, overwritten;
    gps->ring_counters(&published_before, &overwritten);
    test_support::start_counting_allocations();
    feed_cycled(head, lines, 100000);
    EXPECT_EQ(test_support::stop_counting_allocations(), 0);
    uint64_t published_after;
    gps->ring_counters(&published_after, &overwritten);
    EXPECT_GT(published_after - published_before, 5000u) << "the pass produced fixes";
}

// The standard profile, with its full fixes and whole sky, on a
// four-constellation receiver's log.
TEST(Chain, TheStandardProfilesFullReadingAllocatesNothing)
{
    NQX_VDD_DRF_Parser* head = linked_chain();
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    set_chain_profile(true);
    std::vector<std::string> lines =
        test_support::read_lines(NQX_TEST_DATA_DIR "/real/ublox9-neom9n_gn-four-constellation-gsv.nmea");
    uint64_t full_before, overwritten;
    gps->full_fixes.counters(&full_before, &overwritten);
    test_support::start_counting_allocations();
    feed_cycled(head, lines, 100000);
    EXPECT_EQ(test_support::stop_counting_allocations(), 0);
    uint64_t full_after;
    gps->full_fixes.counters(&full_after, &overwritten);
    set_chain_profile(false);
    EXPECT_GT(full_after - full_before, 4000u) << "the pass produced full fixes";
}

namespace {
uint32_t still_tick()
{
    return 1000;
}

// In a child process: allows only the exit system call, then runs the chain
// over the lines; killed by the kernel at its first other system call.
[[noreturn]] void run_without_system_calls(NQX_VDD_Data_Parser* head, const std::vector<std::string>& lines)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(2);
    feed_cycled(head, lines, 100000);
    syscall(SYS_exit, 0);
    __builtin_unreachable();
}
}  // namespace

TEST(Chain, PublishingWithNoWaitingReaderMakesNoSystemCall)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own bookkeeping makes system calls";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' own bookkeeping makes system calls";
#endif
#endif
    NQX_OS::set_tick_source(still_tick);  // the clock is not what is measured
    NQX_VDD_DRF_Parser* head = linked_chain();
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    std::vector<std::string> lines = recorded_lines();
    // A first pass outside: the antenna report reaches the board once, and
    // first-use paths run here.
    feed_cycled(head, lines, lines.size());
    uint64_t published_before, overwritten;
    gps->ring_counters(&published_before, &overwritten);
    ASSERT_GT(published_before, 100u) << "the lines make fixes";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        run_without_system_calls(head, lines);
    int how = 0;
    ASSERT_EQ(waitpid(child, &how, 0), child);
    NQX_OS::set_tick_source(nullptr);
    ASSERT_FALSE(WIFEXITED(how) && WEXITSTATUS(how) == 2) << "the filter could not be installed";
    EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0)
        << (WIFSIGNALED(how) ? "killed by signal " + std::to_string(WTERMSIG(how)) : "exit " + std::to_string(WEXITSTATUS(how)));
}
