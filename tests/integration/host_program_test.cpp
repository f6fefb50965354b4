// nqx-vdd run as a user runs it.
#include "module_fixture.h"
#include "test_pty.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the host program with the environment additions; stops it with SIGTERM
// after stop_after (when given) and kills it after 30 s.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment)
    {
        if (pipe(out_) != 0 || pipe(err_) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out_[1], 1);
            dup2(err_[1], 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (const std::string& e : environment)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(NQX_HOST_PROGRAM)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(NQX_HOST_PROGRAM, argv.data());
            _exit(127);
        }
        close(out_[1]);
        close(err_[1]);
    }
    void terminate() { kill(pid_, SIGTERM); }
    Outcome wait()
    {
        Outcome r;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        bool out_open = true, err_open = true;
        while (out_open || err_open) {
            pollfd fds[2] = {{out_[0], POLLIN, 0}, {err_[0], POLLIN, 0}};
            poll(fds, 2, 100);
            char buffer[4096];
            if (fds[0].revents) {
                ssize_t n = read(out_[0], buffer, sizeof buffer);
                if (n > 0) r.out.append(buffer, static_cast<size_t>(n)); else out_open = false;
            }
            if (fds[1].revents) {
                ssize_t n = read(err_[0], buffer, sizeof buffer);
                if (n > 0) r.err.append(buffer, static_cast<size_t>(n)); else err_open = false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                deadline += 30s;
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        close(out_[0]);
        close(err_[0]);
        return r;
    }

private:
    pid_t pid_ = -1;
    int out_[2];
    int err_[2];
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool folder_is_empty(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    int entries = 0;
    while (dirent* e = readdir(dir))
        entries += e->d_name[0] != '.';
    closedir(dir);
    return entries == 0;
}

}  // namespace

TEST(HostProgram, ReplayOfTheBundledSampleAsJson)
{
    test_support::Temp_Dir tmp;
    Outcome r = Child({"replay", "--unit", "--json", "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> fixes;
    bool satellites = false, antenna = false;
    for (const std::string& line : lines_of(r.out)) {
        ASSERT_EQ(line.front(), '{') << line;
        ASSERT_EQ(line.back(), '}') << line;
        if (line.find("\"type\":\"fix\"") != std::string::npos)
            fixes.push_back(line);
        satellites |= line.find("\"type\":\"satellites\"") != std::string::npos;
        antenna |= line == "{\"type\":\"antenna\",\"value\":\"OK\"}";
    }
    ASSERT_EQ(fixes.size(), 18u);
    EXPECT_NE(fixes.front().find("\"time\":\"2010-08-21T16:37:23+08:00\",\"latitude_deg\":51.9259070,"
                                 "\"longitude_deg\":4.5776455,\"speed_kmh\":0.3"),
              std::string::npos)
        << fixes.front();
    EXPECT_NE(fixes.front().find("\"altitude_m\":-4,\"fix_quality\":1,\"satellites_used\":6,\"fix_mode\":\"A\","
                                 "\"fix_type\":\"3\",\"pdop\":3,\"hdop\":2,\"vdop\":2,\"antenna\":\"OK\""),
              std::string::npos)
        << fixes.front();
    EXPECT_NE(fixes.back().find("\"time\":\"2010-08-21T16:55:19+08:00\""), std::string::npos) << fixes.back();
    EXPECT_TRUE(satellites);
    EXPECT_TRUE(antenna);
    EXPECT_TRUE(folder_is_empty(tmp.path())) << "the private folder was left behind";
}

TEST(HostProgram, ReplayReadsStandardNmeaInUtcByDefault)
{
    test_support::Temp_Dir tmp;
    // A GN receiver south and west of the unit's corner of the globe.
    tmp.write("gn.nmea", test_support::sentence("GNRMC,235959.00,A,3342.1234,S,07033.5678,W,0.5,086.2,311224,,,A") +
                             "\r\n" +
                             test_support::sentence("GNGGA,235959.00,3342.1234,S,07033.5678,W,1,9,0.9,512.3,M,0,M,,") +
                             "\r\n" + test_support::sentence("GNRMC,000000.00,V,,,,,,,010125,,,N") + "\r\n");
    Outcome r = Child({"replay", tmp.file("gn.nmea"), "--json", "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> fixes;
    for (const std::string& line : lines_of(r.out))
        if (line.find("\"type\":\"fix\"") != std::string::npos)
            fixes.push_back(line);
    ASSERT_EQ(fixes.size(), 1u) << r.out;
    EXPECT_NE(fixes[0].find("\"time\":\"2024-12-31T23:59:59Z\",\"latitude_deg\":-33.7020566,"
                            "\"longitude_deg\":-70.5594633"),
              std::string::npos)
        << fixes[0];
    EXPECT_NE(fixes[0].find("\"course_deg\":86.20"), std::string::npos) << fixes[0];
    EXPECT_NE(fixes[0].find("\"altitude_m\":512,\"fix_quality\":1,\"satellites_used\":9"), std::string::npos)
        << fixes[0];
}

TEST(HostProgram, ClearErrorsAndNothingLeftBehind)
{
    test_support::Temp_Dir tmp;
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int code;
    } cases[] = {
        {{"replay", "/nonexistent/log.nmea"}, "nqx-vdd: cannot read /nonexistent/log.nmea: No such file or directory\n", 1},
        {{"replay", tmp.path()}, "nqx-vdd: cannot replay " + tmp.path() + ": it is a folder\n", 1},
        {{"live", "--port", "/nonexistent/tty"}, "nqx-vdd: cannot open the port /nonexistent/tty: No such file or directory\n", 1},
        {{"capture", "--out", "/nonexistent/dir/cap", "--port", "/dev/null"},
         "nqx-vdd: cannot write the capture to /nonexistent/dir/cap: No such file or directory\n", 1},
        {{"replay", "--interval", "fast"}, "nqx-vdd: --interval takes milliseconds, 0 to 3600000\n", 2},
    };
    for (const Case& c : cases) {
        Outcome r = Child(c.args, {"TMPDIR=" + tmp.path()}).wait();
        EXPECT_EQ(r.exit_code, c.code) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    Outcome r = Child({"replay"}, {"TMPDIR=" + tmp.path(), "NQX_VDD_MODULE=/nonexistent/NQX_DozidodIZ.so"}).wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "nqx-vdd: cannot read the driver module /nonexistent/NQX_DozidodIZ.so: No such file or directory\n");
    EXPECT_TRUE(folder_is_empty(tmp.path()));
}

TEST(HostProgram, BoardSimulatorReceivesAResetFromControlCode11)
{
    test_support::Temp_Dir dir, module_dir;
    Child board({"board"}, {"NQX_DEVICE_DIR=" + dir.path()});
    struct stat st;
    for (int i = 0; i < 200 && stat(dir.file("NIF1").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    setenv("NQX_DEVICE_DIR", dir.path().c_str(), 1);
    {
        Loaded_Module m(module_dir.path(), nullptr);
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_RESET_MODULE, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_BOARD_16, nullptr, 0, nullptr, 0), 0);
    }
    std::this_thread::sleep_for(100ms);
    board.terminate();
    Outcome r = board.wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("board code 0x80002100: GPS module reset\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("board code 0x80002102: GPS control 16\n"), std::string::npos) << r.out;
    EXPECT_NE(stat(dir.file("NIF1").c_str(), &st), 0) << "the socket is removed at exit";
}

TEST(HostProgram, CaptureWritesTheLinesSentOnThePort)
{
    test_support::Temp_Dir tmp;
    test_support::Pty pty;
    const std::string out = tmp.file("capture.nmea");
    Child capture({"capture", "--port", pty.slave_path(), "--out", out, "--seconds", "1.5"}, {"TMPDIR=" + tmp.path()});
    std::this_thread::sleep_for(500ms);
    const std::string lines = "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70\r\n"
                              "$GPTXT,01,01,02,ANTSTATUS=OK*3B\r\n";
    pty.write(lines);
    Outcome r = capture.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test_support::read_file(out), lines);
}
