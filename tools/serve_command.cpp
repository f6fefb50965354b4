// nqx-vdd serve: the driver's records to every gpsd client.
#include "commands.h"
#include "gpsd_objects.h"
#include "tap_pieces.h"
#include "device_watch.h"
#include "gpsd_server.h"
#include "hub_link.h"
#include "views.h"
#include "hub_messages.h"
#include "network_source.h"
#include "receiver/receiver_session.h"
#include "receiver_writer.h"
#include "ntrip/gga_sentence.h"
#include "ntrip/ntrip_client.h"
#include "timing/local_clock.h"
#include "timing/time_feed.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// Whether a reader's records are wanted: the reader sleeps while they are not
// (the sentence tap's, the time samples' without a time sink).
class Reader_Gate {
public:
    void set(bool on)
    {
        Annotated_Lock hold(lock_);
        if (on && !on_)
            opened_ns_ = now_realtime_ns();
        on_ = on;
        changed_.notify_all();
    }
    // False once the program ends.
    bool wait_on()
    {
        Annotated_Lock hold(lock_);
        while (!on_ && !ending_)
            annotated_wait(changed_, lock_);
        return !ending_;
    }
    void end()
    {
        Annotated_Lock hold(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    // When it last opened (CLOCK_REALTIME): records from before are stale.
    int64_t opened_ns()
    {
        Annotated_Lock hold(lock_);
        return opened_ns_;
    }

private:
    static int64_t now_realtime_ns()
    {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    Annotated_Mutex lock_;
    std::condition_variable changed_;
    bool on_ NQX_GUARDED_BY(lock_) = false;
    bool ending_ NQX_GUARDED_BY(lock_) = false;
    int64_t opened_ns_ NQX_GUARDED_BY(lock_) = 0;
};

// The path of the device served: read by the readers' threads, changed by
// the main loop when a receiver is served on another port.
class Device_Name {
public:
    explicit Device_Name(std::string path) : path_(std::move(path)) {}
    std::string get() const
    {
        Annotated_Lock hold(lock_);
        return path_;
    }
    void set(std::string path)
    {
        Annotated_Lock hold(lock_);
        path_ = std::move(path);
    }

private:
    mutable Annotated_Mutex lock_;
    std::string path_ NQX_GUARDED_BY(lock_);
};

// Turns the driver's records into gpsd reports for every client.
class Server_Sink : public Report_Sink {
public:
    // zone_minutes: where the unit's records keep their times (UTC+8), or 0.
    Server_Sink(Device_Reports& server, const Device_Name& device, Latest_Position& position, int zone_minutes)
        : server_(server), device_(device), position_(position), zone_minutes_(zone_minutes)
    {
    }

    void fix(const GPS_Fix_Record& r) override
    {
        {
            Annotated_Lock hold(lock_);
            last_fix_ = r;
            have_fix_ = true;
        }
        server_.publish(gpsd::tpv(r, device_.get(), zone_minutes_));
    }
    void satellites(const GSV_Record& v) override
    {
        if (v.satellite_count <= 0)
            return;
        GPS_Fix_Record fix;
        bool have_fix;
        {
            Annotated_Lock hold(lock_);
            fix = last_fix_;
            have_fix = have_fix_;
        }
        server_.publish(gpsd::sky(v, have_fix ? &fix : nullptr, device_.get()));
    }
    void epoch(const GPS_Full_Fix& f, const GPS_Sky* sky) override
    {
        // The receiver's cycle, from the times of two epochs in a row.
        if (f.known & GPS_FULL_FIX_HAS_TIME) {
            if (last_time_ms_ >= 0 && f.time_ms > last_time_ms_ && f.time_ms - last_time_ms_ <= 10000)
                server_.set_cycle(static_cast<double>(f.time_ms - last_time_ms_) / 1000.0);
            last_time_ms_ = f.time_ms;
        }
        position_.update(f);
        const std::string device = device_.get();
        gpsd::Json t = gpsd::tpv(f, device);
        gpsd::Json s = sky != nullptr && sky->count > 0 ? gpsd::sky(*sky, &f, device) : gpsd::Json();
        gpsd::Json g = gpsd::gst(f, device);
        if (!server_.integrity_watched() || !have_integrity_ || integrity_.time_ms != f.time_ms)
            return server_.publish_epoch({&t, &s, &g});
        gpsd::Json with = t;
        gpsd::add_integrity(with, integrity_);
        gpsd::Json i = gpsd::integrity(integrity_, device);
        server_.publish_epoch({&t, &s, &g}, &with, &i);
    }
    // Kept for the epoch that follows; a change of level is said on stderr.
    void integrity(const GPS_Integrity& state) override
    {
        uint8_t before = have_integrity_ ? integrity_.level : uint8_t{GPS_INTEGRITY_OK};
        if (state.level != before) {
            std::string time = gpsd::iso_time_ms(state.time_ms, (state.known & GPS_INTEGRITY_HAS_DATE) ? GPS_FULL_FIX_HAS_DATE : 0);
            std::string why = gpsd::integrity_signs_text(state.level_signs);
            std::fprintf(stderr, "nqx-vdd: integrity %s%s%s%s%s\n", gpsd::integrity_level_name(state.level),
                         time.empty() ? "" : " at ", time.c_str(), why.empty() ? "" : ": ", why.c_str());
        }
        integrity_ = state;
        have_integrity_ = true;
    }
    // gpsd's clients refuse classes they do not know: the driver's extras stay here.
    void sensor(const Sensor_Record&) override {}
    void antenna(int32_t) override {}
    void firmware(const std::string&) override {}

private:
    Device_Reports& server_;
    const Device_Name& device_;
    Latest_Position& position_;  // for a caster that wants it
    const int zone_minutes_;
    int64_t last_time_ms_ = -1;  // one epoch at a time, on whichever thread hands them over
    GPS_Integrity integrity_{};   // the epoch's, handed over just before it
    bool have_integrity_ = false;
    Annotated_Mutex lock_;  // the unit's record and view come on two readers' threads
    GPS_Fix_Record last_fix_ NQX_GUARDED_BY(lock_) = {};
    bool have_fix_ NQX_GUARDED_BY(lock_) = false;
};

// What a network source cannot be given, said before anything starts.
void network_source_or_fail(const Options& o)
{
    std::string why;
    Network_Source::Address address;
    if (!Network_Source::parse(o.port, &address, &why))
        fail(why, 2);
    if (!o.settings_file.empty())
        fail("--receiver-settings needs a receiver on a serial port, not " + o.port, 2);
    // A sentence's arrival over a network is late by the network's delays,
    // which vary from milliseconds to seconds: such a time is worse than
    // none, unless the user knows the path (a LAN with one hop, say).
    if ((o.shm_unit >= 0 || !o.chrony.empty()) && !o.network_time)
        fail("--shm and --chrony take the time of a receiver on a serial port: the arrival of " + o.port +
                 "'s sentences is late by the network's varying delays (give --network-time to feed a clock "
                 "from it all the same)",
             2);
    if (!o.pps.empty())
        fail("--pps needs a receiver on a serial port or a PPS device beside it, not " + o.port, 2);
}

}  // namespace

int serve_command(const Options& o)
{
    if (!o.sources.empty() || !o.control.empty() || !o.sources_file.empty() || !o.more_files.empty())
        return serve_sources(o);
    if (o.unit && (o.shm_unit >= 0 || !o.chrony.empty() || !o.pps.empty()))
        fail("--shm, --chrony and --pps feed a clock from the standard profile's epochs: the unit's profile "
             "(--unit) makes no time samples",
             2);
    const bool replaying = o.source == "replay";
    std::string file, port;
    // NMEA from the network: the driver reads a terminal the bytes are written to.
    std::unique_ptr<Network_Source> network;
    if (replaying) {
        file = o.file.empty() ? default_sample() : o.file;
        replay_file_or_fail(file);
    } else if (Network_Source::is_network(o.port)) {
        network_source_or_fail(o);
        network = std::make_unique<Network_Source>();
        std::string why;
        if (!network->open(o.port, &why))
            fail(why);
        setenv("NQX_SMI_COM1", network->terminal().c_str(), 1);
        port = o.port;
    } else {
        // A receiver not plugged in yet is waited for, clients served meanwhile.
        port = port_or_fail(o, true);
    }
    std::unique_ptr<Device_Watch> port_watch;
    if (!replaying && !network)
        port_watch = std::make_unique<Device_Watch>(port);
    gpsd::Device device;
    // A pattern's device is whichever of them is there (the pattern itself
    // names the device while none is).
    std::string serving = replaying ? real_path(file) : network ? port : port_watch->is_pattern() ? port_watch->current() : port;
    device.path = serving.empty() ? port : serving;
    device.activated = gpsd::iso_now();
    device.present = replaying || network || port_watch->present();
    Device_Name device_name(device.path);
    // A speed found on the line is not known yet: left out; a network's has none.
    device.bps = replaying || network ? 0 : (o.baud > 0 ? o.baud : o.baud == 0 ? 0 : o.unit ? 19200 : 9600);

    std::string error;
    // One source of several: its reports go to the hub that serves them all.
    std::unique_ptr<Hub_Link> hub_link;
    std::unique_ptr<Gpsd_Server> own_server;
    if (const char* link = std::getenv(hub::LINK_VARIABLE); link != nullptr) {
        hub_link = std::make_unique<Hub_Link>(std::atoi(link));
        unsetenv(hub::LINK_VARIABLE);
    } else {
        Gpsd_Server::Limits limits;
        limits.report_gap = std::chrono::milliseconds(o.report_gap_ms);
        own_server = std::make_unique<Gpsd_Server>(device, limits);
        // A log can be read faster than any client takes it: the replay waits
        // for its readers rather than leave them behind.
        own_server->set_paced(replaying);
        // Started by systemd's socket: its sockets, not --listen.
        bool activated = own_server->adopt_activation_sockets(&error);
        if (!activated && !error.empty())
            fail(error);
        if (!activated && !own_server->listen(o.listen, &error))
            fail(error);
    }
    Device_Reports& server = hub_link ? static_cast<Device_Reports&>(*hub_link) : own_server->device(0);
    // The time service: each good sample to the segments and chrony, and TOFF
    // and PPS to the clients that watch them.
    Time_Feed time_feed;
    if (!time_feed.open(o, &error))
        fail(error);
    time_feed.say = [](const std::string& line) { std::fprintf(stderr, "nqx-vdd: %s\n", line.c_str()); };
    time_feed.listener = [&server, &time_feed, &device_name, &o](const GPS_Time_Sample& s) {
        if (!server.timing_watched())
            return;
        const std::string device = device_name.get();
        server.publish_timing(gpsd::toff(s, device, time_feed.shm_name()));
        // A PPS object names its kernel device, or the port whose line it is.
        if (s.flags & GPS_TIME_SAMPLE_HAS_PPS)
            server.publish_timing(gpsd::pps(s, !o.pps.empty() && o.pps[0] == '/' ? o.pps : device,
                                            time_feed.pps_shm_name()));
    };
    // RTK corrections: the caster is checked before anything starts.
    Ntrip_Source caster;
    if (!o.ntrip.empty()) {
        if (replaying)
            fail("--ntrip writes corrections to a receiver: it needs serve live", 2);
        if (!parse_ntrip_url(o.ntrip, &caster, &error) || caster.mount.empty() ||
            (!o.ntrip_credentials.empty() && !read_ntrip_credentials(o.ntrip_credentials, &caster, &error)))
            fail(error.empty() ? "--ntrip names no mount point (nqx-vdd ntrip --sourcetable lists them)" : error, 2);
        // A password in the address was in our argv, where every user's ps
        // sees it until it is hidden: said, so that it moves.
        if (!caster.password.empty())
            std::fprintf(stderr, "nqx-vdd: the --ntrip address holds a password, which any user can read from the "
                                 "process list while it starts: give it in NQX_VDD_NTRIP_PASSWORD, a "
                                 "--ntrip-credentials file or a systemd credential instead\n");
        // systemd's LoadCredential=ntrip-credentials:FILE, read as the file is.
        if (const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
            folder != nullptr && caster.password.empty() && o.ntrip_credentials.empty()) {
            std::string file = std::string(folder) + "/ntrip-credentials";
            if (access(file.c_str(), R_OK) == 0 && !read_ntrip_credentials(file, &caster, &error))
                fail(error, 2);
        }
        credentials_from_environment(&caster);
    }
    // The receiver taken to its set before the driver opens the port: the
    // driver then reads at the set's speed.
    Options run = o;
    // The terminal takes any speed: nothing to find.
    if (network)
        run.baud = 9600;
    auto configure = [&run, &o](const std::string& path) {
        if (o.settings_file.empty() || path.empty())
            return;
        uint32_t speed = 0;
        std::string why;
        auto log = [&path](const std::string& line) { std::fprintf(stderr, "nqx-vdd: receiver %s: %s\n", path.c_str(), line.c_str()); };
        if (!receiver::configure_receiver(path, o.baud > 0 ? static_cast<uint32_t>(o.baud) : 0, o.settings_file,
                                          o.settings_set, std::chrono::milliseconds(o.patience_ms), log, &speed, &why)) {
            std::fprintf(stderr, "nqx-vdd: receiver %s not taken to its settings (%s): served as it is\n", path.c_str(),
                         why.c_str());
            return;
        }
        if (o.baud != 0)
            run.baud = static_cast<int>(speed);
    };
    if (!replaying) {
        std::string why;
        receiver::Settings checked;
        if (!o.settings_file.empty() && !receiver::read_settings_file(o.settings_file, o.settings_set, &checked, &why))
            fail(why, 2);
        if (device.present)
            configure(serving);
        if (run.baud != o.baud && !network)
            server.set_speed(run.baud);
    }
    Latest_Position position;
    Host_Module module;
    Server_Sink reports(server, device_name, position, o.unit ? 480 : 0);
    // The live page, metrics and MQTT, of this process's own server (a
    // source of several is shown by the hub's).
    std::unique_ptr<live::Views> views;
    const Host_Exports* exports = nullptr;  // once loaded, before the views start
    std::atomic<bool> there{device.present};
    if (own_server) {
        Gpsd_Server* served = own_server.get();
        views = live::load_views(o, [served] { return live::Service_Counts{served->client_count(), 0}; },
                                               &error);
        if (!views && !error.empty())
            fail(error, 2);
    }
    // What the views show beside the records: asked on their thread, or
    // sent to the hub's once a second.
    auto status = [&exports, &o, &there, replaying] {
        live::Device_Status s;
        s.counts = driver_counts(*exports, !o.unit);
        s.present = there.load();
        s.time_known = !replaying && !o.unit &&
                       exports->GPS_Ioctl(0, GPS_IOCTL_GET_TIME_STATE, nullptr, 0, &s.time, sizeof s.time) == 0;
        return s;
    };
    std::unique_ptr<Hub_Records> shown_by_hub;
    if (hub_link && std::getenv(hub::RECORDS_VARIABLE) != nullptr)
        shown_by_hub = std::make_unique<Hub_Records>(*hub_link, [status] {
            live::Device_Status d = status();
            hub::Source_Status s{};
            s.counts = d.counts;
            s.time = d.time;
            s.time_known = d.time_known;
            s.present = d.present;
            return s;
        });
    std::unique_ptr<live::Both_Sinks> both;
    if (views)
        both = std::make_unique<live::Both_Sinks>(reports, views->add_device(device.path, o.unit, status));
    else if (shown_by_hub)
        both = std::make_unique<live::Both_Sinks>(reports, *shown_by_hub);
    load_or_fail(module, run, replaying, both ? static_cast<Report_Sink&>(*both) : reports);
    const Host_Exports& m = *module;
    exports = &m;
    time_feed.checks = [&m] {
        NQX_VDD_Time_Checks c{};
        m.GPS_Ioctl(0, GPS_IOCTL_GET_TIME_CHECKS, nullptr, 0, &c, sizeof c);
        return c;
    };
    if (!replaying && !Time_Feed::configure(m, o, &error)) {
        module.remove_folder();
        fail(error);
    }
    bool working = device.present;
    if (working && m.Start_Work() != 0) {
        module.remove_folder();
        fail(replaying ? "the driver did not start its log-file player" : "the driver cannot open the port " + port);
    }
    // auto, with nothing to learn the delay from: said, with what is applied.
    if (!replaying && time_feed.feeds() && !o.delay_set && o.pps.empty()) {
        Local_Clock clock = local_clock();
        if (!clock.trusted)
            std::fprintf(stderr, "nqx-vdd: --time-offset auto cannot learn the receiver's delay here (%s, and no "
                                 "--pps): 0 is applied, so the samples are late by the receiver's delay, until "
                                 "the clock is synchronised\n", clock.why.c_str());
    }
    if (working && !replaying && !time_feed.start_pps(m, o, &error)) {
        std::fprintf(stderr, "nqx-vdd: %s\n", error.c_str());
        return finish(module, 1);
    }
    // Clients' commands for the receiver, only when allowed.
    std::unique_ptr<Receiver_Writer> receiver_writer;
    if (o.receiver_commands && !replaying) {
        receiver_writer = std::make_unique<Receiver_Writer>([&m](const std::string& bytes) {
            return m.GPS_Ioctl(0, GPS_IOCTL_SEND_TO_RECEIVER, const_cast<char*>(bytes.data()),
                               static_cast<int32_t>(bytes.size()), nullptr, 0) == 0;
        });
        server.on_receiver_command([&receiver_writer](const std::string& client, const std::string& bytes, std::string* why) {
            return receiver_writer->take(client, bytes, why);
        });
    }
    // The sentences as received, for clients that watch NMEA or raw: the tap
    // runs only while one does (a copy and a wake-up a line otherwise), and
    // its reader sleeps meanwhile.
    Reader_Gate tap;
    // --capture: every line and frame as received, to a file, for as long as
    // the service runs (the tap then runs all along).
    FILE* capture = nullptr;
    if (!o.capture.empty() && !replaying) {
        capture = std::fopen(o.capture.c_str(), "wb");
        if (capture == nullptr)
            fail("cannot write the capture to " + o.capture + ": " + strerror(errno));
        m.GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(1), 0, nullptr, 0);
        tap.set(true);
    }
    server.on_sentence_watchers([&m, &tap, capture](bool watched) {
        bool on = watched || capture != nullptr;
        m.GPS_Ioctl(0, GPS_IOCTL_SET_SENTENCE_TAP, reinterpret_cast<void*>(on ? 1 : 0), 0, nullptr, 0);
        tap.set(on);
    });
    server.on_integrity_watchers([](bool) {});
    // The time samples: read while a segment or chrony takes them, or a client
    // watches TOFF or PPS; their reader sleeps otherwise (a wake-up an epoch).
    Reader_Gate timing;
    if (time_feed.feeds())
        timing.set(true);
    else
        server.on_timing_watchers([&timing](bool watched) { timing.set(watched); });
    if (own_server) {
        own_server->start();
        if (views && !views->start(&error))
            fail(error);
        if (views && !views->http_address().empty())
            std::fprintf(stderr, "nqx-vdd: the live page and metrics on http://%s/\n", views->http_address().c_str());
    } else {
        // The hub is told the device as it is now, and ends this source when it goes.
        hub_link->start([] { request_stop(); });
        if (device.bps > 0)
            hub_link->set_speed(device.bps);
        // A port on probation (--give-up) is told there once it has sent what a receiver sends.
        if (device.present && o.give_up_seconds == 0)
            hub_link->set_path(device.path);
        else
            hub_link->set_present(false);
    }
    // Live, each epoch's reports go out from the driver's own thread; a
    // replay's wait for its clients would hold up the log's player instead.
    // The unit's profile: its 40-byte records and its view, as the unit's applications read them.
    start_readers(m, o.unit ? Fix_Reading::RECORDS
                     : replaying ? Fix_Reading::FULL_FIXES
                                 : Fix_Reading::FULL_FIXES_HANDED_OVER);
    if (!replaying)
        start_time_reader(
            m,
            [&time_feed, &timing](const GPS_Time_Sample& s) {
                // What waited while nobody wanted it is not told late.
                if (s.arrival_realtime_ns >= timing.opened_ns())
                    time_feed.sample(s);
            },
            [&timing] { return timing.wait_on(); });
    readers.emplace_back([&m, &server, &tap, capture] {
        pthread_setname_np(pthread_self(), "nqx-sentences");
        Tap_Pieces whole;
        while (tap.wait_on()) {
            GPS_Sentence piece;
            if (m.GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_SENTENCE, &piece, sizeof piece, nullptr) != 0) {
                if (finishing.load())
                    return;
                continue;
            }
            if (!whole.add(piece))
                continue;
            if (capture != nullptr) {
                // Lines ended as the driver's own capture ends them; frames as they came.
                std::fwrite(whole.bytes.data(), 1, whole.bytes.size(), capture);
                if (whole.kind == GPS_SENTENCE_NMEA)
                    std::fwrite("\r\n", 1, 2, capture);
                std::fflush(capture);
            }
            if (whole.kind != GPS_SENTENCE_NMEA)
                server.publish_frame(whole.bytes);
            else if (whole.is_sentence())
                server.publish_sentence(whole.bytes.data(), whole.bytes.size());
        }
    });
    std::unique_ptr<Ntrip_Client> corrections;
    if (!caster.host.empty()) {
        Ntrip_Client::Settings settings;
        settings.source = caster;
        settings.gga_interval = std::chrono::seconds(o.ntrip_gga);
        corrections = std::make_unique<Ntrip_Client>(
            settings,
            [&m](const uint8_t* bytes, size_t size) {
                // Whole frames, written or not, are the stream alive; while
                // work is not running nothing is framed, and nothing judged.
                auto frames = [&m] {
                    NQX_VDD_Correction_State c{};
                    m.GPS_Ioctl(0, GPS_IOCTL_GET_CORRECTION_STATE, nullptr, 0, &c, sizeof c);
                    return c.frames_written + c.frames_unwritten;
                };
                uint64_t before = frames();
                if (m.GPS_Ioctl(0, GPS_IOCTL_SEND_CORRECTIONS, const_cast<uint8_t*>(bytes), static_cast<int32_t>(size),
                                nullptr, 0) != 0)
                    return true;
                return frames() > before;
            },
            [&position] { return position.gga(); },
            [](const std::string& line) { std::fprintf(stderr, "nqx-vdd: %s\n", line.c_str()); });
        if (!corrections->start())
            fail("cannot start the NTRIP client");
    }
    if (network)
        network->start([](const std::string& line) { std::fprintf(stderr, "nqx-vdd: %s\n", line.c_str()); });
    // Every way out ends the tap's reader and the corrections first.
    auto finish_serving = [&](int code) {
        if (network) {
            network->stop();
            if (network->bytes_dropped() > 0)
                std::fprintf(stderr, "nqx-vdd: %s: %llu of %llu bytes came faster than the driver read them: dropped\n",
                             o.port.c_str(), static_cast<unsigned long long>(network->bytes_dropped()),
                             static_cast<unsigned long long>(network->bytes_in()));
        }
        if (corrections) {
            corrections->stop();
            NQX_VDD_Correction_State c{};
            if (m.GPS_Ioctl(0, GPS_IOCTL_GET_CORRECTION_STATE, nullptr, 0, &c, sizeof c) == 0)
                std::fprintf(stderr,
                             "nqx-vdd: corrections: %llu frames (%llu bytes) written to the receiver, %llu it did not "
                             "take, %llu bytes dropped\n",
                             static_cast<unsigned long long>(c.frames_written),
                             static_cast<unsigned long long>(c.bytes_written),
                             static_cast<unsigned long long>(c.frames_unwritten),
                             static_cast<unsigned long long>(c.bytes_dropped));
        }
        tap.end();
        timing.end();
        if (views)
            views->stop();
        if (own_server) {
            own_server->stop();
        } else {
            hub_link->stop();
            if (hub_link->dropped() > 0)
                std::fprintf(stderr, "nqx-vdd: %llu reports the service could not take in time were dropped\n",
                             static_cast<unsigned long long>(hub_link->dropped()));
        }
        // Its last write is done before the driver goes.
        receiver_writer.reset();
        if (capture != nullptr) {
            uint64_t lost = full_counters(m).sentences_overwritten;
            // The tap's reader ends with the driver: the file is closed after.
            code = finish(module, code);
            std::fclose(capture);
            if (lost > 0)
                std::fprintf(stderr, "nqx-vdd: the capture %s misses pieces of %llu lines the tap dropped before "
                                     "they were written\n",
                             o.capture.c_str(), static_cast<unsigned long long>(lost));
            return code;
        }
        return finish(module, code);
    };
    if (own_server)
        std::fprintf(stderr, "nqx-vdd: serving gpsd clients on %s from %s\n", own_server->bound_address().c_str(),
                     device.path.c_str());
    if (!working)
        std::fprintf(stderr, "nqx-vdd: %s is not there yet: waiting for it\n", port.c_str());
    if (replaying && !o.now && own_server) {
        std::fprintf(stderr, "nqx-vdd: the replay starts when a client watches\n");
        if (!own_server->wait_for_watcher([] { return stop_requested.load(); })) {
            return finish_serving(0);
        }
    }
    if (replaying)
        m.GPS_Ioctl(0, GPS_IOCTL_SET_REPLAY_WAITS, reinterpret_cast<void*>(1), 0, nullptr, 0);
    if (replaying && m.Start_Playing_LogFile(file.c_str(), o.interval, o.loop ? 1 : 0) != 0) {
        // Threads run: they end before the process does.
        std::fprintf(stderr, "nqx-vdd: the driver cannot play %s\n", file.c_str());
        return finish_serving(1);
    }
    bool told = false;
    // --baud auto: the speed is told once it is found (it has held while
    // sentences came), not each speed tried on the way.
    int trial_speed = 0;
    uint64_t parsed_at_trial = 0;
    auto trial_since = std::chrono::steady_clock::now();
    bool speed_told = false;
    // --give-up: a port that has sent nothing parsed since it was opened.
    auto working_since = std::chrono::steady_clock::now();
    bool judged = false, gave_up = false;
    while (!stop_requested.load()) {
        // Looked at: a replay's end, a speed being found. Otherwise the loop
        // sleeps until a stop (a silent line wakes nothing here).
        bool replay_running = replaying && !o.loop && !told;
        bool speed_unknown = working && !replaying && !network && o.baud == 0;
        // A port whose folder is not there yet (/dev/serial/by-id before the
        // first adapter) cannot be watched: it is looked for each second.
        bool unwatched = port_watch && port_watch->fd() < 0;
        int timeout = replay_running ? 100 : speed_unknown ? (speed_told ? 5000 : 100) : unwatched ? 1000 : -1;
        // --give-up: whether what the port sends is a receiver's is looked at
        // five times a second until it is known.
        bool judging = o.give_up_seconds > 0 && working && !replaying && !judged;
        if (judging && (timeout < 0 || timeout > 200))
            timeout = 200;
        if (wait_for_stop_request(timeout, port_watch ? port_watch->fd() : -1))
            break;
        if (judging) {
            NQX_VDD_Full_Counters frames = full_counters(m);
            // A sentence, or a whole binary frame of a receiver that sends no NMEA.
            if (counters(m).sentences_parsed > 0 || frames.frames_ubx > 0 || frames.frames_rtcm3 > 0) {
                judged = true;
                server.set_path(serving);
            } else if (std::chrono::steady_clock::now() - working_since >= std::chrono::seconds(o.give_up_seconds)) {
                std::fprintf(stderr, "nqx-vdd: nothing a receiver sends came from %s in %d s: left alone\n",
                             serving.c_str(), o.give_up_seconds);
                gave_up = true;
                break;
            }
        }
        if (port_watch) {
            // The receiver came or went: work starts when it first comes (the
            // driver opens it again by itself after that); clients are told.
            port_watch->drain();
            std::string now = port_watch->current();
            bool present = !now.empty();
            // A pattern's receiver gone and another there: work moves to it.
            if (working && present && port_watch->is_pattern() && now != serving && !Device_Watch(serving).present()) {
                m.Stop_Work();
                working = false;
            }
            bool moved = present && !working && port_watch->is_pattern() && now != serving;
            if (moved) {
                setenv("NQX_SMI_COM1", now.c_str(), 1);
                serving = now;
                device_name.set(now);
            }
            if (present && !working) {
                configure(serving);
                if (m.Start_Work() != 0) {
                    // Why, in the words of an open of our own.
                    std::string device_path = now.empty() ? port : now;
                    int fd = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                    int why = fd < 0 ? errno : 0;
                    if (fd >= 0)
                        ::close(fd);
                    std::fprintf(stderr, "nqx-vdd: %s came but cannot be opened%s%s%s\n", device_path.c_str(),
                                 why != 0 ? ": " : "", why != 0 ? strerror(why) : "",
                                 why == EPERM ? " (a device policy that did not allow it: was its driver loaded "
                                                "only after the service started?)"
                                              : "");
                    continue;
                }
                working = true;
                working_since = std::chrono::steady_clock::now();
                // Told active only once it is open: a receiver that cannot be
                // opened is never listed.
                if (port_watch->is_pattern() && o.give_up_seconds == 0)
                    server.set_path(serving);
                if (!time_feed.start_pps(m, o, &error))
                    std::fprintf(stderr, "nqx-vdd: %s\n", error.c_str());
            }
            if (working && (o.give_up_seconds == 0 || judged)) {
                server.set_present(present);
                there.store(present);
            }
        }
        if (speed_unknown) {
            SerialPort_Info info{};
            m.Get_SerialPort_Info(&info);
            uint64_t parsed = counters(m).sentences_parsed;
            if (info.port_state != 2 || info.baud_rate != trial_speed) {
                trial_speed = info.port_state == 2 ? info.baud_rate : 0;
                parsed_at_trial = parsed;
                trial_since = std::chrono::steady_clock::now();
            } else if (trial_speed > 0 && parsed > parsed_at_trial + 2 &&
                       std::chrono::steady_clock::now() - trial_since >= std::chrono::seconds(2)) {
                server.set_speed(trial_speed);
                speed_told = true;
            }
        }
        if (!told && replaying && !o.loop && replay_progress(m).ended) {
            told = true;
            if (replay_outcome(m, file, true) != 0)
                break;
            std::fprintf(stderr, "nqx-vdd: the replay has ended; still serving its last fix (Ctrl-C stops)\n");
            // The views count every line, those after the last epoch too.
            if (views)
                views->nudge();
            if (shown_by_hub)
                shown_by_hub->send_status();
        }
    }
    int code = gave_up ? EXIT_NOT_A_RECEIVER : told && counters(m).sentences_parsed == 0 ? 1 : 0;
    if (!replaying && working)
        report_overwritten(m);
    return finish_serving(code);
}
