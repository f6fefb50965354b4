// nqx-vdd: loads the driver module as a navigation application does and shows
// what it delivers, or serves it to gpsd clients.
#include "board_simulator.h"
#include "gpsd_server.h"
#include "host_module.h"
#include "printer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int)
{
    stop_requested.store(true);
}

const char USAGE[] =
    "usage: nqx-vdd replay [FILE] [--interval MS] [--loop] [--unit] [--json | --watch]\n"
    "       nqx-vdd live [--port DEVICE] [--baud N|auto] [--seconds N] [--unit] [--json | --watch]\n"
    "       nqx-vdd capture --out FILE [--port DEVICE] [--baud N|auto] [--seconds N]\n"
    "       nqx-vdd serve [--listen ADDRESS:PORT] [replay [FILE] [--interval MS] [--loop] [--now] |\n"
    "                     live [--port DEVICE] [--baud N|auto]]\n"
    "       nqx-vdd board [--seconds N] [--json]\n"
    "       nqx-vdd --version\n"
    "\n"
    "replay   plays a recorded NMEA log through the driver (default: the bundled sample)\n"
    "live     reads a GPS receiver on a serial port (default: $NQX_SMI_COM1 or /dev/ttyS0)\n"
    "capture  writes what the receiver sends to FILE (for --seconds, default 10)\n"
    "serve    serves the driver's fixes and satellites to gpsd clients (gpspipe, cgps,\n"
    "         Python's gps module) on ADDRESS:PORT, default 127.0.0.1:2947; the source\n"
    "         is a replay (default: the bundled sample, 100 ms a line, looping) or live;\n"
    "         started by systemd's socket activation, it serves on the sockets handed over\n"
    "         a replay waits for the first client that watches (--now: it plays at once)\n"
    "board    runs a simulated navigation board driver on $NQX_DEVICE_DIR/NIF1\n"
    "         (default folder /run/nqx)\n"
    "\n"
    "--interval  milliseconds between two lines of the log (default 20); 0 plays as fast\n"
    "            as the driver parses, and fixes the reader could not take in time are\n"
    "            counted as overwritten\n"
    "--seconds   how long to run (above 0); live runs until q or Ctrl-C without it\n"
    "--baud      the serial speed (default 9600; 19200 with --unit); auto finds it\n"
    "--json      gpsd-style JSON objects, one a line: TPV, SKY, and the driver's own\n"
    "            ANTENNA, FIRMWARE and SENSOR\n"
    "--watch     one screen, redrawn as records arrive\n"
    "--unit      reads sentences as the unit's own receiver does, in UTC+8; without it\n"
    "            they are read as NMEA 0183 defines them (any talker, every constellation)\n"
    "            and times are UTC\n"
    "Keys in a terminal: space pauses and continues a replay, q quits.\n";

struct Options {
    std::string command;
    std::string source;  // serve: replay or live
    std::string file;
    std::string port;
    std::string out;
    std::string listen = "127.0.0.1:2947";
    int interval = -1;  // not given: 20, or 100 when serving
    bool loop = false;
    bool json = false;
    bool watch = false;
    bool unit = false;
    bool now = false;
    int baud = -1;       // not given: 9600, the unit's 19200 with --unit; 0: found on the line
    double seconds = 0;  // 0: not given
};

[[noreturn]] void fail(const std::string& message, int code = 1)
{
    std::fprintf(stderr, "nqx-vdd: %s\n", message.c_str());
    std::exit(code);
}

constexpr int32_t SERIAL_SPEEDS[] = NQX_VDD_SERIAL_SPEEDS;

bool is_known_speed(int baud)
{
    for (int known : SERIAL_SPEEDS)
        if (baud == known)
            return true;
    return false;
}

// "4800 9600 …", from the slowest.
std::string speeds_text()
{
    std::vector<int32_t> sorted(std::begin(SERIAL_SPEEDS), std::end(SERIAL_SPEEDS));
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (int32_t speed : sorted)
        text += (text.empty() ? "" : " ") + std::to_string(speed);
    return text;
}

bool parse_number(const char* text, double* value)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || v < 0 || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// The options each command (or serve's source) takes.
bool takes(const Options& o, const std::string& option)
{
    const std::string& what = o.command == "serve" ? o.source : o.command;
    if (option == "--listen")
        return o.command == "serve";
    if (option == "--interval" || option == "--loop")
        return what == "replay";
    if (option == "--now")
        return o.command == "serve" && what == "replay";
    if (option == "--port" || option == "--baud")
        return what == "live" || what == "capture";
    if (option == "--seconds")
        return o.command == "live" || o.command == "capture" || o.command == "board";
    if (option == "--unit" || option == "--watch")
        return o.command == "replay" || o.command == "live";
    if (option == "--json")
        return o.command == "replay" || o.command == "live" || o.command == "board";
    if (option == "--out")
        return o.command == "capture";
    return false;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    if (argc < 2)
        fail(std::string("a command is needed\n") + USAGE, 2);
    o.command = argv[1];
    if (o.command == "-h" || o.command == "--help") {
        std::fputs(USAGE, stdout);
        std::exit(0);
    }
    if (o.command == "--version") {
        std::printf("nqx-vdd %s\n", NQX_VDD_VERSION);
        std::exit(0);
    }
    if (o.command != "replay" && o.command != "live" && o.command != "capture" && o.command != "board" &&
        o.command != "serve")
        fail("unknown command '" + o.command + "'\n" + USAGE, 2);
    bool source_named = false;
    if (o.command == "serve")
        o.source = "replay";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (o.command == "serve" && !source_named && (a == "replay" || a == "live")) {
            o.source = a;
            source_named = true;
            continue;
        }
        if (!a.empty() && a[0] != '-') {
            bool replaying = o.command == "replay" || (o.command == "serve" && o.source == "replay");
            if (replaying && o.file.empty()) {
                o.file = a;
                continue;
            }
            fail("unexpected argument '" + a + "'\n" + USAGE, 2);
        }
        if (a != "--listen" && a != "--interval" && a != "--loop" && a != "--port" && a != "--baud" &&
            a != "--seconds" && a != "--unit" && a != "--watch" && a != "--json" && a != "--out" && a != "--now")
            fail("unknown option '" + a + "'\n" + USAGE, 2);
        if (!takes(o, a)) {
            std::string what = o.command == "serve" ? "serve " + o.source : o.command;
            fail(a + " does not go with " + what + "\n" + USAGE, 2);
        }
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                fail(a + " needs a value", 2);
            return argv[++i];
        };
        double number = 0;
        if (a == "--interval") {
            if (!parse_number(value(), &number) || number > 3600000 || number != std::floor(number))
                fail("--interval takes milliseconds between two lines, 0 to 3600000", 2);
            o.interval = static_cast<int>(number);
        } else if (a == "--seconds") {
            if (!parse_number(value(), &number) || number <= 0 || number > 1e7)
                fail("--seconds takes a number of seconds above 0", 2);
            o.seconds = number;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--unit") {
            o.unit = true;
        } else if (a == "--now") {
            o.now = true;
        } else if (a == "--baud") {
            std::string b = value();
            if (b == "auto") {
                o.baud = 0;
            } else if (!parse_number(b.c_str(), &number) || number != std::floor(number) ||
                       !is_known_speed(static_cast<int>(number))) {
                fail("--baud takes auto or one of " + speeds_text(), 2);
            } else {
                o.baud = static_cast<int>(number);
            }
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--watch") {
            o.watch = true;
        } else if (a == "--port") {
            o.port = value();
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--listen") {
            o.listen = value();
            size_t colon = o.listen.rfind(':');
            std::string port = colon == std::string::npos ? "" : o.listen.substr(colon + 1);
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(port) > 65535)
                fail("--listen takes ADDRESS:PORT with a port from 0 to 65535, not '" + o.listen + "'", 2);
        }
    }
    if (o.json && o.watch)
        fail("--json and --watch do not go together", 2);
    if (o.command == "capture" && o.out.empty())
        fail("capture needs --out FILE", 2);
    if (o.interval < 0)
        o.interval = o.command == "serve" ? 100 : 20;
    if (o.command == "serve" && o.source == "replay" && o.file.empty())
        o.loop = true;  // the bundled sample is short: it plays again and again
    return o;
}

std::string default_sample()
{
    const std::string name = "ublox5-lea5h_gp-gptxt-antstatus-ok.nmea";
    std::string installed = program_folder() + "/../share/nqx-vdd/samples/" + name;
    if (access(installed.c_str(), R_OK) == 0)
        return installed;
#ifdef NQX_SOURCE_SAMPLES
    // A build tree, wherever it is: the sample stays in the source tree.
    std::string source = std::string(NQX_SOURCE_SAMPLES) + "/" + name;
    if (access(source.c_str(), R_OK) == 0)
        return source;
#endif
    return installed;
}

// ---- the driver's callbacks and readers ----

Report_Sink* sink = nullptr;

void on_antenna(int32_t status)
{
    if (sink != nullptr)
        sink->antenna(status);
}

void on_firmware(const char* version)
{
    if (sink != nullptr)
        sink->firmware(version);
}

std::atomic<long> records_read{0};
// Set before work stops: a failed read then ends its reader.
std::atomic<bool> finishing{false};
std::vector<std::thread> readers;

// Reads the standard profile's full fixes, each with the sky of its own epoch
// when the epoch brought one.
void read_full_fixes(const Host_Exports& m)
{
    GPS_Sky sky;
    for (;;) {
        GPS_Full_Fix f;
        if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FULL_FIX, &f, sizeof f, nullptr) == 0) {
            int64_t epoch_time = f.time_ms;
            bool paired = m.GPS_Ioctl(0, GPS_IOCTL_GET_SKY, &epoch_time, sizeof epoch_time, &sky, sizeof sky) == 0;
            sink->epoch(f, paired ? &sky : nullptr);
            ++records_read;
        } else if (finishing.load()) {
            return;
        }
    }
}

void start_readers(const Host_Exports& m, bool full)
{
    m.GPS_Open();
    m.Sensor_Open();
    if (full)
        readers.emplace_back([&m] { read_full_fixes(m); });
    else
      readers.emplace_back([&m] {
        for (;;) {
            GPS_Fix_Record r;
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr) == 0) {
                sink->fix(r);
                GSV_Record v;
                if (m.GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &v, sizeof v) == 0)
                    sink->satellites(v);
                ++records_read;
            } else if (finishing.load()) {
                return;
            }
        }
    });
    readers.emplace_back([&m] {
        for (;;) {
            Sensor_Record r;
            if (m.Sensor_Read(SENSOR_DEVICE_HANDLE, 1, &r, sizeof r, nullptr) == 0) {
                sink->sensor(r);
                ++records_read;
            } else if (finishing.load()) {
                return;
            }
        }
    });
}

NQX_VDD_Counters counters(const Host_Exports& m)
{
    NQX_VDD_Counters c{};
    m.GPS_Ioctl(0, GPS_IOCTL_GET_COUNTERS, nullptr, 0, &c, sizeof c);
    return c;
}

NQX_VDD_Full_Counters full_counters(const Host_Exports& m)
{
    NQX_VDD_Full_Counters c{};
    m.GPS_Ioctl(0, GPS_IOCTL_GET_FULL_COUNTERS, nullptr, 0, &c, sizeof c);
    return c;
}

// ---- the replayed file, seen from this process ----

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The byte position of the player's descriptor on the file; -1 when it is not open.
long long player_position(const std::string& file)
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    long long position = -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char link[PATH_MAX];
        std::string fd_path = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(fd_path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        if (file != link)
            continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        std::string key;
        long long value;
        while (info >> key >> value) {
            if (key == "pos:") {
                position = value;
                break;
            }
        }
        break;
    }
    closedir(dir);
    return position;
}

class Keyboard {
public:
    Keyboard()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~Keyboard()
    {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // A key pressed within timeout_ms, or 0.
    char key(int timeout_ms)
    {
        if (!active_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return 0;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, timeout_ms) > 0 && read(STDIN_FILENO, &c, 1) == 1)
            return c;
        return 0;
    }

private:
    termios saved_{};
    bool active_ = false;
};

// Stops work, joins the readers (they end once a read fails after the stop)
// and unloads the module.
int finish(Host_Module& module, int code)
{
    finishing.store(true);
    (*module).Stop_Work();
    for (std::thread& reader : readers)
        reader.join();
    readers.clear();
    std::fflush(stdout);
    std::fflush(stderr);
    module.unload();
    return code;
}

std::string settings_for(const Options& o, bool replaying)
{
    std::string profile = o.unit ? "STANDARD_NMEA=0\nTIME_ZONE_MINUTES=480\n" : "STANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n";
    if (replaying)
        return "# written by nqx-vdd for one replay\nUSE_LOGFILE_PLAYING=1\nUSE_GSV_DATA=1\n" + profile;
    return "# written by nqx-vdd for one live run\nUSE_LOGFILE_PLAYING=0\nRECEIVER_MODE=3\nREAD_INTERVAL=50\n"
           "USE_GSV_DATA=1\nBAUD_RATE=" +
           std::to_string(o.baud >= 0 ? o.baud : o.unit ? 19200 : 9600) + "\n" + profile;
}

// Loads the module and has it report antenna and firmware to the sink.
void load_or_fail(Host_Module& module, const Options& o, bool replaying, Report_Sink& reports)
{
    std::string error;
    if (!module.load(settings_for(o, replaying), &error)) {
        module.remove_folder();
        fail(error);
    }
    sink = &reports;
    module->GPS_Ioctl(0, GPS_IOCTL_SET_ANTENNA_CALLBACK, reinterpret_cast<void*>(&on_antenna), 0, nullptr, 0);
    module->GPS_Ioctl(0, GPS_IOCTL_SET_FIRMWARE_CALLBACK, reinterpret_cast<void*>(&on_firmware), 0, nullptr, 0);
}

struct Replay_File {
    long long bytes = 0;
    long lines = 0;
};

// The file to replay, checked, and its size, for the progress line. Read in
// pieces: a log may be larger than memory.
Replay_File replay_file_or_fail(const std::string& file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        fail("cannot read " + file + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode))
        fail("cannot replay " + file + ": it is a folder");
    if (!S_ISREG(st.st_mode))
        fail("cannot replay " + file + ": it is not a regular file");
    FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr)
        fail("cannot read " + file + ": " + strerror(errno));
    Replay_File f;
    char piece[65536];
    char last = '\n';
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, in)) > 0) {
        f.bytes += static_cast<long long>(n);
        f.lines += static_cast<long>(std::count(piece, piece + n, '\n'));
        last = piece[n - 1];
    }
    std::fclose(in);
    if (f.bytes == 0)
        fail("cannot replay " + file + ": it is empty");
    if (last != '\n')
        ++f.lines;  // the last line has no end
    return f;
}

// What the readers of a live receiver missed, when they missed anything: the
// receiver ran ahead of them.
void report_overwritten(const Host_Exports& m)
{
    NQX_VDD_Full_Counters f = full_counters(m);
    if (f.full_fixes_overwritten > 0)
        std::fprintf(stderr, "nqx-vdd: %llu of %llu fixes were overwritten before they were read\n",
                     static_cast<unsigned long long>(f.full_fixes_overwritten),
                     static_cast<unsigned long long>(f.full_fixes_published));
    if (f.sentences_overwritten > 0)
        std::fprintf(stderr, "nqx-vdd: %llu of %llu sentences were overwritten before they were sent\n",
                     static_cast<unsigned long long>(f.sentences_overwritten),
                     static_cast<unsigned long long>(f.sentences_tapped));
}

// Tells what the driver made of a replay; 1 when the file held no sentence.
int replay_outcome(const Host_Exports& m, const std::string& file, bool full)
{
    NQX_VDD_Counters c = counters(m);
    if (full) {
        // The standard profile's readers take the full fixes, not the 40-byte records.
        NQX_VDD_Full_Counters f = full_counters(m);
        c.fixes_published = f.full_fixes_published;
        c.fixes_overwritten = f.full_fixes_overwritten;
    }
    if (c.sentences_parsed == 0) {
        std::fprintf(stderr, "nqx-vdd: no NMEA sentence in %s (%llu lines, %llu of them refused)\n", file.c_str(),
                     static_cast<unsigned long long>(c.lines_rejected + c.lines_other),
                     static_cast<unsigned long long>(c.lines_rejected));
        return 1;
    }
    if (!full && c.fixes_published == 0) {
        std::fprintf(stderr,
                     "nqx-vdd: the unit's profile found no fix in %s: it reads only GPGGA, GPGSA and GPRMC; "
                     "without --unit the standard profile reads any talker\n",
                     file.c_str());
        return 1;
    }
    if (c.fixes_overwritten > 0)
        std::fprintf(stderr,
                     "nqx-vdd: %llu of %llu fixes were overwritten before they were read: the replay ran ahead of "
                     "the reader (a larger --interval keeps them)\n",
                     static_cast<unsigned long long>(c.fixes_overwritten),
                     static_cast<unsigned long long>(c.fixes_published));
    return 0;
}

int replay(const Options& o)
{
    std::string file = o.file.empty() ? default_sample() : o.file;
    const Replay_File size = replay_file_or_fail(file);
    std::string canonical = real_path(file);

    Host_Module module;
    Printer out(o.json ? Printer::Style::json : o.watch ? Printer::Style::screen : Printer::Style::text, file,
                o.unit ? 480 : 0);
    load_or_fail(module, o, true, out);
    const Host_Exports& m = *module;
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail("the driver did not start its log-file player");
    }
    start_readers(m, !o.unit);
    if (m.Start_Playing_LogFile(file.c_str(), o.interval, o.loop ? 1 : 0) != 0) {
        // The readers run: they end before the process does.
        std::fprintf(stderr, "nqx-vdd: the driver cannot play %s\n", file.c_str());
        return finish(module, 1);
    }
    Keyboard keyboard;
    bool paused = false;
    long last_records = -1;
    auto quiet_since = std::chrono::steady_clock::now();
    bool ended = false;
    while (!stop_requested.load()) {
        char c = keyboard.key(100);
        if (c == 'q' || c == 'Q')
            break;
        if (c == ' ') {
            if (!paused && m.Pause_Playing_LogFile() == 0)
                paused = true;
            else if (paused && m.Continue_Playing_LogFile() == 0)
                paused = false;
            out.note("replay", paused ? "paused (space continues)" : "playing");
        }
        long long position = player_position(canonical);
        if (position >= 0) {
            out.progress(static_cast<double>(position) / static_cast<double>(size.bytes), size.lines);
        } else if (!ended) {
            ended = true;  // the player closed the file: everything has been parsed
            out.progress(1.0, size.lines);
        }
        if (ended) {
            long now = records_read.load();
            if (now != last_records) {
                last_records = now;
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(300)) {
                break;  // the readers have taken what was published
            }
        }
    }
    out.end_progress();
    int code = replay_outcome(m, file, !o.unit);
    return finish(module, code);
}

// The port to read, checked to be a serial device this process may use.
std::string port_or_fail(const Options& o)
{
    std::string port = o.port;
    if (port.empty()) {
        const char* named = getenv("NQX_SMI_COM1");
        port = named != nullptr && *named != '\0' ? named : "/dev/ttyS0";
    }
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the port " + port + ": " + strerror(errno) +
             (o.port.empty() ? " (set it with --port DEVICE)" : ""));
    bool serial = isatty(fd);
    close(fd);
    if (!serial)
        fail("cannot read " + port + ": it is not a serial device" + (o.port.empty() ? " (set the port with --port DEVICE)" : ""));
    setenv("NQX_SMI_COM1", port.c_str(), 1);
    return port;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

int live(const Options& o, bool capture)
{
    std::string port = port_or_fail(o);
    if (capture) {
        FILE* probe = std::fopen(o.out.c_str(), "wb");
        if (probe == nullptr)
            fail("cannot write the capture to " + o.out + ": " + strerror(errno));
        std::fclose(probe);
    }
    Host_Module module;
    Printer out(o.json ? Printer::Style::json : o.watch ? Printer::Style::screen : Printer::Style::text, port,
                o.unit ? 480 : 0);
    load_or_fail(module, o, false, out);
    const Host_Exports& m = *module;
    if (capture && m.GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0) != 0) {
        module.remove_folder();
        fail("the driver cannot capture");
    }
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail("the driver cannot open the port " + port);
    }
    if (!capture)
        start_readers(m, !o.unit);
    double limit = o.seconds > 0 ? o.seconds : (capture ? 10.0 : 0.0);
    auto began = std::chrono::steady_clock::now();
    auto end = began + std::chrono::milliseconds(static_cast<long long>(limit * 1000));
    Keyboard keyboard;
    bool ran_out = false;
    while (!stop_requested.load()) {
        char c = capture ? 0 : keyboard.key(100);
        if (capture)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c == 'q' || c == 'Q')
            break;
        if (limit > 0 && std::chrono::steady_clock::now() >= end) {
            ran_out = true;
            break;
        }
    }
    double ran = ran_out ? limit : std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Written after reception stopped, so that the file ends on a whole line.
    m.Stop_Work();
    NQX_VDD_Counters c = counters(m);
    if (!capture && !o.unit)
        report_overwritten(m);
    int code = 0;
    if (c.sentences_parsed + c.lines_rejected + c.lines_other == 0) {
        std::fprintf(stderr, "nqx-vdd: nothing received from %s in %s%s\n", port.c_str(),
                     seconds_text(std::round(ran * 10) / 10).c_str(), capture ? ": no capture written" : "");
        if (capture)
            unlink(o.out.c_str());
        code = 1;
    } else if (capture) {
        std::string out_path = o.out;
        if (m.GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, const_cast<char*>(out_path.c_str()), 0, nullptr, 0) != 0) {
            std::fprintf(stderr, "nqx-vdd: cannot write the capture to %s\n", out_path.c_str());
            code = 1;
        } else {
            std::printf("capture written to %s (%llu lines)\n", out_path.c_str(),
                        static_cast<unsigned long long>(c.sentences_parsed + c.lines_rejected + c.lines_other));
        }
    }
    return finish(module, code);
}

// ---- serve ----

// Turns the driver's records into gpsd reports for every client.
class Server_Sink : public Report_Sink {
public:
    Server_Sink(Gpsd_Server& server, std::string device) : server_(server), device_(std::move(device)) {}

    void fix(const GPS_Fix_Record& r) override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            last_fix_ = r;
            have_fix_ = true;
        }
        server_.publish(gpsd::tpv(r, device_, 0));
    }
    void satellites(const GSV_Record& v) override
    {
        if (v.satellite_count <= 0)
            return;
        GPS_Fix_Record fix;
        bool have_fix;
        {
            std::lock_guard<std::mutex> hold(lock_);
            fix = last_fix_;
            have_fix = have_fix_;
        }
        server_.publish(gpsd::sky(v, have_fix ? &fix : nullptr, device_));
    }
    void epoch(const GPS_Full_Fix& f, const GPS_Sky* sky) override
    {
        // The receiver's cycle, from the times of two epochs in a row.
        if (last_time_ms_ >= 0 && f.time_ms > last_time_ms_ && f.time_ms - last_time_ms_ <= 10000)
            server_.set_cycle(static_cast<double>(f.time_ms - last_time_ms_) / 1000.0);
        last_time_ms_ = f.time_ms;
        server_.publish(gpsd::tpv(f, device_));
        if (sky != nullptr && sky->count > 0)
            server_.publish(gpsd::sky(*sky, &f, device_));
        gpsd::Json g = gpsd::gst(f, device_);
        if (!g.is_null())
            server_.publish(g);
    }
    // gpsd's clients refuse classes they do not know: the driver's extras stay here.
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}
    void firmware(const std::string&) override {}

private:
    Gpsd_Server& server_;
    const std::string device_;
    int64_t last_time_ms_ = -1;  // the full-fix reader's alone
    std::mutex lock_;
    GPS_Fix_Record last_fix_{};
    bool have_fix_ = false;
};

int serve(const Options& o)
{
    const bool replaying = o.source == "replay";
    std::string file, port;
    if (replaying) {
        file = o.file.empty() ? default_sample() : o.file;
        replay_file_or_fail(file);
    } else {
        port = port_or_fail(o);
    }
    gpsd::Device device;
    device.path = replaying ? real_path(file) : port;
    device.activated = gpsd::iso_now();
    // A speed found on the line is not known yet: left out.
    device.bps = replaying ? 0 : (o.baud > 0 ? o.baud : o.baud == 0 ? 0 : 9600);

    Gpsd_Server server(device, Gpsd_Server::Limits{});
    std::string error;
    // Started by systemd's socket: its sockets, not --listen.
    bool activated = server.adopt_activation_sockets(&error);
    if (!activated && !error.empty())
        fail(error);
    if (!activated && !server.listen(o.listen, &error))
        fail(error);
    Host_Module module;
    Server_Sink reports(server, device.path);
    load_or_fail(module, o, replaying, reports);
    const Host_Exports& m = *module;
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail(replaying ? "the driver did not start its log-file player" : "the driver cannot open the port " + port);
    }
    server.start();
    start_readers(m, true);
    // The sentences as received, for clients that watch NMEA or raw.
    m.GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(1), 0, nullptr, 0);
    readers.emplace_back([&m, &server] {
        for (;;) {
            GPS_Sentence line;
            // Sentences only, as gpsd forwards them: a log's comments and a
            // receiver's noise stay here.
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_SENTENCE, &line, sizeof line, nullptr) == 0) {
                if (line.text[0] == '$' || line.text[0] == '!')
                    server.publish_sentence(line.text, line.length);
            }
            else if (finishing.load())
                return;
        }
    });
    std::fprintf(stderr, "nqx-vdd: serving gpsd clients on %s from %s\n", server.bound_address().c_str(),
                 device.path.c_str());
    if (replaying && !o.now) {
        std::fprintf(stderr, "nqx-vdd: the replay starts when a client watches\n");
        if (!server.wait_for_watcher([] { return stop_requested.load(); })) {
            server.stop();
            return finish(module, 0);
        }
    }
    if (replaying && m.Start_Playing_LogFile(file.c_str(), o.interval, o.loop ? 1 : 0) != 0) {
        // Threads run: they end before the process does.
        std::fprintf(stderr, "nqx-vdd: the driver cannot play %s\n", file.c_str());
        server.stop();
        return finish(module, 1);
    }
    bool told = false;
    while (!stop_requested.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!told && replaying && !o.loop && player_position(device.path) < 0) {
            told = true;
            if (replay_outcome(m, file, true) != 0)
                break;
            std::fprintf(stderr, "nqx-vdd: the replay has ended; still serving its last fix (Ctrl-C stops)\n");
        }
    }
    int code = told && counters(m).sentences_parsed == 0 ? 1 : 0;
    if (!replaying)
        report_overwritten(m);
    server.stop();
    return finish(module, code);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse_options(argc, argv);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (o.command == "board")
        return run_board_simulator(stop_requested, o.seconds, o.json);
    if (o.command == "replay")
        return replay(o);
    if (o.command == "serve")
        return serve(o);
    return live(o, o.command == "capture");
}
