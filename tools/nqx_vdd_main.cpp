// nqx-vdd: loads the driver module as a navigation application does and shows
// what it delivers, or serves it to gpsd clients.
#include "board_simulator.h"
#include "gpsd_server.h"
#include "host_module.h"
#include "host_run.h"
#include "printer.h"
#include "report/report_command.h"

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
    "       nqx-vdd report [FILE] [-o PAGE.html] [--unit]\n"
    "       nqx-vdd report live --seconds N [-o PAGE.html] [--port DEVICE] [--baud N|auto] [--capture FILE]\n"
    "                           [--unit]\n"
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
    "report   writes one HTML page of a log (default: the bundled sample) or of a live run\n"
    "         of --seconds: summary, track, sky, signals and their course over time, from\n"
    "         the driver's records; the page needs no network (default name: the log's, with\n"
    "         .html, in the current folder); --capture keeps the lines received in FILE\n"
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
    for (int32_t speed : sorted) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(speed);
    }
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
    const std::string& what = o.command == "serve" || o.command == "report" ? o.source : o.command;
    if (option == "--capture")
        return o.command == "report" && what == "live";
    if (option == "--listen")
        return o.command == "serve";
    if (option == "--interval" || option == "--loop")
        return what == "replay";
    if (option == "--now")
        return o.command == "serve" && what == "replay";
    if (option == "--port" || option == "--baud")
        return what == "live" || what == "capture";
    if (option == "--seconds")
        return o.command == "live" || o.command == "capture" || o.command == "board" ||
               (o.command == "report" && what == "live");
    if (option == "--unit")
        return o.command == "replay" || o.command == "live" || o.command == "report";
    if (option == "--watch")
        return o.command == "replay" || o.command == "live";
    if (option == "--json")
        return o.command == "replay" || o.command == "live" || o.command == "board";
    if (option == "--out")
        return o.command == "capture" || o.command == "report";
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
        o.command != "serve" && o.command != "report")
        fail("unknown command '" + o.command + "'\n" + USAGE, 2);
    bool source_named = false;
    if (o.command == "serve" || o.command == "report")
        o.source = "replay";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (a == "-o")
            a = "--out";
        bool has_source = o.command == "serve" || o.command == "report";
        if (has_source && !source_named && o.file.empty() && (a == "replay" || a == "live")) {
            o.source = a;
            source_named = true;
            continue;
        }
        if (!a.empty() && a[0] != '-') {
            bool replaying = o.command == "replay" || (has_source && o.source == "replay");
            if (replaying && o.file.empty()) {
                o.file = a;
                continue;
            }
            fail("unexpected argument '" + a + "'\n" + USAGE, 2);
        }
        if (a != "--listen" && a != "--interval" && a != "--loop" && a != "--port" && a != "--baud" &&
            a != "--seconds" && a != "--unit" && a != "--watch" && a != "--json" && a != "--out" && a != "--now" &&
            a != "--capture")
            fail("unknown option '" + a + "'\n" + USAGE, 2);
        if (!takes(o, a)) {
            std::string what = has_source ? o.command + " " + o.source : o.command;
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
        } else if (a == "--capture") {
            o.capture = value();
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
    if (o.command == "report" && o.source == "live" && o.seconds <= 0)
        fail("report live needs --seconds N", 2);
    if (o.command == "report" && o.source == "replay" && o.file.empty())
        o.file = default_sample();
    if (o.interval < 0)
        o.interval = o.command == "serve" ? 100 : 20;
    if (o.command == "serve" && o.source == "replay" && o.file.empty())
        o.loop = true;  // the bundled sample is short: it plays again and again
    return o;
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
    if (o.command == "report")
        return report_command(o);
    return live(o, o.command == "capture");
}
