// The module as an application uses it: loaded from its own folder with its own
// settings, read from application threads, stopped and unloaded.
#include "module_fixture.h"
#include "nqx.h"
#include "test_pty.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::Temp_Dir;

namespace {

// The macro NQX_TEST_DATA_DIR expands to a string literal, so the compiler joins it with the file
// name. The log is played by several tests here, and its lines also feed the simulated receiver in
// SpeedIsFoundOnTheLine.
const std::string LEA5H = NQX_TEST_DATA_DIR "/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea";

// Shared between the callback and the test body, because the callback is a bare function pointer
// with no context argument. A test that checks it must clear it first, or reports from an earlier
// use would be counted.
std::vector<int32_t> antenna_reports;
void on_antenna(int32_t status)
{
    antenna_reports.push_back(status);
}

// Reads n fixes on a thread of its own, as an application does.
std::vector<GPS_Fix_Record> read_fixes(const Module_Exports& m, size_t n)
{
    // Gives back fewer than n fixes when a read fails or reports a length other than 40, the size
    // of a fix record. Callers therefore check size() before they index. GPS_Read can block, so
    // asking for more fixes than the source will produce can hang the test.
    std::vector<GPS_Fix_Record> fixes;
    std::thread reader([&] {
        for (size_t i = 0; i < n; ++i) {
            GPS_Fix_Record r{};
            int32_t count = 0;
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &r, sizeof r, &count) != 0 || count != 40)
                return;
            fixes.push_back(r);
        }
    });
    // The join has to come before the return: the thread writes to fixes by reference, and only
    // after the join may this thread touch the vector.
    reader.join();
    return fixes;
}

// Gives each test a temporary folder and a count of the threads that existed before the module was
// loaded. Tests load the module from that folder and compare the thread count after unload() with
// the baseline, so a thread left behind by the module shows up as a difference.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any test loads the module, so the module finds the variable from its first
        // call. Fake_Board is later built on the same folder; in the other tests no board is
        // there, which is why the board codes in ControlCodeTable give -1.
        setenv("NQX_DEVICE_DIR", dir.path().c_str(), 1);
        std::thread([] {}).join();  // a sanitizer starts its own thread with the first one
        baseline_threads = thread_count();
    }
    Temp_Dir dir;
    int baseline_threads = 0;
};

}  // namespace

// Compares the names that nm lists in the module's dynamic symbol table with a fixed set. Equality
// works both ways: a missing export fails the test, and so does an internal symbol that became
// visible. A new export has to be added to the expected set as well.
TEST(ModuleExports, TheDynamicSymbolTableHoldsExactlyTheExports)
{
    FILE* pipe = popen("nm -D --defined-only " NQX_MODULE_PATH, "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], kind[8], name[256];
        // Each width is one less than its array, leaving room for the NUL. A line with fewer than
        // the three fields address, kind and name is skipped.
        if (std::sscanf(line, "%63s %7s %255s", address, kind, name) == 3)
            names.insert(name);
    }
    // A failed nm is reported here as a failed command, before its empty or partial list could be
    // mistaken for missing exports.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {
        "NQX_VDD_Start_Work", "NQX_VDD_Stop_Work", "NQX_VDD_Get_SerialPort_Info",
        "NQX_VDD_GPS_Open", "NQX_VDD_GPS_Close", "NQX_VDD_GPS_Read", "NQX_VDD_GPS_Write", "NQX_VDD_GPS_Ioctl",
        "NQX_VDD_Sensor_Open", "NQX_VDD_Sensor_Close", "NQX_VDD_Sensor_Read", "NQX_VDD_Sensor_Write",
        "NQX_VDD_Sensor_Ioctl", "NQX_VDD_Key_Open", "NQX_VDD_Key_Close", "NQX_VDD_Key_Read", "NQX_VDD_Key_Write",
        "NQX_VDD_Key_Ioctl", "NQX_VDD_Start_Playing_LogFile", "NQX_VDD_Stop_Playing_LogFile",
        "NQX_VDD_Pause_Playing_LogFile", "NQX_VDD_Continue_Playing_LogFile", "NQX_VDD_Set_Playing_Interval",
        "NQX_VDD_Set_Is_Loop_Playing", "NQX_VDD_Get_LogFile_Record_Count"};
    EXPECT_EQ(names, expected);
}

// Plays a whole recorded log through the module and checks the first and last fix, the antenna
// callback and the status codes, then stops and unloads it. The settings name only the player, so
// the values seen here also pin down the defaults, such as the time zone.
TEST_F(ModuleTest, ReplayOfARecordedLogGivesItsFixes)
{
    Loaded_Module m(dir.path(), "# replay\nUSE_LOGFILE_PLAYING=1\n");
    ASSERT_EQ(m->Start_Work(), 0);
    SerialPort_Info info{};
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(info.port_number, 1);
    EXPECT_EQ(info.baud_rate, 19200);
    EXPECT_EQ(info.port_state, 2) << "the player reports itself open";
    // The function pointer travels in the input pointer itself, with length 0; it does not point
    // to a buffer that holds the callback.
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SET_ANTENNA_CALLBACK, reinterpret_cast<void*>(&on_antenna), 0, nullptr, 0), 0);
    // Cleared after the callback is set and before playing starts, so that the list holds only
    // what this replay reports.
    antenna_reports.clear();
    EXPECT_EQ(m->GPS_Open(), GPS_DEVICE_HANDLE);
    ASSERT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), 0);

    // The reader asks for exactly 18 fixes, the first at 08:37:23 UTC and the last at 08:55:19
    // UTC. The player was started without looping, so the test does not ask for more than it
    // expects from one pass.
    std::vector<GPS_Fix_Record> fixes = read_fixes(*m, 18);
    ASSERT_EQ(fixes.size(), 18u);
    const GPS_Fix_Record& first = fixes.front();
    EXPECT_EQ(first.year, 2010);
    EXPECT_EQ(first.month, 8);
    EXPECT_EQ(first.day, 21);
    // The hour is local time: with no TIME_ZONE_MINUTES in the settings, 8 hours are added, so 08
    // UTC becomes 16.
    EXPECT_EQ(first.hour, 16);  // 08:37:23 UTC
    EXPECT_EQ(first.minute, 37);
    EXPECT_EQ(first.second, 23);
    // Angles are whole numbers in units of 1/2560 arc second. Here 51 * 3600 + 55.55442 * 60 =
    // 186933.2652 seconds, times 2560 is 478549158.9, rounded to 478549159. The longitude follows
    // the same way: 16479.5238 * 2560 = 42187580.9 gives 42187581.
    EXPECT_EQ(first.latitude, 478549159);  // 51 deg 55.55442 min
    EXPECT_EQ(first.longitude, 42187581);  // 4 deg 34.65873 min
    EXPECT_EQ(first.altitude, -4);
    EXPECT_EQ(first.satellites_used, 6);
    EXPECT_EQ(first.fix_type, '3');
    EXPECT_EQ(first.antenna_status, ANTENNA_STATUS_OK);
    const GPS_Fix_Record& last = fixes.back();
    EXPECT_EQ(last.hour, 16);  // 08:55:19 UTC
    EXPECT_EQ(last.minute, 55);
    EXPECT_EQ(last.second, 19);
    EXPECT_EQ(last.latitude, 478548975);  // 51 deg 55.55322 min
    EXPECT_EQ(last.satellites_used, 8);
    // One entry for the whole replay, although 18 fixes were read: the callback is not run once
    // per fix. The braces make a list with one element, not a vector of that size.
    EXPECT_EQ(antenna_reports, std::vector<int32_t>{ANTENNA_STATUS_OK});

    // Starts at a value the call is not expected to give, so a call that returns 0 without writing
    // would be noticed.
    int32_t antenna = -1;
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_ANTENNA_STATUS, nullptr, 0, &antenna, 4), 0);
    EXPECT_EQ(antenna, ANTENNA_STATUS_OK);
    GSV_Record view{};
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &view, sizeof view), 0);
    EXPECT_GT(view.satellite_count, 0);
    EXPECT_GT(view.used_count, 0);

    // The order matters for the last check: work is stopped, the module is unloaded, and only then
    // are the threads counted against the baseline taken before loading.
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
    EXPECT_EQ(thread_count_settled(baseline_threads), baseline_threads) << "a thread of the module outlived it";
}

// Follows sensor records from a two-line file to Sensor_Read, then goes through the return values
// of the sensor calls and the playing controls, including the ones that must be refused.
TEST_F(ModuleTest, SensorRecordsAndPlayingControls)
{
    // The second line holds values that do not fit their fields as they stand. 12.345 is kept in
    // hundredths and cut, giving 1234; 300 keeps only its low byte, 300 - 256 = 44; -5 stays
    // negative. In the first line, 1 becomes 100 hundredths.
    dir.write("drf.nmea", "$GPDRF,100,1,2,3,4*5E\n$GPDRF,200,12.345,300,-5,260*59\n");
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    ASSERT_EQ(m->Start_Work(), 0);
    // With the player idle there is nothing to stop, so the call fails; a null path and a missing
    // file are refused in the same way. None of the three may prevent the valid start that
    // follows.
    EXPECT_EQ(m->Stop_Playing_LogFile(), -1) << "idle";
    EXPECT_EQ(m->Start_Playing_LogFile(nullptr, 0, 0), -1);
    EXPECT_EQ(m->Start_Playing_LogFile(dir.file("missing").c_str(), 0, 0), -1);
    EXPECT_EQ(m->Sensor_Open(), SENSOR_DEVICE_HANDLE);
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("drf.nmea").c_str(), 0, 0), 0);
    Sensor_Record r{};
    int32_t length = 0;
    ASSERT_EQ(m->Sensor_Read(0, 0, &r, sizeof r, &length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(r.value_1, 100);
    EXPECT_EQ(r.value_2, 100u);
    // Read type 1 gives a record just as type 0 did above, and the length pointer may be null when
    // the caller does not need the count.
    ASSERT_EQ(m->Sensor_Read(0, 1, &r, sizeof r, nullptr), 0);
    EXPECT_EQ(r.value_2, 1234u);
    EXPECT_EQ(r.value_3, 44);
    EXPECT_EQ(r.value_4, -5);
    EXPECT_EQ(m->Sensor_Read(0, 1, nullptr, 16, nullptr), -1);
    // Writes and control codes on the sensor device are accepted without effect: a null buffer and
    // the code 99 still give 0.
    EXPECT_EQ(m->Sensor_Write(1, 2, nullptr, 3, nullptr), 0);
    EXPECT_EQ(m->Sensor_Ioctl(0, 99, nullptr, 0, nullptr, 0), 0);
    // Close refuses the handle -1 but accepts 7, so a successful close does not prove that the
    // handle came from Sensor_Open.
    EXPECT_EQ(m->Sensor_Close(-1), -1);
    EXPECT_EQ(m->Sensor_Close(7), 0);
    // Both records are used up and the device is closed, so the read fails, but only after a wait.
    // The test demands at least 45 ms, which keeps an application that calls read in a loop from
    // spinning on the error.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m->Sensor_Read(0, 1, &r, sizeof r, nullptr), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    // Looping replay, pause and continue, interval and loop setters.
    dir.write("gga.nmea", "$GPDRF,1,0,0,0,0*5A\n");
    // A one-line file played in a loop keeps the player busy, so that pause and continue meet a
    // running replay. The last argument switches looping on.
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("gga.nmea").c_str(), 1, 1), 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(m->Pause_Playing_LogFile(), 0);
    // A second pause without a continue between them is refused, so callers cannot nest pauses.
    EXPECT_EQ(m->Pause_Playing_LogFile(), -1);
    EXPECT_EQ(m->Continue_Playing_LogFile(), 0);
    EXPECT_EQ(m->Set_Playing_Interval(2), 0);
    EXPECT_EQ(m->Set_Is_Loop_Playing(5), 0);
    EXPECT_EQ(m->Stop_Playing_LogFile(), 0);
    EXPECT_EQ(m->Get_LogFile_Record_Count(), 0);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

// Runs the serial path from end to end: sentences written to a pseudo-terminal become a fix, the
// antenna report reaches the simulated board, and control codes send bytes back along the same
// line. After the stop it checks that the playing exports refuse a serial source.
TEST_F(ModuleTest, SerialReceiverOnAPseudoTerminal)
{
    test_support::Pty pty;
    // Points the module's port at the slave side of the pseudo-terminal. It must be set before
    // Start_Work, which opens the port.
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    test_support::Fake_Board board(dir.path());
    // Taken again once Pty and Fake_Board exist, so that any thread of these helpers belongs to
    // the baseline and is not blamed on the module.
    baseline_threads = thread_count();
    Loaded_Module m(dir.path(), nullptr);
    SerialPort_Info info{};
    ASSERT_EQ(m->Start_Work(), 0);
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(info.port_state, 2);
    // Capture is switched on before the first byte is written; otherwise the captured file could
    // not equal the whole stream further down.
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0), 0);
    const char* lines[] = {
        "$GPTXT,01,01,02,ANTSTATUS=OK*3B",
        "$GPRMC,083723.00,A,5155.55442,N,00434.65873,E,0.211,,210810,,,A*7F",
        "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70",
        "$GPGSA,A,3,27,15,09,28,18,08,,,,,,,3.33,2.51,2.20*04",
    };
    std::string stream;
    for (const char* line : lines)
        stream += std::string(line) + "\r\n";
    pty.write(stream);
    std::vector<GPS_Fix_Record> fixes = read_fixes(*m, 1);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].latitude, 478549159);
    EXPECT_EQ(fixes[0].antenna_status, ANTENNA_STATUS_OK);
    ASSERT_TRUE(board.wait_for_codes(1));
    EXPECT_EQ(board.codes()[0], 0x8000210Fu) << "the antenna report reached the board";

    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_REQUEST_FIRMWARE, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SEND_A, nullptr, 0, nullptr, 0), 0);
    GSV_Record view;
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &view, sizeof view), 0);
    // The three calls above each put one letter on the line, in call order: S for the firmware
    // request, A for the A code and G for the satellite query. The query answers from stored data
    // and still asks the receiver.
    EXPECT_EQ(pty.read(), "SAG");

    // Length 0 means "not given", so the path is read up to its NUL. The temporary string behind
    // c_str() lives until the end of the full expression, long enough for the call.
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, const_cast<char*>(dir.file("cap").c_str()), 0, nullptr, 0), 0);
    EXPECT_EQ(test_support::read_file(dir.file("cap")), stream);

    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_RESET_MODULE, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_BOARD_15, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_BOARD_16, nullptr, 0, nullptr, 0), 0);
    // Waits for four codes in total: the antenna report from before, then one each for the reset,
    // code 15 and code 16. The comparison below also fixes their order.
    ASSERT_TRUE(board.wait_for_codes(4));
    EXPECT_EQ(board.codes(), (std::vector<uint32_t>{0x8000210F, 0x80002100, 0x80002101, 0x80002102}));

    EXPECT_EQ(m->Start_Work(), 0) << "a second start while running";
    EXPECT_EQ(m->Stop_Work(), 0);
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(info.port_state, 0) << "stopped: the port is closed";
    // The source stays the serial receiver after the stop, so the playing controls below fail with
    // -1. The record count has no error value here and gives 0.
    EXPECT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), -1) << "the source is the serial receiver";
    EXPECT_EQ(m->Set_Playing_Interval(5), -1);
    EXPECT_EQ(m->Set_Is_Loop_Playing(1), -1);
    EXPECT_EQ(m->Pause_Playing_LogFile(), -1);
    EXPECT_EQ(m->Continue_Playing_LogFile(), -1);
    EXPECT_EQ(m->Stop_Playing_LogFile(), -1);
    EXPECT_EQ(m->Get_LogFile_Record_Count(), 0);
    EXPECT_TRUE(m.unload());
    EXPECT_EQ(thread_count_settled(baseline_threads), baseline_threads);
    // The environment belongs to the whole process, so the variable would otherwise reach the
    // tests that run after this one.
    unsetenv("NQX_SMI_COM1");
}

// The kind of data source is settled at first use. A playing export called before Start_Work
// creates it from the defaults, and the settings read later cannot turn it into the player.
TEST_F(ModuleTest, PlayingExportsBeforeWorkStartMakeASerialSource)
{
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    EXPECT_EQ(m->Stop_Playing_LogFile(), -1) << "created from the defaults: the serial receiver";
    // A port that cannot be opened tells the two kinds apart: a serial source must fail to start,
    // while the player would start without a port.
    setenv("NQX_SMI_COM1", "/nonexistent/tty", 1);
    EXPECT_EQ(m->Start_Work(), -1) << "the settings file no longer changes the kind";
    EXPECT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), -1);
    unsetenv("NQX_SMI_COM1");
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, NoPortMeansStartFailsAndDefaultsApply)
{
    setenv("NQX_SMI_COM1", "/nonexistent/tty", 1);
    Loaded_Module m(dir.path(), nullptr);
    // Baud rate and port state start out different from the expected 19200 and 0, so the checks
    // prove that the call filled them in. It works before any start.
    SerialPort_Info info{1, 2, 3};
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(info.port_number, 1);
    EXPECT_EQ(info.baud_rate, 19200);
    EXPECT_EQ(info.port_state, 0);
    m->Get_SerialPort_Info(nullptr);
    EXPECT_EQ(m->Start_Work(), -1);
    // Stopping is allowed after a failed start and reports success, so a caller may stop without
    // checking whether work ever ran.
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
    unsetenv("NQX_SMI_COM1");
}

// Checks the result of each control code in a table, then looks at what the reading codes write
// while no data has arrived. The codes are plain numbers here, so a changed constant in the header
// cannot hide a change in the interface.
TEST_F(ModuleTest, ControlCodeTable)
{
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    unsigned char out[200];
    // All rows run in order on one loaded module, so a row can depend on those before it, as with
    // capture on, off, create and destroy. For the capture switch, the input pointer is itself the
    // value 0, 1, 2 or -1 and is not an address.
    struct Case {
        const char* what;
        uint32_t code;
        void* input;
        int32_t input_length;
        void* output;
        int32_t output_length;
        int32_t result;
    } cases[] = {
        {"code 0", 0, nullptr, 0, out, 0, -1},
        {"code 18", 18, nullptr, 0, out, 0, -1},
        {"counters, null output", 17, nullptr, 0, nullptr, 0, -1},
        {"counters, 63 bytes", 17, nullptr, 0, out, 63, -1},
        {"record count", 1, nullptr, 0, nullptr, 0, 0},
        {"info size 12", 2, nullptr, 12, nullptr, 0, 0},
        {"info size 11", 2, nullptr, 11, nullptr, 0, -1},
        {"info size 13", 2, nullptr, 13, nullptr, 0, -1},
        {"antenna, null output", 4, nullptr, 0, nullptr, 0, -1},
        {"satellites, null output", 5, nullptr, 0, nullptr, 0, -1},
        {"write capture, null path", 8, nullptr, 0, nullptr, 0, -1},
        {"capture switch 2", 9, reinterpret_cast<void*>(2), 0, nullptr, 0, -1},
        {"capture switch -1", 9, reinterpret_cast<void*>(-1), 0, nullptr, 0, -1},
        {"capture on", 9, reinterpret_cast<void*>(1), 0, nullptr, 0, 0},
        {"capture off", 9, reinterpret_cast<void*>(0), 0, nullptr, 0, 0},
        {"create capture", 6, nullptr, 0, nullptr, 0, 0},
        {"destroy capture", 7, nullptr, 0, nullptr, 0, 0},
        {"firmware, null output", 12, nullptr, 0, nullptr, 100, -1},
        {"A with the player", 10, nullptr, 0, nullptr, 0, 0},
        {"S with the player", 13, nullptr, 0, nullptr, 0, 0},
        {"reset, no board", 11, nullptr, 0, nullptr, 0, -1},
        {"board 15, no board", 15, nullptr, 0, nullptr, 0, -1},
        {"board 16, no board", 16, nullptr, 0, nullptr, 0, -1},
        {"antenna callback off", 3, nullptr, 0, nullptr, 0, 0},
        {"firmware callback off", 14, nullptr, 0, nullptr, 0, 0},
    };
    // The handle passed is -1 throughout, yet rows that expect 0 succeed: these codes do not
    // depend on an open GPS device.
    for (const Case& c : cases)
        EXPECT_EQ(m->GPS_Ioctl(-1, c.code, c.input, c.input_length, c.output, c.output_length), c.result) << c.what;

    int32_t antenna = 77;
    EXPECT_EQ(m->GPS_Ioctl(0, 4, nullptr, 0, &antenna, 0), 0);
    EXPECT_EQ(antenna, 0) << "no antenna report yet";
    // The fill byte 0xAA makes each written byte visible. The satellite record takes 152 bytes, so
    // bytes 0 to 151 must become zero and byte 152 must keep its fill, even though the length was
    // given as 0.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(m->GPS_Ioctl(0, 5, nullptr, 0, out, 0), 0);
    EXPECT_EQ(std::count(out, out + 152, 0), 152) << "no satellite record yet: zeros";
    EXPECT_EQ(out[152], 0xAA);
    std::memset(out, 0xAA, sizeof out);
    // For the firmware text the given length is the limit: 10 bytes are zeroed and the one after
    // them is left alone.
    EXPECT_EQ(m->GPS_Ioctl(0, 12, nullptr, 0, out, 10), 0);
    EXPECT_EQ(std::count(out, out + 10, 0), 10) << "no firmware version yet: empty";
    EXPECT_EQ(out[10], 0xAA);
    // A length of 0 is accepted here too. The offset leaves 100 bytes of the array for whatever
    // the call writes.
    EXPECT_EQ(m->GPS_Ioctl(0, 12, nullptr, 0, out + 100, 0), 0);
    EXPECT_TRUE(m.unload());
}

// Checks the key queue together with the event bits that tell an application whether keys are
// waiting. The queue holds ten events and drops the oldest; the mask bits are set while events
// remain after a read and cleared by the read that takes the last one.
TEST_F(ModuleTest, KeyDeviceQueueAndEventBits)
{
    Loaded_Module m(dir.path(), nullptr);
    NQX_Bitset_Event_Manager manager;
    Key_Event e{};
    EXPECT_EQ(m->Key_Open(), 0);
    // Eleven events go into a queue of ten, so event 1 is lost and 2 to 11 remain. They are
    // written before a target is set, so the target meets a queue that is already full.
    for (int i = 1; i <= 11; ++i) {
        e.bytes[0] = static_cast<uint8_t>(i);
        EXPECT_EQ(m->Key_Write(0, KEY_WRITE_EVENT, &e, 8, nullptr), 0);
    }
    EXPECT_EQ(manager.get_bitset_event(3), 0u) << "no target yet";
    Key_Notify_Target target{&manager, 3, 0x0C};
    EXPECT_EQ(m->Key_Ioctl(0, 2, &target, sizeof target, nullptr, 0), 0) << "code 2 does nothing";
    EXPECT_EQ(m->Key_Ioctl(0, KEY_IOCTL_SET_NOTIFY_TARGET, &target, sizeof target, nullptr, 0), 0);
    EXPECT_EQ(manager.get_bitset_event(3), 0u) << "setting the target notifies nothing";
    // Bit 0x01 lies outside the target's mask 0x0C. It must survive all that follows, which shows
    // that the module changes only the bits in its mask.
    manager.set_bitset_event(3, 0, 0x01, nullptr);
    for (int i = 2; i <= 10; ++i) {
        ASSERT_EQ(m->Key_Read(0, KEY_READ_EVENT, &e, 8, nullptr), 0);
        EXPECT_EQ(e.bytes[0], i) << "the oldest of ten was dropped";
        // No key was written after the target was set, so it is the read itself that raises the
        // mask: 0x01 | 0x0C = 0x0D, because later events are still queued.
        EXPECT_EQ(manager.get_bitset_event(3), 0x0Du) << "events still wait";
    }
    ASSERT_EQ(m->Key_Read(0, KEY_READ_EVENT, &e, 8, nullptr), 0);
    EXPECT_EQ(e.bytes[0], 11);
    // Event 11 was the last, so the mask bits go: 0x0D without 0x0C leaves 0x01.
    EXPECT_EQ(manager.get_bitset_event(3), 0x01u) << "the last event clears the mask bits only";
    // The fill 0x55 shows that an empty queue really writes zeros. The call still returns 0 and
    // does not wait, so a caller can tell "no key" only by the contents.
    std::memset(&e, 0x55, sizeof e);
    ASSERT_EQ(m->Key_Read(0, KEY_READ_EVENT, &e, 8, nullptr), 0);
    EXPECT_EQ(std::count(e.bytes, e.bytes + 8, 0), 8) << "an empty queue gives zeros";
    EXPECT_EQ(m->Key_Write(0, 1, &e, 8, nullptr), 0) << "write type 1 does nothing";
    EXPECT_EQ(manager.get_bitset_event(3), 0x01u);
    EXPECT_EQ(m->Key_Read(0, 2, &e, 8, nullptr), 0);
    e.bytes[0] = 42;
    EXPECT_EQ(m->Key_Write(0, KEY_WRITE_EVENT, &e, 8, nullptr), 0);
    // A write to the empty queue raises the mask bits again, 0x01 | 0x0C = 0x0D, this time without
    // a read.
    EXPECT_EQ(manager.get_bitset_event(3), 0x0Du);

    // Null buffers and targets: nothing happens, and the call says so.
    EXPECT_EQ(m->Key_Write(0, KEY_WRITE_EVENT, nullptr, 8, nullptr), -1);
    EXPECT_EQ(m->Key_Read(0, KEY_READ_EVENT, nullptr, 8, nullptr), -1);
    EXPECT_EQ(m->Key_Ioctl(0, KEY_IOCTL_SET_NOTIFY_TARGET, nullptr, 0, nullptr, 0), -1);
    ASSERT_EQ(m->Key_Read(0, KEY_READ_EVENT, &e, 8, nullptr), 0);
    EXPECT_EQ(e.bytes[0], 42) << "the null read took nothing";
    // A target with a null manager switches notification off. This is a valid call, unlike the
    // null target pointer above, which is refused.
    Key_Notify_Target off{nullptr, 3, 0x0C};
    EXPECT_EQ(m->Key_Ioctl(0, KEY_IOCTL_SET_NOTIFY_TARGET, &off, sizeof off, nullptr, 0), 0);
    // The mask bits are raised by hand after the queue has run empty, so that if the next read
    // still touched the manager, their loss would show.
    manager.set_bitset_event(3, 0, 0x0C, nullptr);
    m->Key_Read(0, KEY_READ_EVENT, &e, 8, nullptr);
    EXPECT_EQ(manager.get_bitset_event(3), 0x0Du) << "notification is off";
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, UnloadWhileTheSourceRunsInAnyOrderOfFirstUse)
{
    // Data source first (created before the parsers by the info call), then
    // work; lines keep flowing while the module is unloaded without a stop.
    test_support::Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    // Each round loads a fresh copy of the module's state, so the order of first use is tried
    // three times and threads left over would add up.
    for (int round = 0; round < 3; ++round) {
        Loaded_Module m(dir.path(), nullptr);
        SerialPort_Info info;
        // This call comes before Start_Work on purpose: it creates the data source before the
        // other objects, and unloading must cope with that order.
        m->Get_SerialPort_Info(&info);
        ASSERT_EQ(m->Start_Work(), 0);
        std::atomic<bool> writing{true};
        // Feeds the line until told to stop, so the unload below happens while data is arriving.
        // The second argument of write bounds the wait, since nobody reads the line once the
        // module is gone.
        std::thread writer([&] {
            while (writing)
                pty.write("$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70\r\n", 50);
        });
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(m.unload());
        // The writer is ended and joined before the threads are counted, because it would
        // otherwise be counted itself.
        writing = false;
        writer.join();
        EXPECT_EQ(thread_count_settled(baseline_threads), baseline_threads);
        // Takes what the module may have sent off the line, so the next round does not start with
        // leftovers.
        pty.read(10);
    }
    unsetenv("NQX_SMI_COM1");

    // The player looping a file with nobody reading, unloaded without a stop.
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    ASSERT_EQ(m->Start_Work(), 0);
    ASSERT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 1), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m.unload());
    EXPECT_EQ(thread_count_settled(baseline_threads), baseline_threads);
}

// Shows which settings a restart picks up: the choice between GSV and GGA satellite data changes,
// while the kind of source stays as it was first created.
TEST_F(ModuleTest, SettingsAreReadAgainAtEveryStart)
{
    dir.write("view.nmea",
              "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70\n"
              "$GPGSV,1,1,01,05,04,187,30*44\n");
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\nUSE_GSV_DATA=0\n");
    ASSERT_EQ(m->Start_Work(), 0);
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("view.nmea").c_str(), 0, 0), 0);
    // The file holds no complete fix to block on, so the test gives the player time to get through
    // its two lines.
    std::this_thread::sleep_for(100ms);
    GSV_Record view{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &view, sizeof view), 0);
    // With USE_GSV_DATA=0 the GSV sentence is ignored and the count comes from the 06 in GGA.
    // After the restart the same file gives 1, the single satellite listed in its GSV sentence.
    EXPECT_EQ(view.satellite_count, 6) << "synthetic record from GGA";
    EXPECT_EQ(view.used_count, 0x01010101);

    ASSERT_EQ(m->Stop_Work(), 0);
    dir.write("NQX_VDD.conf", "USE_LOGFILE_PLAYING=0\nUSE_GSV_DATA=1\n");
    ASSERT_EQ(m->Start_Work(), 0) << "the source stays the player";
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("view.nmea").c_str(), 0, 0), 0);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &view, sizeof view), 0);
    EXPECT_EQ(view.satellite_count, 1) << "GSV now linked";
    EXPECT_EQ(view.satellites[0].prn, 5);
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, AStartWhileWorkRunsChangesNothing)
{
    // The data thread reads the settings: a second start while it runs must
    // not rewrite them under it.
    std::string log;
    // Builds 200 sets of sentences a hundredth of a second apart, all within 12:00:00 and
    // 12:00:01. For example, k = 137 gives "120001.37".
    for (int k = 0; k < 200; ++k) {
        char time[16];
        std::snprintf(time, sizeof time, "1200%02d.%02d", k / 100, k % 100);
        // Sentences both profiles make fixes of.
        log += test_support::sentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
               "\n" + test_support::sentence("GPGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2") + "\n" +
               test_support::sentence(std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A") +
               "\n";
    }
    dir.write("loop.nmea", log);
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n");
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("loop.nmea").c_str(), 1, 1), 0);
    // Rewritten while the player loops. If one of the starts below read it, the zone of 480
    // minutes would turn hour 12 into 20.
    dir.write("NQX_VDD.conf", "USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=0\nTIME_ZONE_MINUTES=480\n");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(m->Start_Work(), 0) << "work runs already";
    GPS_Fix_Record r{};
    // Fifty reads are more than the 30 fixes the ring can hold, so at least the later ones were
    // made after the repeated starts and not before them.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(m->GPS_Read(0, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr), 0);
        EXPECT_EQ(r.hour, 12) << "still UTC: the settings were not read again";
    }
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_EQ(m->Start_Work(), 0);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, SettingsBesideAModuleWithAPathOfAnyLength)
{
    std::string folder = dir.path();
    // Adds 61 characters at a time until the path has at least 600. The length comes from nesting,
    // since a single folder name of that size would exceed the usual limit of 255.
    while (folder.size() < 600)
        folder += "/" + std::string(60, 'd');
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    Loaded_Module m(folder, "USE_LOGFILE_PLAYING=1\n");
    ASSERT_EQ(m->Start_Work(), 0) << "the settings chose the player, whose start cannot fail";
    // Succeeds only with the player as source; a serial source would answer -1. It confirms that
    // the settings file was found beside the module.
    EXPECT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), 0);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, BuffersShorterThanTheirCallsAreLeftUntouched)
{
    using test_support::sentence;
    // One sensor line and one set of sentences for a single fix. With just one of each, a refused
    // read that still removed its record would be noticed by the reads at the end.
    dir.write("one.nmea", sentence("GPDRF,100,1,2,3,4") + "\n" +
                              sentence("GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,") + "\n" +
                              sentence("GPGSA,A,3,05,,,,,,,,,,,,4.16,2.51,3.32") + "\n" +
                              sentence("GPRMC,083723.00,A,5155.55442,N,00434.65873,E,0.070,,210810,,,A") + "\n");
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    m->Sensor_Open();
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("one.nmea").c_str(), 0, 0), 0);

    // Each buffer is exactly as long as the length given with it, so that a
    // write past it is caught by the address sanitizer where it runs.
    struct Case {
        const char* what;
        // The length the call is told: one or more bytes short of what it needs, or negative. The
        // needed sizes are 4 for the antenna, 152 for satellites, 40 for a fix, 16 for a sensor
        // record or notify target and 8 for a key.
        int32_t length;
        // The bytes really allocated. Kept apart from length because a buffer cannot have a
        // negative size.
        size_t real;
        std::function<int32_t(void*, int32_t)> call;
    } cases[] = {
        {"antenna into 3", 3, 3, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, 4, nullptr, 0, b, n); }},
        {"antenna, negative", -4, 4, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, 4, nullptr, 0, b, n); }},
        {"satellites into 8", 8, 8, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, 5, nullptr, 0, b, n); }},
        {"satellites into 151", 151, 151, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, 5, nullptr, 0, b, n); }},
        {"satellites, negative", -1, 152, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, 5, nullptr, 0, b, n); }},
        {"firmware, negative", -1, 8, [&](void* b, int32_t n) { return m->GPS_Ioctl(0, 12, nullptr, 0, b, n); }},
        {"fix into 39", 39, 39,
         [&](void* b, int32_t n) { return m->GPS_Read(0, GPS_READ_FIX_RECORD, b, n, nullptr); }},
        {"fix, negative", -40, 40,
         [&](void* b, int32_t n) { return m->GPS_Read(0, GPS_READ_FIX_RECORD, b, n, nullptr); }},
        {"sensor into 15", 15, 15, [&](void* b, int32_t n) { return m->Sensor_Read(0, 1, b, n, nullptr); }},
        {"key into 7", 7, 7, [&](void* b, int32_t n) { return m->Key_Read(0, KEY_READ_EVENT, b, n, nullptr); }},
        {"key from 7", 7, 7, [&](void* b, int32_t n) { return m->Key_Write(0, KEY_WRITE_EVENT, b, n, nullptr); }},
        {"notify target from 15", 15, 15,
         [&](void* b, int32_t n) { return m->Key_Ioctl(0, KEY_IOCTL_SET_NOTIFY_TARGET, b, n, nullptr, 0); }},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> buffer(c.real, 0xAA);
        EXPECT_EQ(c.call(buffer.data(), c.length), -1) << c.what;
        // Checks the buffer as well as the result: a call that copied part of a record and then
        // returned -1 would fail here.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), static_cast<long>(c.real))
            << c.what << ": written anyway";
    }

    // Lengths that fit, and 0 for "not given", work; the failed reads took nothing.
    GPS_Fix_Record fix{};
    // Length 0 stands for "not given" and switches the length check off, so the caller must supply
    // room for the full 40 bytes.
    ASSERT_EQ(m->GPS_Read(0, GPS_READ_FIX_RECORD, &fix, 0, nullptr), 0);
    EXPECT_EQ(fix.altitude, -4) << "the only fix was still there";
    Sensor_Record sensor{};
    ASSERT_EQ(m->Sensor_Read(0, 1, &sensor, sizeof sensor, nullptr), 0);
    EXPECT_EQ(sensor.value_1, 100);
    std::vector<unsigned char> view(152, 0xAA);
    EXPECT_EQ(m->GPS_Ioctl(0, 5, nullptr, 0, view.data(), 152), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, 5, nullptr, 0, view.data(), 0), 0);
    std::vector<unsigned char> text(5, 0xAA);
    EXPECT_EQ(m->GPS_Ioctl(0, 12, nullptr, 0, text.data(), 5), 0) << "a short text buffer takes the text cut";
    // The last of the five bytes is the terminator, so even a text that had to be cut ends within
    // the given length.
    EXPECT_EQ(text[4], 0);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, CaptureCodesReportWhatTheyCouldNotDo)
{
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    // Each call replaces the failures set before it. The first argument makes the allocator itself
    // fail, the second the capture area.
    NQX_Inject_Allocator_Failures(1, 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_CREATE_CAPTURE, nullptr, 0, nullptr, 0), -1) << "no allocator";
    NQX_Inject_Allocator_Failures(0, 1);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_CREATE_CAPTURE, nullptr, 0, nullptr, 0), -1) << "no area";
    NQX_Inject_Allocator_Failures(0, 1);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0), -1)
        << "switched on without an area";
    // No failure is injected from here on, yet switching on again still fails: the switch is
    // already on, and a repeated switch does not try to make the area again. CREATE_CAPTURE below
    // supplies it, after which the same call succeeds.
    NQX_Inject_Allocator_Failures(0, 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0), -1)
        << "on already, still without an area";
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_CREATE_CAPTURE, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_CREATE_CAPTURE, nullptr, 0, nullptr, 0), 0) << "already there";
    char bad_path[] = "/nonexistent/folder/capture.nmea";
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, bad_path, 0, nullptr, 0), -1) << "the file cannot be made";
    std::string good = dir.file("capture.nmea");
    // A length that ends before the path's NUL: refused before the path is read
    // (a one-byte buffer without a NUL was read past its end).
    std::vector<char> one_byte(1, 'x');
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, one_byte.data(), 1, nullptr, 0), -1);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, good.data(), static_cast<int32_t>(good.size()), nullptr, 0), -1)
        << "the length leaves out the NUL";
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, good.data(), -1, nullptr, 0), -1);
    // A given length must include the path's NUL, hence size() + 1. With plain size() the call
    // above was refused, and with 0 below the path is read up to its NUL.
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, good.data(), static_cast<int32_t>(good.size() + 1), nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, good.data(), 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(0), 0, nullptr, 0), 0);
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, good.data(), 0, nullptr, 0), 0) << "nothing to write";
    EXPECT_TRUE(m.unload());
}

TEST_F(ModuleTest, SpeedIsFoundOnTheLine)
{
    // A receiver at 38400 baud: it reads the speed the driver set on the line
    // (on a descriptor of its own) and sends its sentences only at its own
    // speed; at any other, what the driver gets is noise.
    test_support::Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    // The speed belongs to the terminal and not to a descriptor, so this second descriptor sees
    // what the driver sets. O_NOCTTY keeps the line from becoming the test's controlling terminal.
    int line = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    std::vector<std::string> log = test_support::read_lines(LEA5H);
    std::atomic<bool> done{false};
    std::atomic<int> noise_bursts{0};
    std::thread receiver([&] {
        size_t next = 0;
        // A fixed seed makes the noise the same in each run.
        unsigned seed = 7;
        while (!done) {
            termios tio;
            // tio is looked at only when tcgetattr succeeded; the && keeps a failed call from
            // being judged by an unset structure.
            bool own_speed = tcgetattr(line, &tio) == 0 && cfgetospeed(&tio) == B38400;
            std::string out;
            if (own_speed) {
                // Sends up to eight log lines a burst and remembers the place in next, which wraps
                // at the end of the log. Lines that do not begin with "$" still use up a turn.
                for (int i = 0; i < 8; ++i, next = (next + 1) % log.size())
                    if (log[next].rfind("$", 0) == 0)
                        out += log[next] + "\r\n";
            } else {
                for (int i = 0; i < 300; ++i) {
                    // A linear congruential step; the unsigned product wraps by definition. The
                    // byte is taken from bit 16 upwards because the low bits of such a generator
                    // repeat after short periods.
                    seed = seed * 1103515245 + 12345;
                    out += static_cast<char>(seed >> 16);
                }
                ++noise_bursts;
            }
            pty.write(out, 1000);
            // The pause also sets how soon the receiver notices a new speed, since it looks at the
            // line once per burst.
            std::this_thread::sleep_for(20ms);
        }
    });
    // BAUD_RATE=0 makes the driver look for the speed itself instead of using a fixed one.
    Loaded_Module m(dir.path(), "BAUD_RATE=0\n");
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    std::vector<GPS_Fix_Record> fixes = read_fixes(*m, 3);
    // Read before Stop_Work, so that it shows the state while work runs, with the speed that was
    // found.
    SerialPort_Info info{};
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(m->Stop_Work(), 0);
    // The receiver thread uses line and log, so it is told to stop and joined before the
    // descriptor is closed. The number of fixes is asserted after that, as a failed ASSERT leaves
    // the function at once.
    done = true;
    receiver.join();
    close(line);
    ASSERT_EQ(fixes.size(), 3u);
    EXPECT_EQ(info.baud_rate, 38400);
    EXPECT_GT(noise_bursts.load(), 0) << "the hunt began at another speed";
    // The bound is 51 degrees in the record's units, 51 * 3600 * 2560 = 470016000. The log's
    // positions lie near 478549000, so the fix came from real sentences.
    EXPECT_GT(fixes[2].latitude, 51 * 3600 * 2560);
    EXPECT_TRUE(m.unload());
    unsetenv("NQX_SMI_COM1");
}

TEST_F(ModuleTest, SpeedFromTheSettings)
{
    test_support::Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Loaded_Module m(dir.path(), "BAUD_RATE=9600\n");
    SerialPort_Info info{};
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(info.baud_rate, 19200) << "the settings are read at the start";
    ASSERT_EQ(m->Start_Work(), 0);
    // Opened after Start_Work, so the speed read through this descriptor is the one the driver has
    // set, not the terminal's initial one.
    int line = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    ASSERT_EQ(tcgetattr(line, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    close(line);
    m->Get_SerialPort_Info(&info);
    EXPECT_EQ(info.baud_rate, 9600);
    EXPECT_EQ(info.port_state, 2);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
    unsetenv("NQX_SMI_COM1");
}

TEST_F(ModuleTest, StandardProfileOnAPortSendsNothingUnasked)
{
    test_support::Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Loaded_Module m(dir.path(), "STANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\nBAUD_RATE=9600\n");
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    using test_support::sentence;
    std::string stream;
    // Three sets of sentences for the seconds 10, 11 and 12, of which the test reads two. It
    // therefore does not depend on the last set being turned into a fix.
    for (int s = 10; s <= 12; ++s) {
        std::string t = "1200" + std::to_string(s) + ".00";
        stream += sentence("GNRMC," + t + ",A,4807.038,N,01131.000,W,0.0,,230394,,,A") + "\r\n";
        stream += sentence("GNGGA," + t + ",4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
        stream += sentence("GNGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1,1") + "\r\n";
        stream += sentence("GLGSV,1,1,02,65,40,083,46,66,17,308,41,1") + "\r\n";
    }
    pty.write(stream);
    std::vector<GPS_Fix_Record> fixes = read_fixes(*m, 2);
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[0].hour, 12) << "UTC";
    EXPECT_EQ(fixes[0].second, 10);
    EXPECT_LT(fixes[0].longitude, 0) << "west";
    // The field holds whole numbers: the 2.5 in GSA arrives as 2.
    EXPECT_EQ(fixes[0].pdop, 2);
    GSV_Record view{};
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &view, sizeof view), 0);
    EXPECT_EQ(view.satellite_count, 2);
    EXPECT_EQ(view.satellites[0].prn, 65) << "GLONASS keeps 65-96";
    // Counted from GSA, which lists 04, 05, 09 and 12, while the count of 2 above comes from the
    // satellites 65 and 66 in GSV. The two need not agree.
    EXPECT_EQ(view.used_count, 4);
    // No 'G' for the view, no 'S' for a firmware version (asked every 3 s by the
    // unit's profile): a receiver of today would take them as noise or commands.
    EXPECT_EQ(pty.read(3500), "");
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SEND_A, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(pty.read(), "A") << "what the application asks still goes out";
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_TRUE(m.unload());
    unsetenv("NQX_SMI_COM1");
}

TEST_F(ModuleTest, MessagesForTheReceiverGoOutWholeAndNothingElseDoes)
{
    test_support::Pty pty;
    setenv("NQX_SMI_COM1", pty.slave_path().c_str(), 1);
    Loaded_Module m(dir.path(), "STANDARD_NMEA=1\nBAUD_RATE=9600\n");
    // Passes the length from size(), so messages with zero bytes inside reach the module whole.
    auto send = [&m](const std::string& bytes) {
        return m->GPS_Ioctl(0, GPS_IOCTL_SEND_TO_RECEIVER, const_cast<char*>(bytes.data()),
                            static_cast<int32_t>(bytes.size()), nullptr, 0);
    };
    // The explicit length 8 is needed because the message holds zero bytes; without it the string
    // would end after four. The last two bytes are running sums over the four before them: 06 + 08
    // = 0e, and 06 + 0e + 0e + 0e = 30. The case ending in 31 is refused for that reason.
    const std::string cfg_rate_poll("\xb5\x62\x06\x08\x00\x00\x0e\x30", 8);
    EXPECT_EQ(send(cfg_rate_poll), -1) << "work has not started";
    ASSERT_EQ(m->Start_Work(), 0);
    struct Case {
        std::string in;
        std::string out;  // empty: refused
    };
    // Accepted text leaves with exactly one line end: it is added when missing and not doubled
    // when present. Binary messages go out unchanged.
    const Case cases[] = {
        {cfg_rate_poll, cfg_rate_poll},
        {"$PMTK220,200*2C", "$PMTK220,200*2C\r\n"},
        {"$PMTK220,200*2C\r\n", "$PMTK220,200*2C\r\n"},
        {"$PMTK220,200*2D", ""},                       // its checksum fails
        {cfg_rate_poll.substr(0, 7), ""},              // half a frame
        {cfg_rate_poll + cfg_rate_poll, ""},           // two
        {std::string("\xb5\x62\x06\x08\x00\x00\x0e\x31", 8), ""},
        {"$PMTK220,2\n0*2C", ""},                      // a line break inside
        {"hello, receiver", ""},
        {"$" + std::string(1100, 'A') + "*41", ""},    // too long
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.in), c.out.empty() ? -1 : 0) << c.in;
        // For a refused message the test waits 100 ms and expects silence, so a message that is
        // sent although the call returned -1 is caught too.
        EXPECT_EQ(pty.read(c.out.empty() ? 100 : 2000), c.out) << c.in;
    }
    EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_SEND_TO_RECEIVER, nullptr, 8, nullptr, 0), -1);
    EXPECT_EQ(m->Stop_Work(), 0);
    EXPECT_EQ(send(cfg_rate_poll), -1) << "work has stopped";
    EXPECT_TRUE(m.unload());
    unsetenv("NQX_SMI_COM1");
}

TEST_F(ModuleTest, CountersTellWhatBecameOfEveryLine)
{
    // 40 fixes and nobody reading: the ring keeps the last 30.
    std::string log;
    // Forty sets of three sentences make 120 parsed sentences and 40 fixes. The two bad sentences
    // and three other lines added below bring the total to 125, the number the polling loop waits
    // for.
    for (int second = 0; second < 40; ++second) {
        char time[16];
        std::snprintf(time, sizeof time, "0837%02d.00", second);
        log += test_support::sentence(std::string("GPRMC,") + time + ",A,5155.55442,N,00434.65873,E,0.211,,210810,,,A") + "\r\n";
        log += test_support::sentence(std::string("GPGGA,") + time + ",5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,") +
               "\r\n";
        log += test_support::sentence("GPGSA,A,3,27,15,09,28,18,08,,,,,,,3.33,2.51,2.20") + "\r\n";
    }
    log += "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*71\r\n";  // bad checksum
    log += "$GPRMC,1*00\r\n";
    // Three lines that are not sentences: the comment, the binary noise and the empty line, which
    // is counted as well.
    log += "# a comment\r\nbinary \x01\x02\x03 noise\r\n\r\n";
    dir.write("counted.nmea", log);
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\n");
    NQX_VDD_Counters c{};
    ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, 0), 0) << "size 0: not given";
    EXPECT_EQ(c.sentences_parsed + c.lines_rejected + c.lines_other + c.fixes_published, 0u);
    ASSERT_EQ(m->Start_Work(), 0);
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("counted.nmea").c_str(), 0, 0), 0);
    auto end = std::chrono::steady_clock::now() + 30s;
    // Playing runs in the background, so the counters are polled until all 125 lines are accounted
    // for. The deadline of 30 s ends the loop if a line is lost, and the checks below then show
    // which counter is short.
    do {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, sizeof c), 0);
    } while (c.sentences_parsed + c.lines_rejected + c.lines_other < 125 && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(c.sentences_parsed, 120u);
    EXPECT_EQ(c.lines_rejected, 2u);
    EXPECT_EQ(c.lines_other, 3u);
    EXPECT_EQ(c.fixes_published, 40u);
    // 40 published less the 30 places in the ring makes 10 overwritten. Those were seconds 0 to 9,
    // so the first read below gives second 10.
    EXPECT_EQ(c.fixes_overwritten, 10u);
    EXPECT_EQ(c.sensor_published, 0u);
    EXPECT_EQ(c.reserved, 0u);
    // Opened only after the fixes were made: they are kept in the ring even while the device is
    // closed, and opening does not discard them.
    m->GPS_Open();
    GPS_Fix_Record first;
    ASSERT_EQ(m->GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &first, sizeof first, nullptr), 0);
    EXPECT_EQ(first.second, 10) << "the ten oldest were the ones overwritten";
    EXPECT_EQ(m->Stop_Work(), 0);
}
