// nqx-vdd: loads the driver module as a navigation application does and shows
// what it delivers.
#include "board_simulator.h"
#include "host_module.h"

#include <dirent.h>
#include <errno.h>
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
#include <mutex>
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
    "       nqx-vdd board [--seconds N] [--json]\n"
    "\n"
    "replay   plays a recorded NMEA log through the driver (default: the bundled sample)\n"
    "live     reads a GPS receiver on a serial port (default: $NQX_SMI_COM1 or /dev/ttyS0)\n"
    "capture  writes what the receiver sends to FILE, after N seconds (default 10)\n"
    "board    runs a simulated navigation board driver on $NQX_DEVICE_DIR/NIF1\n"
    "\n"
    "Sentences are read as NMEA 0183 defines them (any talker, every constellation)\n"
    "and times are UTC; --unit reads them as the unit's own receiver does, in UTC+8.\n"
    "--baud sets the serial speed (default 9600), auto finds it on the line.\n"
    "Keys while replaying in a terminal: space pauses and continues, q quits.\n";

struct Options {
    std::string command;
    std::string file;
    std::string port;
    std::string out;
    int interval = 20;
    bool loop = false;
    bool json = false;
    bool watch = false;
    bool unit = false;
    int baud = -1;  // not given: 9600, the unit's 19200 with --unit; 0: found on the line
    double seconds = 0;
};

[[noreturn]] void fail(const std::string& message, int code = 1)
{
    std::fprintf(stderr, "nqx-vdd: %s\n", message.c_str());
    std::exit(code);
}

bool is_known_speed(int baud)
{
    for (int known : {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
        if (baud == known)
            return true;
    return false;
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
    if (o.command != "replay" && o.command != "live" && o.command != "capture" && o.command != "board")
        fail("unknown command '" + o.command + "'\n" + USAGE, 2);
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc)
                fail(std::string(name) + " needs a value", 2);
            return argv[++i];
        };
        double number = 0;
        if (a == "--interval") {
            if (!parse_number(value("--interval"), &number) || number > 3600000)
                fail("--interval takes milliseconds, 0 to 3600000", 2);
            o.interval = static_cast<int>(number);
        } else if (a == "--seconds") {
            if (!parse_number(value("--seconds"), &number))
                fail("--seconds takes a number of seconds", 2);
            o.seconds = number;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--unit") {
            o.unit = true;
        } else if (a == "--baud" && o.command != "replay") {
            std::string b = value("--baud");
            if (b == "auto") {
                o.baud = 0;
            } else if (!parse_number(b.c_str(), &number) || !is_known_speed(static_cast<int>(number)) ||
                       number != static_cast<int>(number)) {
                fail("--baud takes auto or one of 4800 9600 19200 38400 57600 115200 230400 460800 921600", 2);
            } else {
                o.baud = static_cast<int>(number);
            }
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--watch") {
            o.watch = true;
        } else if (a == "--port") {
            o.port = value("--port");
        } else if (a == "--out") {
            o.out = value("--out");
        } else if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (!a.empty() && a[0] != '-' && o.command == "replay" && o.file.empty()) {
            o.file = a;
        } else {
            fail("unexpected argument '" + a + "'\n" + USAGE, 2);
        }
    }
    if (o.json && o.watch)
        fail("--json and --watch do not go together", 2);
    if (o.command == "capture" && o.out.empty())
        fail("capture needs --out FILE", 2);
    return o;
}

std::string default_sample()
{
    const std::string name = "ublox5-lea5h_gp-gptxt-antstatus-ok.nmea";
    std::string here = program_folder();
    std::string installed = here + "/../share/nqx-vdd/samples/" + name;
    if (access(installed.c_str(), R_OK) == 0)
        return installed;
    // In a build tree the sample is in the source tree above it.
    std::string up = here;
    for (int level = 0; level < 5; ++level) {
        up += "/..";
        std::string candidate = up + "/samples/" + name;
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return "samples/" + name;
}

// ---- output ----

std::mutex output_lock;

const char* antenna_name(int32_t status)
{
    static const char* names[] = {"none", "unknown", "OK", "short", "open"};
    return status >= 0 && status <= 4 ? names[status] : "?";
}

double degrees(int32_t units)
{
    return units / (3600.0 * 2560.0);
}

double compass(int16_t course)
{
    double d = (16384 - course) * 360.0 / 65536.0;
    return std::fmod(d + 720.0, 360.0);
}

const char* status_name(int32_t s)
{
    static const char* names[] = {"no_data", "position_known", "received", "used"};
    return s >= 0 && s <= 3 ? names[s] : "?";
}

class Printer {
public:
    explicit Printer(const Options& o) : json_(o.json), watch_(o.watch), zone_(o.unit ? "+08:00" : "Z") {}

    void fix(const GPS_Fix_Record& r)
    {
        std::lock_guard<std::mutex> hold(output_lock);
        last_fix_ = r;
        have_fix_ = true;
        if (watch_)
            return redraw();
        char time[40];
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d%s", r.year, r.month, r.day, r.hour,
                      r.minute, r.second, zone_);
        if (json_) {
            std::printf("{\"type\":\"fix\",\"time\":\"%s\",\"latitude_deg\":%.7f,\"longitude_deg\":%.7f,"
                        "\"speed_kmh\":%.1f,\"course_deg\":%.2f,\"altitude_m\":%d,\"fix_quality\":%d,"
                        "\"satellites_used\":%d,\"fix_mode\":\"%s\",\"fix_type\":\"%s\",\"pdop\":%d,\"hdop\":%d,"
                        "\"vdop\":%d,\"antenna\":\"%s\"}\n",
                        time, degrees(r.latitude), degrees(r.longitude), r.speed / 10.0, compass(r.course),
                        r.altitude, r.fix_quality, r.satellites_used, printable(r.fix_mode).c_str(),
                        printable(r.fix_type).c_str(), r.pdop, r.hdop, r.vdop, antenna_name(r.antenna_status));
        } else {
            std::printf("fix  %s  %10.6f° %11.6f°  %6.1f km/h  %6.2f°  alt %5d m  q%d  sats %2d  %s%s  "
                        "dop %d/%d/%d  antenna %s\n",
                        time, degrees(r.latitude), degrees(r.longitude), r.speed / 10.0, compass(r.course),
                        r.altitude, r.fix_quality, r.satellites_used, printable(r.fix_type).c_str(),
                        r.fix_type == '3' ? "D" : (r.fix_type == '2' ? "D" : " no fix"), r.pdop, r.hdop, r.vdop,
                        antenna_name(r.antenna_status));
        }
        std::fflush(stdout);
    }

    void satellites(const GSV_Record& v)
    {
        std::lock_guard<std::mutex> hold(output_lock);
        if (have_view_ && std::memcmp(&v, &last_view_, sizeof v) == 0)
            return;
        last_view_ = v;
        have_view_ = true;
        if (watch_)
            return redraw();
        int n = v.satellite_count < 0 ? 0 : (v.satellite_count > 12 ? 12 : v.satellite_count);
        if (json_) {
            std::printf("{\"type\":\"satellites\",\"used\":%d,\"in_view\":%d,\"satellites\":[", v.used_count,
                        v.satellite_count);
            for (int i = 0; i < n; ++i) {
                const GSV_Satellite& s = v.satellites[i];
                std::printf("%s{\"prn\":%u,\"elevation_deg\":%u,\"azimuth_deg\":%u,\"snr_db\":%u,\"status\":\"%s\"}",
                            i ? "," : "", s.prn, s.elevation, s.azimuth, s.snr, status_name(s.sat_status));
            }
            std::printf("]}\n");
        } else {
            std::printf("sats %d in view, %d used:", v.satellite_count, v.used_count);
            for (int i = 0; i < n; ++i) {
                const GSV_Satellite& s = v.satellites[i];
                std::printf(" %u%s(%u)", s.prn, s.sat_status == 3 ? "*" : "", s.snr);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    void sensor(const Sensor_Record& r)
    {
        std::lock_guard<std::mutex> hold(output_lock);
        if (watch_)
            return;
        if (json_)
            std::printf("{\"type\":\"sensor\",\"value_1\":%u,\"value_2\":%u,\"value_3\":%u,\"value_4\":%d,"
                        "\"value_5\":%u}\n",
                        r.value_1, r.value_2, r.value_3, r.value_4, r.value_5);
        else
            std::printf("sensor  %u  %u  %u  %d  %u\n", r.value_1, r.value_2, r.value_3, r.value_4, r.value_5);
        std::fflush(stdout);
    }

    void note(const std::string& key, const std::string& text)
    {
        std::lock_guard<std::mutex> hold(output_lock);
        if (watch_) {
            notes_ = key + ": " + text;
            return redraw();
        }
        if (json_)
            std::printf("{\"type\":\"%s\",\"value\":\"%s\"}\n", key.c_str(), escaped(text).c_str());
        else
            std::printf("%s: %s\n", key.c_str(), text.c_str());
        std::fflush(stdout);
    }

    void progress(long played, long total)
    {
        std::lock_guard<std::mutex> hold(output_lock);
        progress_ = "lines " + std::to_string(played) + " / " + std::to_string(total);
        if (watch_)
            return redraw();
        if (!json_ && isatty(STDERR_FILENO)) {
            std::fprintf(stderr, "\r%s ", progress_.c_str());
            std::fflush(stderr);
        }
    }

    void end_progress()
    {
        if (!json_ && !watch_ && isatty(STDERR_FILENO) && !progress_.empty())
            std::fprintf(stderr, "\n");
    }

private:
    static std::string printable(char c)
    {
        if (c >= 32 && c < 127 && c != '"' && c != '\\')
            return std::string(1, c);
        return "";
    }
    static std::string escaped(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (static_cast<unsigned char>(c) >= 32)
                out += c;
        }
        return out;
    }

    void redraw()
    {
        std::printf("\x1b[H\x1b[2J");
        std::printf("nqx-vdd  %s\n\n", progress_.c_str());
        if (have_fix_) {
            const GPS_Fix_Record& r = last_fix_;
            std::printf(" Time      %04d-%02d-%02d %02d:%02d:%02d (UTC+8)\n", r.year, r.month, r.day, r.hour, r.minute,
                        r.second);
            std::printf(" Latitude  %11.6f°\n Longitude %11.6f°\n", degrees(r.latitude), degrees(r.longitude));
            std::printf(" Speed     %8.1f km/h\n Course    %8.2f°\n Altitude  %6d m\n", r.speed / 10.0,
                        compass(r.course), r.altitude);
            std::printf(" Fix       quality %d, type %s, %d satellites\n", r.fix_quality,
                        printable(r.fix_type).c_str(), r.satellites_used);
            std::printf(" DOP       P %d  H %d  V %d\n Antenna   %s\n", r.pdop, r.hdop, r.vdop,
                        antenna_name(r.antenna_status));
        } else {
            std::printf(" waiting for a fix...\n");
        }
        std::printf("\n PRN  Elev  Azim  SNR  State\n");
        int n = have_view_ ? (last_view_.satellite_count > 12 ? 12 : last_view_.satellite_count) : 0;
        for (int i = 0; i < n; ++i) {
            const GSV_Satellite& s = last_view_.satellites[i];
            std::printf(" %3u  %4u  %4u  %3u  %s\n", s.prn, s.elevation, s.azimuth, s.snr,
                        status_name(s.sat_status));
        }
        if (!notes_.empty())
            std::printf("\n %s\n", notes_.c_str());
        std::fflush(stdout);
    }

    bool json_;
    bool watch_;
    const char* zone_;
    bool have_fix_ = false;
    bool have_view_ = false;
    GPS_Fix_Record last_fix_{};
    GSV_Record last_view_{};
    std::string progress_;
    std::string notes_;
};

Printer* printer = nullptr;

void on_antenna(int32_t status)
{
    if (printer != nullptr)
        printer->note("antenna", antenna_name(status));
}

void on_firmware(const char* version)
{
    if (printer != nullptr)
        printer->note("firmware", version);
}

// ---- readers ----

std::atomic<long> records_read{0};
// Set before work stops: a failed read then ends its reader.
std::atomic<bool> finishing{false};
std::vector<std::thread> readers;

void start_readers(const Host_Exports& m)
{
    m.GPS_Open();
    m.Sensor_Open();
    readers.emplace_back([&m] {
        for (;;) {
            GPS_Fix_Record r;
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FIX_RECORD, &r, sizeof r, nullptr) == 0) {
                printer->fix(r);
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
                printer->sensor(r);
                ++records_read;
            } else if (finishing.load()) {
                return;
            }
        }
    });
}

void poll_satellites(const Host_Exports& m)
{
    GSV_Record v;
    if (m.GPS_Ioctl(0, GPS_IOCTL_GET_SATELLITES, nullptr, 0, &v, sizeof v) == 0 && v.satellite_count > 0)
        printer->satellites(v);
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

int finish(Host_Module& module, int code)
{
    // Stopped work releases the readers once they have taken what is left.
    finishing.store(true);
    (*module).Stop_Work();
    for (std::thread& reader : readers)
        reader.join();
    readers.clear();
    if (printer != nullptr)
        printer->end_progress();
    std::fflush(stdout);
    std::fflush(stderr);
    module.unload();
    return code;
}

std::string settings_for(const Options& o)
{
    std::string profile = o.unit ? "STANDARD_NMEA=0\nTIME_ZONE_MINUTES=480\n" : "STANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n";
    if (o.command == "replay")
        return "# written by nqx-vdd for one replay\nUSE_LOGFILE_PLAYING=1\nUSE_GSV_DATA=1\n" + profile;
    return "# written by nqx-vdd for one live run\nUSE_LOGFILE_PLAYING=0\nRECEIVER_MODE=3\nREAD_INTERVAL=50\n"
           "USE_GSV_DATA=1\nBAUD_RATE=" +
           std::to_string(o.baud >= 0 ? o.baud : o.unit ? 19200 : 9600) + "\n" + profile;
}

// Loads the module and has it report antenna and firmware to out.
void load_or_fail(Host_Module& module, const Options& o, Printer& out)
{
    std::string error;
    if (!module.load(settings_for(o), &error)) {
        module.remove_folder();
        fail(error);
    }
    printer = &out;
    module->GPS_Ioctl(0, GPS_IOCTL_SET_ANTENNA_CALLBACK, reinterpret_cast<void*>(&on_antenna), 0, nullptr, 0);
    module->GPS_Ioctl(0, GPS_IOCTL_SET_FIRMWARE_CALLBACK, reinterpret_cast<void*>(&on_firmware), 0, nullptr, 0);
}

int replay(const Options& o)
{
    std::string file = o.file.empty() ? default_sample() : o.file;
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        fail("cannot read " + file + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode))
        fail("cannot replay " + file + ": it is a folder");
    std::vector<long long> line_starts{0};
    {
        std::ifstream check(file, std::ios::binary);
        if (!check)
            fail("cannot read " + file + ": " + strerror(errno));
        std::string content((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
        for (size_t i = 0; i < content.size(); ++i)
            if (content[i] == '\n' && i + 1 < content.size())
                line_starts.push_back(static_cast<long long>(i + 1));
    }
    long total = static_cast<long>(line_starts.size());
    std::string canonical = real_path(file);

    Host_Module module;
    Printer out(o);
    load_or_fail(module, o, out);
    const Host_Exports& m = *module;
    if (m.Start_Work() != 0) {
        module.remove_folder();
        fail("the driver did not start its log-file player");
    }
    start_readers(m);
    if (m.Start_Playing_LogFile(file.c_str(), o.interval, o.loop ? 1 : 0) != 0) {
        module.remove_folder();
        fail("the driver cannot play " + file);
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
        poll_satellites(m);
        long long position = player_position(canonical);
        if (position >= 0) {
            long played = static_cast<long>(std::upper_bound(line_starts.begin(), line_starts.end(), position - 1) -
                                            line_starts.begin());
            out.progress(played, total);
        } else if (!ended) {
            ended = true;  // the player closed the file: everything has been parsed
            out.progress(total, total);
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
    poll_satellites(m);
    return finish(module, 0);
}

int live(const Options& o, bool capture)
{
    if (!o.port.empty()) {
        if (access(o.port.c_str(), R_OK | W_OK) != 0)
            fail("cannot open the port " + o.port + ": " + strerror(errno));
        setenv("NQX_SMI_COM1", o.port.c_str(), 1);
    }
    if (capture) {
        FILE* probe = std::fopen(o.out.c_str(), "wb");
        if (probe == nullptr)
            fail("cannot write the capture to " + o.out + ": " + strerror(errno));
        std::fclose(probe);
    }
    Host_Module module;
    Printer out(o);
    load_or_fail(module, o, out);
    const Host_Exports& m = *module;
    if (capture && m.GPS_Ioctl(0, GPS_IOCTL_ENABLE_CAPTURE, reinterpret_cast<void*>(1), 0, nullptr, 0) != 0) {
        module.remove_folder();
        fail("the driver cannot capture");
    }
    if (m.Start_Work() != 0) {
        const char* port = getenv("NQX_SMI_COM1");
        std::string name = port != nullptr ? port : "/dev/ttyS0";
        module.remove_folder();
        fail("cannot open the port " + name + " (set it with --port DEVICE)");
    }
    if (!capture)
        start_readers(m);
    double limit = o.seconds > 0 ? o.seconds : (capture ? 10.0 : 0.0);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(limit * 1000));
    Keyboard keyboard;
    int satellite_poll = 0;
    while (!stop_requested.load()) {
        char c = capture ? 0 : keyboard.key(100);
        if (capture)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c == 'q' || c == 'Q')
            break;
        if (limit > 0 && std::chrono::steady_clock::now() >= end)
            break;
        if (!capture && ++satellite_poll % 10 == 0)
            poll_satellites(m);  // asks the module for its view once a second
    }
    int code = 0;
    if (capture) {
        // Written after reception stopped, so that the file ends on a whole line.
        m.Stop_Work();
        std::string out_path = o.out;
        if (m.GPS_Ioctl(0, GPS_IOCTL_WRITE_CAPTURE, const_cast<char*>(out_path.c_str()), 0, nullptr, 0) != 0) {
            std::fprintf(stderr, "nqx-vdd: cannot write the capture to %s\n", out_path.c_str());
            code = 1;
        } else {
            std::printf("capture written to %s\n", out_path.c_str());
        }
    }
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
    return live(o, o.command == "capture");
}
