// The serial data source end to end on a pseudo-terminal: lines into the chain,
// capture before parsing, the watchdog's counts, command bytes, start and stop.
#include "nqx_vdd_serialport_data_receiver.h"
#include "test_pty.h"
#include "raw_capture_log.h"
#include "reception_watchdog.h"
#include "recording_parser.h"
#include "test_support.h"
#include "vdd_config.h"
#include "vdd_trace.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> traces;
void keep_trace(const char* message)
{
    traces.emplace_back(message);
}

class DataReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vdd_config = Vdd_Config();
        setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
        reception_watchdog().reset();
    }
    void TearDown() override
    {
        unsetenv("NQX_SMI_COM1");
        vdd_config = Vdd_Config();
    }
    test_support::Pty pty;
    Recording_Parser sink;
};

}  // namespace

TEST_F(DataReceiverTest, ReceiverKindFollowsTheSettings)
{
    struct Case {
        int mode, interval;
        bool periodic;
        uint32_t expected_interval;
    } cases[] = {{3, 50, true, 50}, {3, 20, true, 20}, {3, -20, true, 4294967276u}, {1, 20, false, 0},
                 {2, 20, false, 0}, {7, 20, true, 50}};
    for (const Case& c : cases) {
        vdd_config.RECEIVER_MODE = c.mode;
        vdd_config.READ_INTERVAL = c.interval;
        NQX_VDD_SerialPort_Data_Receiver receiver;
        EXPECT_EQ(receiver.source_kind, SOURCE_KIND_SERIAL_PORT);
        auto* periodic = dynamic_cast<NQX_Serial_Port_Period_NMEA_Receiver*>(receiver.library_receiver());
        EXPECT_EQ(periodic != nullptr, c.periodic) << c.mode;
        if (periodic != nullptr) {
            EXPECT_EQ(periodic->read_interval(), c.expected_interval) << c.mode << " " << c.interval;
        }
        if (c.mode == 1) {
            EXPECT_EQ(dynamic_cast<NQX_Serial_Port_NMEA_Receiver*>(receiver.library_receiver()), nullptr);
        }
    }
}

TEST_F(DataReceiverTest, LinesAreCapturedBeforeParsingAndCountedByTheWatchdog)
{
    test_support::Temp_Dir dir;
    NQX_VDD_SerialPort_Data_Receiver receiver;
    receiver.sink = &sink;
    raw_capture_log().set_capture_enabled(true);
    ASSERT_TRUE(receiver.start());
    EXPECT_TRUE(receiver.is_open());

    pty.write("$GPGGA,1,2*00\r\n");
    ASSERT_TRUE(sink.wait_lines(1));
    EXPECT_EQ(reception_watchdog().bad_sentence_count, 0);
    sink.answer(0, PARSE_STATUS_BAD_FRAME);
    pty.write("$bad1\r\n$bad2\r\n");
    ASSERT_TRUE(sink.wait_lines(3));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reception_watchdog().bad_sentence_count, 2);
    sink.answer(0, PARSE_STATUS_BAD_CHECKSUM);
    pty.write("$bad3\r\n");
    ASSERT_TRUE(sink.wait_lines(4));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reception_watchdog().bad_sentence_count, 3) << "a checksum that does not match is noise too";
    sink.answer(0, PARSE_STATUS_REJECTED);
    pty.write("$rejected\r\n");
    ASSERT_TRUE(sink.wait_lines(5));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reception_watchdog().bad_sentence_count, 3) << "a rejected line counts for nothing";
    sink.answer(1, PARSE_STATUS_OK);
    pty.write("$good\r\n");
    ASSERT_TRUE(sink.wait_lines(6));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reception_watchdog().bad_sentence_count, 0);

    receiver.stop();
    raw_capture_log().write_capture(dir.file("capture").c_str());
    raw_capture_log().set_capture_enabled(false);
    EXPECT_EQ(test_support::read_file(dir.file("capture")),
              "$GPGGA,1,2*00\r\n$bad1\r\n$bad2\r\n$bad3\r\n$rejected\r\n$good\r\n");
}

TEST_F(DataReceiverTest, RealChainSplitsTheLineAfterItWasCaptured)
{
    test_support::Temp_Dir dir;
    NQX_VDD_SerialPort_Data_Receiver receiver;
    NQX_VDD_DRF_Parser head;
    receiver.sink = &head;
    raw_capture_log().set_capture_enabled(true);
    ASSERT_TRUE(receiver.start());
    pty.write("$GPDRF,1,2,3,4,5*5A\r\n");
    Sensor_Record r{};
    head.take(&r);
    EXPECT_EQ(r.value_5, 5);
    receiver.stop();
    raw_capture_log().write_capture(dir.file("capture").c_str());
    raw_capture_log().set_capture_enabled(false);
    EXPECT_EQ(test_support::read_file(dir.file("capture")), "$GPDRF,1,2,3,4,5*5A\r\n");
}

TEST_F(DataReceiverTest, NoSinkDeliversAndCapturesNothing)
{
    test_support::Temp_Dir dir;
    NQX_VDD_SerialPort_Data_Receiver receiver;
    raw_capture_log().set_capture_enabled(true);
    ASSERT_TRUE(receiver.start());
    pty.write("$GPGGA,1*00\r\n");
    std::this_thread::sleep_for(100ms);
    receiver.stop();
    raw_capture_log().write_capture(dir.file("capture").c_str());
    raw_capture_log().set_capture_enabled(false);
    EXPECT_EQ(test_support::read_file(dir.file("capture")), "");
}

TEST_F(DataReceiverTest, CommandBytesGoOutOnThePort)
{
    NQX_VDD_SerialPort_Data_Receiver receiver;
    receiver.send_command('S');  // not open: nothing, no crash
    EXPECT_EQ(pty.read(50), "");
    ASSERT_TRUE(receiver.start());
    receiver.send_command('S');
    EXPECT_EQ(pty.read(), "S");
    receiver.send_command('G');
    receiver.send_command('A');
    EXPECT_EQ(pty.read(), "GA");
}

TEST_F(DataReceiverTest, StartStopStartAndFailures)
{
    NQX_VDD_SerialPort_Data_Receiver receiver;
    receiver.sink = &sink;
    EXPECT_EQ(receiver.stop(), 0) << "stop before any start";
    ASSERT_TRUE(receiver.start());
    EXPECT_TRUE(receiver.start()) << "a second start runs no second thread";
    pty.write("$A\r\n");
    ASSERT_TRUE(sink.wait_lines(1));
    receiver.stop();
    EXPECT_FALSE(receiver.is_open()) << "stop ends reception";
    pty.write("$B\r\n");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.count(), 1u) << "nothing is read while stopped";
    ASSERT_TRUE(receiver.start());
    pty.write("$C\r\n");
    ASSERT_TRUE(sink.wait_lines(3)) << "what the device buffered meanwhile comes first";
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"$A", "$B", "$C"}));
    receiver.stop();

    setenv("NQX_SMI_COM1", "/nonexistent/tty", 1);
    vdd_trace_set_hook(keep_trace);
    traces.clear();
    NQX_VDD_SerialPort_Data_Receiver missing;
    EXPECT_FALSE(missing.start());
    EXPECT_FALSE(missing.is_open());
    vdd_trace_set_hook(nullptr);
    EXPECT_EQ(traces, std::vector<std::string>{"Com open failed!\n"});
}

TEST_F(DataReceiverTest, PeriodicCallsFeedTheWatchdog)
{
    test_support::Temp_Dir dir;
    test_support::Fake_Board board(dir.path());
    vdd_config.READ_INTERVAL = 10;
    NQX_VDD_SerialPort_Data_Receiver receiver;
    receiver.sink = &sink;
    sink.time_out_ = true;
    ASSERT_TRUE(receiver.start());
    ASSERT_TRUE(board.wait_for_codes(1)) << "a silent chain makes the watchdog reset the module";
    EXPECT_EQ(board.codes()[0], 0x80002100u);
    receiver.stop();
}
