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
