// nqx-vdd run as a user runs it.
#include "host_child.h"
#include "module_fixture.h"
#include "test_pty.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Names that start with a dot are not counted, which leaves out "." and ".." but also hidden
// files. The path must name a folder that can be opened.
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

// Keeps the order of the reports, so front() and back() are the first and last of their class.
// value() throws on anything but an object; objects_of() has already dropped those.
std::vector<nlohmann::json> of_class(const std::vector<nlohmann::json>& objects, const std::string& name)
{
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& j : objects)
        if (j.value("class", "") == name)
            found.push_back(j);
    return found;
}

TEST(HostProgram, ReplayOfTheBundledSampleAsJson)
{
    test_support::Temp_Dir tmp;
    // TMPDIR points the run at a folder of this test alone, so whatever is found there at the end
    // was left by this run. An interval of 0 plays the lines without a pause between them.
    Outcome r = Child({"replay", "--unit", "--json", "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<nlohmann::json> objects = objects_of(r.out);
    std::vector<nlohmann::json> fixes = of_class(objects, "TPV");
    ASSERT_EQ(fixes.size(), 18u);
    // The unit's profile keeps UTC+8 in its records; gpsd's reports are UTC.
    const nlohmann::json& first = fixes.front();
    // 08:37:23 UTC stands as 16:37:23 in a record kept in UTC+8.
    EXPECT_EQ(first["time"], "2010-08-21T08:37:23.000Z");
    EXPECT_EQ(first["mode"], 3);
    // NMEA writes degrees and minutes together: 5155.55442 is 51 degrees and 55.55442 minutes, so
    // 51.925907 degrees. The tolerance of 2e-7 degrees is about 2 cm of latitude.
    EXPECT_NEAR(first["lat"].get<double>(), 51 + 55.55442 / 60, 2e-7);
    EXPECT_NEAR(first["lon"].get<double>(), 4 + 34.65873 / 60, 2e-7);
    EXPECT_EQ(first["altMSL"], -4.0);
    // 0.3 km/h divided by 3.6 is 0.083 m/s, the unit gpsd reports speed in.
    EXPECT_NEAR(first["speed"].get<double>(), 0.3 / 3.6, 1e-3);
    EXPECT_FALSE(first.contains("track")) << "the receiver sent no course";
    EXPECT_EQ(fixes.back()["time"], "2010-08-21T08:55:19.000Z");
    std::vector<nlohmann::json> skies = of_class(objects, "SKY");
    ASSERT_FALSE(skies.empty());
    EXPECT_EQ(skies.front()["satellites"].size(), skies.front()["nSat"].get<size_t>());
    EXPECT_EQ(of_class(objects, "ANTENNA").size(), 1u);
    EXPECT_EQ(of_class(objects, "ANTENNA").front()["status"], "OK");
    EXPECT_TRUE(folder_is_empty(tmp.path())) << "the private folder was left behind";
}

// A run killed outright leaves its private folder (a copy of the module): the
// next run removes those of processes that are gone, and nothing else.
TEST(HostProgram, FoldersOfKilledRunsAreRemovedByTheNext)
{
    test_support::Temp_Dir tmp;
    // Makes a folder as a run would leave it, with a module and its settings, or one with a
    // foreign file when ours is false. Returns its full path for the checks after the run.
    auto plant = [&](const std::string& name, bool ours) {
        std::string folder = tmp.path() + "/" + name;
        mkdir(folder.c_str(), 0700);
        if (ours) {
            tmp.write(name + "/NQX_DozidodIZ.so", "module");
            tmp.write(name + "/NQX_VDD.conf", "USE_LOGFILE_PLAYING=1\n");
        } else {
            tmp.write(name + "/notes.txt", "someone else's");
        }
        return folder;
    };
    // Linux process ids end at 4194304, so 999999999 can't belong to a running process.
    std::string killed = plant("nqx-vdd-999999999-abc123", true);   // no such process
    // The id of this test process, which is sure to be alive while the child looks through the
    // folder.
    std::string living = plant("nqx-vdd-" + std::to_string(getpid()) + "-def456", true);
    std::string other = plant("nqx-vdd-999999998-ghi789", false);  // holds a file not ours
    // Holds the same files as the killed run's folder, but its name gives no process id to look
    // up, so it has to stay.
    std::string unnamed = plant("nqx-vdd-notapid", true);
    Outcome r = Child({"replay", "--unit", "--json", "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    EXPECT_NE(stat(killed.c_str(), &st), 0) << "the killed run's folder is gone";
    EXPECT_EQ(stat(living.c_str(), &st), 0) << "a running process's folder stays";
    EXPECT_EQ(stat((other + "/notes.txt").c_str(), &st), 0) << "a file it did not put there stays";
    EXPECT_EQ(stat(unnamed.c_str(), &st), 0);
}

TEST(HostProgram, ReplayReadsStandardNmeaInUtcByDefault)
{
    // The log holds two epochs: RMC and GGA share 23:59:59, then an RMC without a fix follows one
    // second later on the next day. No later sentence closes the second epoch; only the end of the
    // file does.
    test_support::Temp_Dir tmp;
    // A GN receiver south and west of the unit's corner of the globe.
    tmp.write("gn.nmea", test_support::sentence("GNRMC,235959.00,A,3342.1234,S,07033.5678,W,0.5,086.2,311224,,,A") +
                             "\r\n" +
                             test_support::sentence("GNGGA,235959.00,3342.1234,S,07033.5678,W,1,9,0.9,512.3,M,0,M,,") +
                             "\r\n" + test_support::sentence("GNRMC,000000.00,V,,,,,,,010125,,,N") + "\r\n");
    Outcome r = Child({"replay", tmp.file("gn.nmea"), "--json", "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<nlohmann::json> fixes = of_class(objects_of(r.out), "TPV");
    ASSERT_EQ(fixes.size(), 2u) << r.out << "the last epoch is whole at the end of the file";
    // The time 000000.00 and the date 010125, read as day, month and year, cross both midnight and
    // the year's end.
    EXPECT_EQ(fixes[1]["time"], "2025-01-01T00:00:00.000Z");
    // Mode 1 is gpsd's value for no fix; the V in the RMC marks it as not valid.
    EXPECT_EQ(fixes[1]["mode"], 1);
    const nlohmann::json& fix = fixes[0];
    EXPECT_EQ(fix["time"], "2024-12-31T23:59:59.000Z");
    EXPECT_EQ(fix["device"], tmp.file("gn.nmea"));
    EXPECT_EQ(fix["mode"], 3);
    // South and west become negative: 3342.1234,S is -(33 + 0.702057), so -33.702057 degrees. The
    // longitude has three digits of degrees, so 07033.5678,W is -70.559463.
    EXPECT_NEAR(fix["lat"].get<double>(), -(33 + 42.1234 / 60), 2e-7);
    EXPECT_NEAR(fix["lon"].get<double>(), -(70 + 33.5678 / 60), 2e-7);
    EXPECT_EQ(fix["altMSL"], 512.3);
    // RMC gives knots: 0.5 x 1852 m / 3600 s is 0.257 m/s.
    EXPECT_NEAR(fix["speed"].get<double>(), 0.5 * 1852 / 3600, 0.03);
    EXPECT_NEAR(fix["track"].get<double>(), 86.2, 0.01);
}

TEST(HostProgram, CyclesWithoutATimeAreToldAsSuch)
{
    // A receiver before its first fix writes its cycles with no time, then fixes.
    test_support::Temp_Dir tmp;
    std::string log;
    // Each round adds a GGA and an RMC with empty times, so two cycles make four sentences. They
    // must come out as two reports, neither merged into one nor split into four.
    for (int cycle = 0; cycle < 2; ++cycle)
        log += test_support::sentence("GPGGA,,,,,,0,,,,M,,M,,") + "\r\n" + test_support::sentence("GPRMC,,V,,,,,,,,,,N") +
               "\r\n";
    log += test_support::sentence("GPRMC,105153.00,A,5050.4122,N,00420.8266,E,0.1,303.6,120319,,,A") + "\r\n";
    tmp.write("cold.nmea", log);
    Outcome text = Child({"replay", tmp.file("cold.nmea"), "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::vector<std::string> fixes;
    std::istringstream lines(text.out);
    // rfind with position 0 can match only at the start, so this keeps the lines that begin with
    // "fix" and two spaces.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("fix  ", 0) == 0)
            fixes.push_back(line);
    ASSERT_EQ(fixes.size(), 3u) << text.out;
    EXPECT_EQ(fixes[0].rfind("fix  no time ", 0), 0u) << fixes[0];
    EXPECT_EQ(fixes[1].rfind("fix  no time ", 0), 0u) << fixes[1];
    // 105153.00 with the date 120319 is 12 March 2019, 10:51:53.
    EXPECT_NE(fixes[2].find("2019-03-12T10:51:53.000Z"), std::string::npos) << fixes[2];
    Outcome json = Child({"replay", tmp.file("cold.nmea"), "--json", "--interval", "0"}, {"TMPDIR=" + tmp.path()}).wait();
    std::vector<nlohmann::json> tpvs = of_class(objects_of(json.out), "TPV");
    ASSERT_EQ(tpvs.size(), 3u) << json.out;
    EXPECT_EQ(tpvs[0]["mode"], 1);
    EXPECT_FALSE(tpvs[0].contains("time")) << "as gpsd tells a cycle without a time";
    // The only sentence with a position is an RMC, which carries no altitude, so the fix is
    // two-dimensional.
    EXPECT_EQ(tpvs[2]["mode"], 2);
}

TEST(HostProgram, ClearErrorsAndNothingLeftBehind)
{
    test_support::Temp_Dir tmp, inputs;
    // Gives the capture case a port that does open, so that the refusal there comes from the
    // output path alone.
    test_support::Pty pty;
    inputs.write("empty.nmea", "");
    // Only the second line has the form of a sentence, and its characters between $ and * combine
    // to 55, not 00. Hence the message counts three lines and one refused.
    inputs.write("garbage.nmea", "no sentence here\n$GPGGA,1,2*00\n\x01\x02\x03\n");
    inputs.write("regular", "not a port\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        // 1 when an input, a port or an output can't be used, 2 when the command line itself is
        // wrong.
        int code;
    } cases[] = {
        {{"replay", "/nonexistent/log.nmea"}, "nqx-vdd: cannot read /nonexistent/log.nmea: No such file or directory\n", 1},
        {{"replay", tmp.path()}, "nqx-vdd: cannot replay " + tmp.path() + ": it is a folder\n", 1},
        {{"replay", "/dev/null"}, "nqx-vdd: cannot replay /dev/null: it is not a regular file\n", 1},
        {{"replay", inputs.file("empty.nmea")}, "nqx-vdd: cannot replay " + inputs.file("empty.nmea") + ": it is empty\n", 1},
        {{"replay", inputs.file("garbage.nmea"), "--interval", "0"},
         "nqx-vdd: no NMEA sentence in " + inputs.file("garbage.nmea") + " (3 lines, 1 of them refused)\n", 1},
        // A binary is refused from its start, before any of it is played or served.
        {{"replay", NQX_HOST_PROGRAM}, "nqx-vdd: no NMEA sentence in " NQX_HOST_PROGRAM " (none in its first 65536 bytes)\n", 1},
        {{"serve", "replay", NQX_HOST_PROGRAM, "--listen", "127.0.0.1:0"},
         "nqx-vdd: no NMEA sentence in " NQX_HOST_PROGRAM " (none in its first 65536 bytes)\n", 1},
        {{"live", "--port", "/nonexistent/tty"}, "nqx-vdd: cannot open the port /nonexistent/tty: No such file or directory\n", 1},
        {{"live", "--port", "/dev/null"}, "nqx-vdd: cannot read /dev/null: it is not a serial device\n", 1},
        {{"live", "--port", inputs.file("regular")}, "nqx-vdd: cannot read " + inputs.file("regular") + ": it is not a serial device\n", 1},
        {{"capture", "--out", "/nonexistent/dir/cap", "--port", pty.slave_path()},
         "nqx-vdd: cannot write the capture to /nonexistent/dir/cap: No such file or directory\n", 1},
        {{"replay", "--interval", "fast"}, "nqx-vdd: --interval takes milliseconds between two lines, 0 to 3600000 (nqx-vdd replay --help tells more)\n", 2},
        {{"live", "--seconds", "0"}, "nqx-vdd: --seconds takes a number of seconds above 0 (nqx-vdd live --help tells more)\n", 2},
        {{"serve", "--listen", "localhost"},
         "nqx-vdd: --listen takes ADDRESS:PORT with a port from 0 to 65535, not 'localhost' (nqx-vdd serve --help tells more)\n", 2},
        {{"serve", "--listen", "127.0.0.1:65536"},
         "nqx-vdd: --listen takes ADDRESS:PORT with a port from 0 to 65535, not '127.0.0.1:65536' (nqx-vdd serve --help tells more)\n", 2},
    };
    for (const Case& c : cases) {
        // All cases share one TMPDIR, so a single check after the loop shows whether any of them
        // left a folder there.
        Outcome r = Child(c.args, {"TMPDIR=" + tmp.path()}).wait();
        EXPECT_EQ(r.exit_code, c.code) << c.message;
        EXPECT_EQ(r.err, c.message);
        // Nothing may reach stdout before the refusal, since a reader of the output would take it
        // for data.
        EXPECT_EQ(r.out, "");
    }
    // No log is named and the module's path comes from the environment, so the message must name
    // that path rather than a log.
    Outcome r = Child({"replay"}, {"TMPDIR=" + tmp.path(), "NQX_VDD_MODULE=/nonexistent/NQX_DozidodIZ.so"}).wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "nqx-vdd: cannot read the driver module /nonexistent/NQX_DozidodIZ.so: No such file or directory\n");
    EXPECT_TRUE(folder_is_empty(tmp.path()));
}

TEST(HostProgram, OptionsOnlyWhereTheyMeanSomething)
{
    // Each command takes its own options; the error names the one refused and
    // the help that tells more.
    struct Case {
        std::vector<std::string> args;
        // Kept without the newline at its end, which the comparison adds.
        std::string message;
    } cases[] = {
        {{"replay", "--seconds", "5"}, "nqx-vdd: The following argument was not expected: --seconds (nqx-vdd replay --help tells more)"},
        {{"board", "--port", "/dev/ttyS0"}, "nqx-vdd: The following arguments were not expected: /dev/ttyS0 --port (nqx-vdd board --help tells more)"},
        {{"capture", "--out", "x", "--interval", "5"}, "nqx-vdd: The following arguments were not expected: 5 --interval (nqx-vdd capture --help tells more)"},
        {{"live", "--loop"}, "nqx-vdd: The following argument was not expected: --loop (nqx-vdd live --help tells more)"},
        {{"serve", "live", "--interval", "5"}, "nqx-vdd: The following arguments were not expected: 5 --interval (nqx-vdd serve live --help tells more)"},
        {{"serve", "--json"}, "nqx-vdd: The following argument was not expected: --json (nqx-vdd serve --help tells more)"},
        {{"replay", "--speed", "2"}, "nqx-vdd: The following argument was not expected: --speed (nqx-vdd replay --help tells more)"},
        {{"replay", "--json", "--watch"}, "nqx-vdd: --json excludes --watch (nqx-vdd replay --help tells more)"},
        {{"capture"}, "nqx-vdd: --out is required (nqx-vdd capture --help tells more)"},
        {{"report", "live"}, "nqx-vdd: --seconds is required (nqx-vdd report live --help tells more)"},
        {{"fly"}, "nqx-vdd: unknown command 'fly' (nqx-vdd --help lists them)"},
        {{}, "nqx-vdd: A subcommand is required (nqx-vdd --help tells more)"},
    };
    for (const Case& c : cases) {
        Outcome r = Child(c.args, {}).wait();
        // Each case is a mistake in the command line, so the code is 2 throughout and needs no
        // field of its own.
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    Outcome version = Child({"--version"}, {}).wait();
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "nqx-vdd " NQX_VDD_VERSION "\n");
    Outcome help = Child({"--help"}, {}).wait();
    EXPECT_EQ(help.exit_code, 0);
    // The two spaces before and the one after match the command as an entry of the list, not a
    // longer word that merely begins with it.
    for (const char* command : {"replay", "live", "capture", "serve", "report", "board"})
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command << " listed\n" << help.out;
    // Each command's help is its own.
    Outcome replay_help = Child({"replay", "--help"}, {}).wait();
    EXPECT_EQ(replay_help.exit_code, 0);
    EXPECT_NE(replay_help.out.find("--interval MS"), std::string::npos) << replay_help.out;
    EXPECT_EQ(replay_help.out.find("--listen"), std::string::npos) << replay_help.out;
    Outcome serve_help = Child({"serve", "--help"}, {}).wait();
    EXPECT_NE(serve_help.out.find("--listen ADDRESS:PORT"), std::string::npos) << serve_help.out;
    EXPECT_EQ(serve_help.out.find("--interval"), std::string::npos) << serve_help.out;
}

TEST(HostProgram, UnusableSourcesSayWhatHappened)
{
    test_support::Temp_Dir tmp;
    // A port where nothing arrives.
    test_support::Pty pty;
    const std::string out = tmp.file("capture.nmea");
    // The limit may be a fraction of a second, and the message repeats it as it was given.
    Outcome r = Child({"capture", "--port", pty.slave_path(), "--out", out, "--seconds", "0.3"}, {}).wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "nqx-vdd: nothing received from " + pty.slave_path() + " in 0.3 s: no capture written\n");
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "no empty capture is left";

    // The same silent port again. Here the message ends after the time, as no capture was asked
    // for.
    r = Child({"live", "--port", pty.slave_path(), "--seconds", "0.3", "--json"}, {}).wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "nqx-vdd: nothing received from " + pty.slave_path() + " in 0.3 s\n");

}

// A replay is a conversion: however fast the file is read, every fix reaches
// the output, the same number every run, in both profiles.
TEST(HostProgram, ReplayAtFullSpeedPrintsEveryFixEveryTime)
{
    const std::string log = std::string(NQX_TEST_DATA_DIR) + "/real/signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea";
    // One epoch for each time GGA or RMC names: the fixes a reader must get.
    const size_t epochs = test_support::epoch_count(log);
    // Guards the test itself: with a short or unread log, equal counts would prove little.
    ASSERT_GT(epochs, 1000u);
    for (bool unit : {false, true}) {
        std::vector<size_t> printed;
        // Three runs, because a record lost to timing may be lost in one run and not in the next.
        for (int run = 0; run < 3; ++run) {
            std::vector<std::string> args{"replay", log, "--json", "--interval", "0"};
            if (unit)
                args.push_back("--unit");
            Outcome r = Child(args, {}).wait();
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "") << "nothing is overwritten";
            printed.push_back(of_class(objects_of(r.out), "TPV").size());
        }
        // The unit's profile publishes only epochs whose three sentences it
        // takes; the standard profile every epoch.
        if (!unit) {
            // The count comes from the log itself, not from an earlier run, so a loss that is the
            // same in every run shows too.
            EXPECT_EQ(printed[0], epochs);
        }
        // Compares all runs at once with three copies of the first count; a failure then prints
        // the whole list. For the unit's profile this is the only check on the number.
        EXPECT_EQ(printed, std::vector<size_t>(3, printed[0])) << (unit ? "unit" : "standard");
    }
}

TEST(HostProgram, ProgressLineOnATerminalNeverRunsIntoARecord)
{
    // stdout and stderr on one terminal, as a user sees them.
    test_support::Pty pty;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int terminal = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Child would put stdout and stderr on separate pipes, where their order against each other is
    // lost. Here one terminal takes all three streams, so the screen text has them as they were
    // written.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        execl(NQX_HOST_PROGRAM, NQX_HOST_PROGRAM, "replay", "--interval", "2", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(terminal);
    std::string screen;
    int status = 0;
    // The terminal is read while the program runs, as its buffer is limited and a full one would
    // block the writer. waitpid gives 0 as long as the program has not ended; 600 rounds are the
    // limit.
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        screen += pty.read(50);
    // Takes what was written between the last read and the exit.
    screen += pty.read(200);
    ASSERT_TRUE(WIFEXITED(status)) << "still running";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(screen.find("played 100% of 176 lines"), std::string::npos) << "the progress line is shown on a terminal";
    size_t records = 0;
    for (size_t at = screen.find("fix  "); at != std::string::npos; at = screen.find("fix  ", at + 1)) {
        ++records;
        // A record may begin the screen, follow a newline, or follow ESC [K, which clears the rest
        // of the line and so removes the progress text. After anything else it would stand behind
        // that text.
        bool line_start = at == 0 || screen[at - 1] == '\n' || screen.compare(at - 3, 3, "\x1b[K") == 0;
        EXPECT_TRUE(line_start) << "a record printed behind: " << screen.substr(at > 40 ? at - 40 : 0, 80);
    }
    // Without --unit the bundled sample gives 20 fixes; the run with --unit gives 18.
    EXPECT_EQ(records, 20u);
}

TEST(HostProgram, BoardSimulatorReceivesAResetFromControlCode11)
{
    test_support::Temp_Dir dir, module_dir;
    // A folder the simulator makes, and removes again at the end.
    const std::string folder = dir.file("run");
    // Runs beside the test until terminate(); should an assertion leave the test early, the
    // destructor kills it.
    Child board({"board"}, {"NQX_DEVICE_DIR=" + folder});
    struct stat st;
    // Up to 200 x 10 ms, so about 2 s, for the simulator to put NIF1 in place. The module is
    // loaded only after that, so its requests find a board.
    for (int i = 0; i < 200 && stat((folder + "/NIF1").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The module is loaded into this process, so it needs the variable here as well; the one given
    // to Child reaches only the simulator.
    setenv("NQX_DEVICE_DIR", folder.c_str(), 1);
    {
        // The block ends the module's life before the simulator is stopped.
        Loaded_Module m(module_dir.path(), nullptr);
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_RESET_MODULE, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(m->GPS_Ioctl(0, GPS_IOCTL_BOARD_16, nullptr, 0, nullptr, 0), 0);
    }
    // Leaves the simulator time to print both codes before the signal arrives.
    std::this_thread::sleep_for(100ms);
    board.terminate();
    Outcome r = board.wait();
    // A process ended by the signal itself would give -1, so 0 shows that the simulator caught it
    // and left in order.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("board code 0x80002100: GPS module reset\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("board code 0x80002102: GPS control 16\n"), std::string::npos) << r.out;
    EXPECT_NE(stat(folder.c_str(), &st), 0) << "the folder and its socket are removed at exit";
    // The variable belongs to the whole test process and would otherwise reach the tests after
    // this one.
    unsetenv("NQX_DEVICE_DIR");
}

TEST(HostProgram, CaptureWritesTheLinesSentOnThePort)
{
    test_support::Temp_Dir tmp;
    test_support::Pty pty;
    const std::string out = tmp.file("capture.nmea");
    Child capture({"capture", "--port", pty.slave_path(), "--out", out, "--seconds", "1.5"}, {"TMPDIR=" + tmp.path()});
    // The capture must have the port open before anything is sent. Writing after 0.5 s of its 1.5
    // s leaves about a second to receive.
    std::this_thread::sleep_for(500ms);
    const std::string lines = "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70\r\n"
                              "$GPTXT,01,01,02,ANTSTATUS=OK*3B\r\n";
    pty.write(lines);
    Outcome r = capture.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The comparison is byte for byte, so the carriage returns must be kept too.
    EXPECT_EQ(test_support::read_file(out), lines);
}
