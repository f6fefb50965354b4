// The raw capture log and the reception watchdog.
#include "board_request_queue.h"
#include "nqx.h"
#include "raw_capture_log.h"
#include "reception_watchdog.h"
#include "recording_parser.h"
#include "test_support.h"
#include "nqx_vdd_gps_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

using test_support::read_file;

namespace {
std::vector<std::string> traces;
void keep_trace(const char* message)
{
    traces.emplace_back(message);
}
}  // namespace

#include "vdd_trace.h"

TEST(CaptureLog, SwitchingCreatingAndWritingOut)
{
    test_support::Temp_Dir dir;
    Raw_Capture_Log log;
    const std::string out = dir.file("capture.log");

    log.create_capture();
    log.append_line("$GPGGA,1");
    EXPECT_EQ(log.byte_count(), 0) << "created but not enabled";
    log.write_capture(out.c_str());
    EXPECT_FALSE(std::ifstream(out).good()) << "disabled: no file is created";

    log.set_capture_enabled(true);
    log.append_line("$GPGGA,1");
    log.append_line("");
    EXPECT_EQ(log.byte_count(), 8 + 2 + 2);
    log.write_capture(out.c_str());
    EXPECT_EQ(read_file(out), "$GPGGA,1\r\n\r\n");
    log.write_capture(out.c_str());
    EXPECT_EQ(read_file(out), "") << "a write-out empties the ring";

    log.append_line("abc");
    log.set_capture_enabled(false);
    EXPECT_TRUE(log.has_area()) << "switching off keeps the area";
    EXPECT_EQ(log.byte_count(), 0) << "... and empties it";
    log.append_line("dropped");
    log.set_capture_enabled(true);
    log.append_line("x");
    log.write_capture(out.c_str());
    EXPECT_EQ(read_file(out), "x\r\n");

    log.destroy_capture();
    EXPECT_FALSE(log.has_area());
    EXPECT_TRUE(log.is_enabled()) << "destroy keeps the switch";
    log.set_capture_enabled(true);
    EXPECT_FALSE(log.has_area()) << "switching on again does nothing";
    log.append_line("lost");
    log.create_capture();
    log.append_line("kept");
    log.write_capture(out.c_str());
    EXPECT_EQ(read_file(out), "kept\r\n");

    log.write_capture(nullptr);  // no path: nothing happens
    vdd_trace_set_hook(keep_trace);
    traces.clear();
    log.append_line("still here");
    log.write_capture((dir.path() + "/no/such/folder/file").c_str());
    vdd_trace_set_hook(nullptr);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], dir.path() + "/no/such/folder/file create failed.\n");
    EXPECT_EQ(log.byte_count(), 12) << "a failed write-out keeps the ring";
}

TEST(CaptureLog, WrapsAtOneMebibyteAndWritesTwoPieces)
{
    test_support::Temp_Dir dir;
    Raw_Capture_Log log;
    log.set_capture_enabled(true);
    // 1048576 bytes exactly: lines of 1022 characters plus CR LF.
    std::string line(1022, 'a');
    for (int i = 0; i < 1024; ++i) {
        line[0] = static_cast<char>('A' + i % 26);
        log.append_line(line.c_str());
    }
    EXPECT_EQ(log.byte_count(), 1048576);
    log.append_line("");  // two more bytes drop the two oldest
    EXPECT_EQ(log.byte_count(), 1048576);
    log.write_capture(dir.file("c").c_str());
    std::string written = read_file(dir.file("c"));
    ASSERT_EQ(written.size(), 1048576u);
    EXPECT_EQ(written.substr(0, 4), "aaaa") << "the first line is cut at the front";
    EXPECT_EQ(written.substr(written.size() - 4), "\r\n\r\n");
    EXPECT_EQ(written[1022 - 2 + 2 + 0], 'B') << "second line starts right after the cut first";
}

TEST(CaptureLog, AllocationFailuresAreTracedAndRetried)
{
    Raw_Capture_Log log;
    vdd_trace_set_hook(keep_trace);
    traces.clear();
    int allocators = NQX_Live_Allocator_Count();
    NQX_Inject_Allocator_Failures(1, 0);
    log.create_capture();
    EXPECT_FALSE(log.has_area());
    NQX_Inject_Allocator_Failures(0, 1);
    log.create_capture();
    EXPECT_FALSE(log.has_area());
    EXPECT_EQ(NQX_Live_Allocator_Count(), allocators + 1) << "the allocator stays for the next try";
    log.create_capture();
    EXPECT_TRUE(log.has_area());
    vdd_trace_set_hook(nullptr);
    EXPECT_EQ(traces, (std::vector<std::string>{"new vdd log allocator failed!\n", "vdd log allocator malloc failed!\n"}));
    log.destroy_capture();
    EXPECT_EQ(NQX_Live_Allocator_Count(), allocators);
}

TEST(CaptureLog, AppendsDuringWriteOutAndDestroyStayConsistent)
{
    test_support::Temp_Dir dir;
    Raw_Capture_Log log;
    log.set_capture_enabled(true);
    std::atomic<bool> done{false};
    std::thread appender([&] {
        while (!done)
            log.append_line("$GPGGA,0123456789,abcdefghij*00");
    });
    for (int i = 0; i < 50; ++i) {
        log.write_capture(dir.file("c").c_str());
        std::string content = read_file(dir.file("c"));
        // Whole lines, or the newest mebibyte when the ring wrapped; never a line
        // cut at its end.
        EXPECT_TRUE(content.size() % 33 == 0 || content.size() == CAPTURE_SIZE) << content.size();
        if (!content.empty()) {
            EXPECT_EQ(content.substr(content.size() - 5), "*00\r\n");
        }
        if (i % 10 == 9) {
            log.destroy_capture();
            log.create_capture();
        }
    }
    done = true;
    appender.join();
}

namespace {
class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::use_fake_tick(1000);
        setenv("NQX_DEVICE_DIR", dir.path().c_str(), 1);
        board = std::make_unique<test_support::Fake_Board>(dir.path());
    }
    void TearDown() override { test_support::use_real_tick(); }
    size_t resets()
    {
        EXPECT_TRUE(board_request_queue().wait_idle(5000));
        size_t n = 0;
        for (uint32_t c : board->codes())
            n += c == 0x80002100;
        return n;
    }
    void bad_lines(int n)
    {
        for (int i = 0; i < n; ++i)
            dog.on_bad_sentence(&sink);
    }

    test_support::Temp_Dir dir;
    std::unique_ptr<test_support::Fake_Board> board;
    Reception_Watchdog dog;
    Recording_Parser sink;
};

class Command_Recorder : public NQX_VDD_Data_Source {
public:
    Command_Recorder() : NQX_VDD_Data_Source(SOURCE_KIND_SERIAL_PORT) {}
    bool start() override { return true; }
    int32_t stop() override { return 0; }
    bool is_open() override { return true; }
    bool is_running() override { return false; }
    void send_command(char c) override { sent += c; }
    std::string sent;
};
}  // namespace

TEST_F(WatchdogTest, BadLinesResetTheModuleAt1601)
{
    bad_lines(1600);
    EXPECT_EQ(resets(), 0u);
    dog.on_good_sentence();
    EXPECT_EQ(dog.bad_sentence_count, 0);
    bad_lines(1600);
    EXPECT_EQ(resets(), 0u) << "a good line started the count again";
    bad_lines(1);
    EXPECT_EQ(resets(), 1u);
    EXPECT_EQ(dog.reset_count, 1);
    EXPECT_EQ(dog.reset_tick, 1000u);

    // Grace period: nothing more, whatever comes.
    bad_lines(5000);
    sink.time_out_ = true;
    test_support::advance_fake_tick(119999);
    dog.check_silence(&sink);
    bad_lines(1);
    EXPECT_EQ(resets(), 1u);

    // The first check after the grace period ends it.
    test_support::advance_fake_tick(1);
    bad_lines(1);
    EXPECT_EQ(dog.reset_tick, 0u);
    EXPECT_EQ(dog.bad_sentence_count, 0);
    EXPECT_EQ(sink.clears, 1);
    EXPECT_EQ(dog.reset_count, 1);
    sink.time_out_ = false;
    bad_lines(1);
    EXPECT_EQ(dog.reset_count, 0) << "a check with no reason to reset";
}

TEST_F(WatchdogTest, SilenceResetsAndGivesUpAfterFour)
{
    dog.check_silence(&sink);
    EXPECT_EQ(resets(), 0u) << "a chain that saw nothing is not timed out";
    sink.time_out_ = true;
    for (int round = 1; round <= 6; ++round) {
        dog.check_silence(&sink);      // reset, or nothing once given up
        ASSERT_TRUE(board_request_queue().wait_idle(5000)) << "one reset a round, none merged";
        test_support::advance_fake_tick(120000);
        dog.check_silence(&sink);      // ends the grace period
    }
    EXPECT_EQ(resets(), 4u);
    EXPECT_EQ(dog.reset_count, 4);
    bad_lines(3000);
    EXPECT_EQ(resets(), 4u) << "given up for good";
}

TEST_F(WatchdogTest, GraceWorksAcrossTheTickWrap)
{
    test_support::set_fake_tick(0xFFFFFFFFu - 1000);
    sink.time_out_ = true;
    dog.check_silence(&sink);
    EXPECT_EQ(resets(), 1u);
    test_support::set_fake_tick(0xFFFFFFFFu - 1000 + 119999);
    dog.check_silence(&sink);
    EXPECT_NE(dog.reset_tick, 0u);
    test_support::advance_fake_tick(1);
    dog.check_silence(&sink);
    EXPECT_EQ(dog.reset_tick, 0u);
}

TEST_F(WatchdogTest, FirmwareRequestsAreSpacedAndLimited)
{
    NQX_VDD_GPS_Parser* gps = get_gps_parser();
    ASSERT_NE(gps, nullptr);
    ASSERT_FALSE(gps->firmware_version_received) << "another test already sent a GPSFW";
    Command_Recorder source;
    dog.request_firmware_version(&source);
    EXPECT_EQ(source.sent, "") << "the first call only starts the clock";
    test_support::advance_fake_tick(2999);
    dog.request_firmware_version(&source);
    EXPECT_EQ(source.sent, "");
    test_support::advance_fake_tick(1);
    dog.request_firmware_version(&source);
    EXPECT_EQ(source.sent, "S");
    for (int i = 0; i < 10; ++i) {
        test_support::advance_fake_tick(3000);
        dog.request_firmware_version(&source);
    }
    EXPECT_EQ(source.sent, "SSSSS") << "five at most";

    Reception_Watchdog answered;
    Command_Recorder other;
    answered.request_firmware_version(&other);
    test_support::advance_fake_tick(3000);
    answered.request_firmware_version(&other);
    EXPECT_EQ(other.sent, "S");
    char line[] = "$GPSFW,V1.0*00";
    int32_t status;
    gps->parse(line, sizeof line - 1, &status);
    ASSERT_EQ(status, 0);
    test_support::advance_fake_tick(3000);
    answered.request_firmware_version(&other);
    EXPECT_EQ(other.sent, "S") << "none once the version has arrived";
}
