// Ending work and leaving the module while application threads wait in reads:
// readers are released, exit and unload complete, a hung board slows nothing.
#include "module_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using test_support::Temp_Dir;

namespace {

const std::string LEA5H = NQX_TEST_DATA_DIR "/ublox5-lea5h_gp-gptxt-antstatus-ok.nmea";
// Selects the player as the source, so no records come until a log is played: readers block for as
// long as a test wants.
const char* const PLAYER_SETTINGS = "USE_LOGFILE_PLAYING=1\n";

#ifdef NQX_SANITIZED
constexpr auto EXIT_LIMIT = 10s;  // the sanitizers' own exit work comes on top
#else
constexpr auto EXIT_LIMIT = 2s;
#endif

// Runs the probe on a module folder; reports how long it took from "ready" to
// its end, or that it had to be killed.
struct Probe_Run {
    bool ready = false;
    // False when the probe had to be killed; status then keeps its -1 and must not be decoded.
    bool ended = false;
    int status = -1;
    std::chrono::milliseconds after_ready{0};
};

// Gives back a default Probe_Run when the probe can't be started, so the caller's check of ready
// fails first. In every other case the process has been reaped on return.
Probe_Run run_probe(const std::string& scenario, const std::string& module, std::chrono::milliseconds limit)
{
    Probe_Run run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = NQX_LIFECYCLE_PROBE;
    char* argv[] = {program.data(), const_cast<char*>(scenario.c_str()), const_cast<char*>(module.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the probe may hold the write end; otherwise its early death would not show as the end
    // of the stream, and the loop below would wait its full 60 s.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return run;
    }
    // Loading may be slow on a busy machine: only the way out is timed.
    std::string text;
    auto setup_end = std::chrono::steady_clock::now() + 60s;
    while (text.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < setup_end) {
        pollfd p{out[0], POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at even when the probe prints
        // nothing.
        if (poll(&p, 1, 100) > 0) {
            char buffer[64];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            // The word may arrive in pieces, so the search runs over all the text so far, not over
            // one read.
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    run.ready = text.find("ready\n") != std::string::npos;
    // The clock starts when "ready" has been read, or when waiting for it was given up.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.ended = true;
            run.status = status;
            break;
        }
        // SIGKILL can't be caught or ignored, so the blocking waitpid that follows comes back.
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    run.after_ready = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return run;
}

// The probe loads the module from a folder of its own, with the settings file beside it. Both
// streams close on return, so the copy is complete before it is loaded.
void copy_module_into(const Temp_Dir& dir, const char* settings)
{
    std::ifstream in(NQX_MODULE_PATH, std::ios::binary);
    std::ofstream out(dir.file("NQX_DozidodIZ.so"), std::ios::binary);
    out << in.rdbuf();
    dir.write("NQX_VDD.conf", settings);
}

// A reader thread that keeps reading until a read fails, as applications do.
struct Reader {
    template <class Read>
    explicit Reader(Read read)
        : thread([this, read] {
              while (read() == 0)
                  ++records;
              // Set after the last count, so whoever sees done also sees the final number of
              // records.
              done = true;
          })
    {
    }
    // The counters stand before the thread because members are initialised in the order they are
    // declared: the thread may use them as soon as it starts.
    std::atomic<long> records{0};
    std::atomic<bool> done{false};
    std::thread thread;
};

// One limit covers all readers together, not each in turn. Threads are joined only once every one
// is done, so the join can't hang; on false none has been joined.
bool wait_all_done(std::vector<std::unique_ptr<Reader>>& readers, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (auto& r : readers) {
        while (!r->done) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    for (auto& r : readers)
        r->thread.join();
    return true;
}

std::unique_ptr<Reader> gps_reader(const Module_Exports& m)
{
    // The module is captured by reference and must outlive the reader. The record is local to each
    // call, so several readers share no buffer.
    return std::make_unique<Reader>([&m] {
        GPS_Fix_Record r;
        return m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr);
    });
}

std::unique_ptr<Reader> sensor_reader(const Module_Exports& m)
{
    return std::make_unique<Reader>([&m] {
        Sensor_Record r;
        return m.Sensor_Read(SENSOR_DEVICE_HANDLE, 1, &r, sizeof r, nullptr);
    });
}

// Listing the folder opens a descriptor that is counted too; it is there in every measurement and
// drops out of a comparison.
long open_descriptors()
{
    long n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        n += entry.path().filename().string()[0] != '.';
    return n;
}

// Goes through the file word by word until the VmRSS entry, whose number is in KiB. Gives -1 when
// there is none.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value;
        if (key == "VmRSS:" && status >> value)
            return value;
    }
    return -1;
}

}  // namespace

TEST(Lifecycle, ApplicationsEndWhateverTheirReadersAreDoing)
{
    for (const char* scenario : {"exit", "close-stop-exit", "stop-dlclose"}) {
        Temp_Dir dir;
        copy_module_into(dir, PLAYER_SETTINGS);
        // A fresh process for each scenario, since exit and dlclose can't be tried several times
        // within one.
        Probe_Run run = run_probe(scenario, dir.file("NQX_DozidodIZ.so"), EXIT_LIMIT);
        ASSERT_TRUE(run.ready) << scenario << ": the probe did not get its readers waiting";
        ASSERT_TRUE(run.ended) << scenario << ": still running " << run.after_ready.count() << " ms after ready";
        // Checked before the exit code, which has a meaning only for a process that was not ended
        // by a signal.
        ASSERT_TRUE(WIFEXITED(run.status)) << scenario << ": ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << scenario << " (3: a reader did not return -1)";
    }
}

TEST(Lifecycle, StopReleasesReadersAndTheNextStartServesThemAgain)
{
    Temp_Dir dir;
    Loaded_Module m(dir.path(), PLAYER_SETTINGS);
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    m->Sensor_Open();
    std::vector<std::unique_ptr<Reader>> readers;
    readers.push_back(gps_reader(*m));
    readers.push_back(gps_reader(*m));  // waits on the device behind the first
    readers.push_back(sensor_reader(*m));
    // Time for the threads to enter their reads, so that the stop meets readers that wait and not
    // ones yet to start.
    std::this_thread::sleep_for(100ms);
    for (auto& r : readers)
        EXPECT_FALSE(r->done) << "nothing was played: the reads wait";
    EXPECT_EQ(m->Stop_Work(), 0);
    ASSERT_TRUE(wait_all_done(readers, 10s)) << "a reader still waits after the stop";

    // Stopped: a read returns at once.
    GPS_Fix_Record fix;
    Sensor_Record sensor;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(m->GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &fix, sizeof fix, nullptr), -1);
    EXPECT_EQ(m->Sensor_Read(SENSOR_DEVICE_HANDLE, 1, &sensor, sizeof sensor, nullptr), -1);
    // A generous bound: it tells a read that returns from one that blocks, and does not measure
    // speed.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    // Started again: reads wait for records and get them.
    ASSERT_EQ(m->Start_Work(), 0);
    // Their threads were joined by wait_all_done(), so the old readers can be destroyed.
    readers.clear();
    readers.push_back(gps_reader(*m));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(readers[0]->done) << "a read after the new start waits";
    ASSERT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), 0);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (readers[0]->records < 18 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    // Reaching 18 ends the wait above; a larger number would mean that a fix was handed out twice.
    EXPECT_EQ(readers[0]->records, 18) << "every fix of the log";
    EXPECT_EQ(m->Stop_Work(), 0);
    ASSERT_TRUE(wait_all_done(readers, 10s));
    EXPECT_TRUE(m.unload());
}

TEST(Lifecycle, RecordsHeldAtTheStopAreStillHandedOut)
{
    Temp_Dir dir;
    Loaded_Module m(dir.path(), PLAYER_SETTINGS);
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    ASSERT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), 0);
    // Nobody reads while the log plays (176 lines at full speed): its 18 fixes
    // wait in the ring.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m->Stop_Work(), 0);
    int taken = 0;
    GPS_Fix_Record fix;
    // After the stop a read still succeeds while records are held, and gives -1 once they are used
    // up. That failure ends the loop, so it can't block.
    while (m->GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &fix, sizeof fix, nullptr) == 0)
        ++taken;
    EXPECT_EQ(taken, 18);
    EXPECT_TRUE(m.unload());
}

TEST(Lifecycle, HungBoardDoesNotSlowFixDelivery)
{
    // Each epoch of the log reports another antenna state; the board takes
    // every request and never answers, so each exchange runs to its 500 ms.
    Temp_Dir dir;
    test_support::Fake_Board board(dir.path(), test_support::Fake_Board::Answer::never);
    std::string log;
    int epochs = 0;
    for (const std::string& line : test_support::read_lines(LEA5H)) {
        if (line.rfind("$GPRMC", 0) == 0) {
            // SHORT goes before even epochs and OK before odd ones, so each state differs from the
            // one before and gives the board something new to be told.
            log += test_support::sentence(std::string("GPTXT,01,01,02,ANTSTATUS=") +
                                          (epochs % 2 == 0 ? "SHORT" : "OK")) + "\n";
            ++epochs;
        }
        log += line + "\n";
    }
    // Fewer epochs than fixes would leave too few exchanges for the time limit to mean anything.
    ASSERT_GE(epochs, 18);
    dir.write("antenna.nmea", log);
    Loaded_Module m(dir.path(), PLAYER_SETTINGS);
    ASSERT_EQ(m->Start_Work(), 0);
    m->GPS_Open();
    std::vector<std::unique_ptr<Reader>> readers;
    readers.push_back(gps_reader(*m));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m->Start_Playing_LogFile(dir.file("antenna.nmea").c_str(), 0, 0), 0);
    auto end = start + 30s;
    while (readers[0]->records < 18 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(readers[0]->records, 18);
    // Waiting on the board in line would take 18 x 500 ms; the bound leaves a
    // loaded machine most of that.
    EXPECT_LT(took, 8s) << "fix delivery waited on the board";
    // One code is enough: at 500 ms for each exchange, the board can't have been through them all
    // when the fixes arrive early.
    EXPECT_GE(board.codes().size(), 1u) << "the board was told";
    EXPECT_EQ(m->Stop_Work(), 0);
    ASSERT_TRUE(wait_all_done(readers, 10s));
    EXPECT_TRUE(m.unload());
}

TEST(Lifecycle, StartReadStopCyclesWithFourReaders)
{
    Temp_Dir dir;
    dir.write("drf.nmea", "$GPDRF,100,1,2,3,4*5E\n$GPDRF,200,12.345,300,-5,260*59\n");
    Loaded_Module m(dir.path(), PLAYER_SETTINGS);
    // The devices are opened once, before the first start, and stay open through all the cycles;
    // only the work starts and stops.
    m->GPS_Open();
    m->Sensor_Open();
    long sensor_records = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_EQ(m->Start_Work(), 0);
        std::vector<std::unique_ptr<Reader>> readers;
        readers.push_back(gps_reader(*m));
        readers.push_back(gps_reader(*m));
        readers.push_back(sensor_reader(*m));
        readers.push_back(sensor_reader(*m));
        // Odd cycles play nothing, so the stop meets readers with no data as well as readers in
        // the middle of a log.
        if (cycle % 2 == 0)
            m->Start_Playing_LogFile(dir.file("drf.nmea").c_str(), 0, 0);
        // There is no pause before the stop, so it may come before, during or after a reader's
        // first read. Over 1000 cycles many such orders occur.
        EXPECT_EQ(m->Stop_Work(), 0);
        ASSERT_TRUE(wait_all_done(readers, 10s)) << "cycle " << cycle;
        sensor_records += readers[2]->records + readers[3]->records;
    }
    // Only the sum is checked, as in a single cycle the stop may come before any record has been
    // read.
    EXPECT_GT(sensor_records, 0) << "records flowed in some cycles";
    EXPECT_TRUE(m.unload());
}

TEST(Lifecycle, LoadUnloadCyclesLeaveNothingBehind)
{
    Temp_Dir dir;
    long descriptors = 0, resident = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Taken before this cycle loads the module, so both measurements see the process with no
        // module of this test loaded. Cycles 20 to 199 lie between them.
        if (cycle == 20) {  // after the C runtime and the sanitizers have settled
            descriptors = open_descriptors();
            resident = resident_kib();
        }
        Loaded_Module m(dir.path(), PLAYER_SETTINGS);
        ASSERT_EQ(m->Start_Work(), 0);
        m->GPS_Open();
        m->Sensor_Open();
        std::vector<std::unique_ptr<Reader>> readers;
        readers.push_back(gps_reader(*m));
        readers.push_back(sensor_reader(*m));
        ASSERT_EQ(m->Start_Playing_LogFile(LEA5H.c_str(), 0, 0), 0);
        // Stops right after the playing began, so the module is also unloaded with a log that may
        // not have been played to its end.
        EXPECT_EQ(m->Stop_Work(), 0);
        ASSERT_TRUE(wait_all_done(readers, 10s)) << "cycle " << cycle;
        ASSERT_TRUE(m.unload()) << "cycle " << cycle;
    }
    // An exact match: a single descriptor lost in each cycle would add 180.
    EXPECT_EQ(open_descriptors(), descriptors);
    long grown = resident_kib() - resident;
    // Puts the figure in the test report even when the test passes, or when the limit below is not
    // compiled in.
    RecordProperty("resident_growth_kib", std::to_string(grown));
#ifndef NQX_SANITIZED
    // Under the sanitizers freed memory waits in quarantine; their leak check
    // at exit stands in for this figure there.
    EXPECT_LT(grown, 4096) << "KiB more resident after 180 cycles";
#endif
}
