// Running the driver module for one command.
#include "host_run.h"

#include "device_watch.h"
#include "platforms.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

std::atomic<bool> stop_requested{false};
std::atomic<long> records_read{0};
std::atomic<bool> finishing{false};

namespace {

// Written by the signal handler, read by wait_for_stop_request.
int stop_pipe[2] = {-1, -1};
const bool stop_pipe_made = pipe2(stop_pipe, O_NONBLOCK | O_CLOEXEC) == 0;

}  // namespace

void request_stop()
{
    stop_requested.store(true);
    if (stop_pipe_made) {
        char one = 1;
        ssize_t ignored = write(stop_pipe[1], &one, 1);
        (void)ignored;
    }
}

bool wait_for_stop_request(int timeout_ms, int also_fd)
{
    if (stop_requested.load())
        return true;
    // also_fd wakes the wait too (a device coming or going).
    pollfd p[2] = {{stop_pipe_made ? stop_pipe[0] : -1, POLLIN, 0}, {also_fd, POLLIN, 0}};
    poll(p, 2, timeout_ms);
    return stop_requested.load();
}
std::vector<std::thread> readers;

void fail(const std::string& message, int code)
{
    std::fprintf(stderr, "nqx-vdd: %s\n", message.c_str());
    std::exit(code);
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

namespace {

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

// The integrity state of the epoch of time_ms, to the sink; a module
// without it, or an epoch no longer held, gives none.
void hand_integrity(const Host_Exports& m, int64_t time_ms)
{
    GPS_Integrity state;
    if (m.GPS_Ioctl(0, GPS_IOCTL_GET_INTEGRITY, &time_ms, sizeof time_ms, &state, sizeof state) == 0)
        sink->integrity(state);
}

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
            hand_integrity(m, f.time_ms);
            sink->epoch(f, paired ? &sky : nullptr);
            ++records_read;
        } else if (finishing.load()) {
            return;
        }
    }
}

}  // namespace

void start_readers(const Host_Exports& m, Fix_Reading reading)
{
    m.GPS_Open();
    m.Sensor_Open();
    if (reading == Fix_Reading::FULL_FIXES_HANDED_OVER) {
        NQX_VDD_Epoch_Listener listener{[](void* exports, const GPS_Full_Fix* f, const GPS_Sky* sky) {
                                            hand_integrity(*static_cast<const Host_Exports*>(exports), f->time_ms);
                                            sink->epoch(*f, sky);
                                            ++records_read;
                                        },
                                        const_cast<Host_Exports*>(&m)};
        if (m.GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, &listener, sizeof listener, nullptr, 0) != 0)
            reading = Fix_Reading::FULL_FIXES;  // a module without it: read as before
    }
    if (reading == Fix_Reading::FULL_FIXES)
        readers.emplace_back([&m] {
            pthread_setname_np(pthread_self(), "nqx-fixes");
            read_full_fixes(m);
        });
    if (reading == Fix_Reading::RECORDS)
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
        pthread_setname_np(pthread_self(), "nqx-sensors");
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

Replay_Progress replay_progress(const Host_Exports& m)
{
    Replay_Progress p;
    NQX_VDD_Playing_State s{};
    if (m.GPS_Ioctl(0, GPS_IOCTL_GET_PLAYING_STATE, nullptr, 0, &s, sizeof s) != 0)
        return p;
    p.played = s.bytes_total > 0 ? static_cast<double>(s.bytes_played) / static_cast<double>(s.bytes_total) : 0;
    p.ended = s.plays_started > 0 && s.plays_ended >= s.plays_started;
    return p;
}

Keyboard::Keyboard()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0)
        return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

Keyboard::~Keyboard()
{
    if (active_)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

char Keyboard::key(int timeout_ms)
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

// Stops work, joins the readers (they end once a read fails after the stop)
// and unloads the module.
int finish(Host_Module& module, int code)
{
    finishing.store(true);
    (*module).Stop_Work();
    for (std::thread& reader : readers)
        reader.join();
    readers.clear();
    // Ready for another run (a report compares two logs, one after the other).
    finishing.store(false);
    records_read.store(0);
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
    if (const Platform* platform = platform_named(o.platform)) {
        NQX_VDD_Integrity_Rules rules = platform->rules;
        if (module->GPS_Ioctl(0, GPS_IOCTL_SET_INTEGRITY_RULES, &rules, sizeof rules, nullptr, 0) != 0)
            fail("the driver module takes no integrity rules (--platform): it is older than this program");
    }
}

namespace {

// Whether text holds a line that reads as a sentence: '$' or '!', a name of
// letters and digits, a comma, and printable text to the line's end. Binary
// files may hold a '$' by chance, hardly ever a whole such line. A file's last
// line may have no end.
bool holds_sentence_line(const char* text, size_t size, bool whole_file)
{
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '$' && text[i] != '!')
            continue;
        size_t k = i + 1;
        size_t name = 0;
        while (k < size && name < 8 && (std::isupper(static_cast<unsigned char>(text[k])) ||
                                        std::isdigit(static_cast<unsigned char>(text[k])))) {
            ++k;
            ++name;
        }
        if (name < 2 || k >= size || text[k] != ',')
            continue;
        while (k < size && text[k] >= 0x20 && text[k] < 0x7f)
            ++k;
        if (k < size ? text[k] == '\r' || text[k] == '\n' : whole_file)
            return true;
    }
    return false;
}

}  // namespace

// The file to replay, checked, and its size, for the progress line. Read in
// pieces: a log may be larger than memory. A file with no sentence near its
// start is refused before anything is played.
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
        if (f.bytes == 0 && !holds_sentence_line(piece, n, n < sizeof piece)) {
            std::fclose(in);
            fail("no NMEA sentence in " + file + " (none in its first " + std::to_string(n) + " bytes)");
        }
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

void no_sentence_message(const Host_Exports& m, const std::string& file)
{
    NQX_VDD_Counters c = counters(m);
    std::fprintf(stderr, "nqx-vdd: no NMEA sentence in %s (%llu lines, %llu of them refused)\n", file.c_str(),
                 static_cast<unsigned long long>(c.lines_rejected + c.lines_other),
                 static_cast<unsigned long long>(c.lines_rejected));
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
        no_sentence_message(m, file);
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

// The port to read, checked to be a serial device this process may use.
std::string port_or_fail(const Options& o, bool may_be_absent)
{
    std::string port = o.port;
    if (port.empty()) {
        const char* named = getenv("NQX_SMI_COM1");
        port = named != nullptr && *named != '\0' ? named : "/dev/ttyS0";
    }
    // A pattern ("/dev/gps*"): whichever of its devices is there, maybe none yet.
    if (may_be_absent && !port.empty() && port.back() == '*') {
        std::string now = Device_Watch(port).current();
        setenv("NQX_SMI_COM1", now.empty() ? port.c_str() : now.c_str(), 1);
        return port;
    }
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && may_be_absent) {
        setenv("NQX_SMI_COM1", port.c_str(), 1);
        return port;
    }
    if (fd < 0)
        fail("cannot open the port " + port + ": " + strerror(errno) +
             (o.port.empty() ? " (set it with --port DEVICE)"
              : errno == EPERM ? " (a device policy that did not allow it: was its driver loaded only after the "
                                 "service started?)"
                               : ""));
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

report::Driver_Counts driver_counts(const Host_Exports& m, bool full)
{
    report::Driver_Counts d;
    d.lines = counters(m);
    m.GPS_Ioctl(0, GPS_IOCTL_GET_SENTENCE_COUNTS, nullptr, 0, &d.sentences, sizeof d.sentences);
    NQX_VDD_Full_Counters f = full ? full_counters(m) : NQX_VDD_Full_Counters{};
    d.overwritten = full ? f.full_fixes_overwritten : d.lines.fixes_overwritten;
    d.frames_ubx = f.frames_ubx;
    d.frames_rtcm3 = f.frames_rtcm3;
    return d;
}
