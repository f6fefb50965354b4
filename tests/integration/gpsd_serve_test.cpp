// nqx-vdd serve with gpsd's own clients and with misbehaving ones, over real
// sockets.
#include "host_child.h"
#include "module_fixture.h"
#include "test_pty.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string SAMPLE = NQX_SAMPLE_LOG;
const std::string LONG_LOG = std::string(NQX_TEST_DATA_DIR) + "/real/signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea";

// nqx-vdd serve on a free port of the loopback.
class Server {
public:
    // With a wrapper (a program and its arguments), the wrapper runs nqx-vdd.
    explicit Server(const std::vector<std::string>& source, std::vector<std::string> wrapper = {})
    {
        std::vector<std::string> args{"serve", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), source.begin(), source.end());
        if (wrapper.empty()) {
            child_ = std::make_unique<Child>(args, std::vector<std::string>{});
        } else {
            std::string program = wrapper.front();
            wrapper.erase(wrapper.begin());
            wrapper.push_back(NQX_HOST_PROGRAM);
            wrapper.insert(wrapper.end(), args.begin(), args.end());
            child_ = std::make_unique<Child>(wrapper, std::vector<std::string>{}, program);
        }
        std::string err = child_->err_until("\n");
        int port = 0;
        size_t at = err.find("serving gpsd clients on 127.0.0.1:");
        if (at != std::string::npos)
            std::sscanf(err.c_str() + at, "serving gpsd clients on 127.0.0.1:%d", &port);
        port_ = port;
    }
    // A server that ends badly (a sanitizer's report included) fails the test.
    ~Server()
    {
        if (child_) {
            Outcome r = stop();
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    Child& child() { return *child_; }
    Outcome stop()
    {
        child_->terminate();
        Outcome r = child_->wait();
        child_.reset();
        return r;
    }

private:
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

// A client of our own on a plain socket.
class Client {
public:
    explicit Client(int port, int receive_buffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        // A server that stops reading makes a send fail after this, not hang
        // the test until its time limit.
        timeval send_limit{20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send_text(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // The next line, without its CR LF; false at the end or after timeout_ms.
    bool line(std::string* out, int timeout_ms = 20000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                *out = buffer_.substr(0, lf > 0 && buffer_[lf - 1] == '\r' ? lf - 1 : lf);
                buffer_.erase(0, lf + 1);
                return true;
            }
            if (!fill(end))
                return false;
        }
    }
    // The next object of the class, skipping others.
    bool next_of(const std::string& name, json* out, int timeout_ms = 20000)
    {
        std::string text;
        while (line(&text, timeout_ms)) {
            json j = json::parse(text, nullptr, false);
            if (j.is_object() && j.value("class", "") == name) {
                *out = j;
                return true;
            }
        }
        return false;
    }
    // Reads and drops everything until the server closes the connection.
    bool closed_by_server(int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (fill(end))
            buffer_.clear();
        return ended_;
    }

private:
    bool fill(std::chrono::steady_clock::time_point end)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (ended_ || left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    std::string buffer_;
};

const char WATCH_JSON[] = "?WATCH={\"enable\":true,\"json\":true};\n";

// The fixes of the sample as the driver's records, read in this process in
// the profile serve uses, by their time as gpsd writes it.
std::map<std::string, GPS_Full_Fix> sample_records()
{
    test_support::Temp_Dir dir;
    Loaded_Module m(dir.path(), "USE_LOGFILE_PLAYING=1\nSTANDARD_NMEA=1\nTIME_ZONE_MINUTES=0\n");
    std::map<std::string, GPS_Full_Fix> records;
    if (m->Start_Work() != 0)
        return records;
    m->GPS_Open();
    std::mutex lock;
    std::thread reader([&] {
        GPS_Full_Fix r;
        while (m->GPS_Read(GPS_DEVICE_HANDLE, GPS_READ_FULL_FIX, &r, sizeof r, nullptr) == 0) {
            time_t seconds = static_cast<time_t>(r.time_ms / 1000);
            tm utc{};
            gmtime_r(&seconds, &utc);
            char time[96];
            std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                          static_cast<int>(r.time_ms % 1000));
            std::lock_guard<std::mutex> hold(lock);
            records[time] = r;
        }
    });
    // Looping, as serve plays it: the last epoch of the file is closed by the
    // first sentence of the next pass.
    m->Start_Playing_LogFile(SAMPLE.c_str(), 1, 1);
    auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard<std::mutex> hold(lock);
        if (records.size() >= 20 || std::chrono::steady_clock::now() > end)
            break;
    }
    m->Stop_Work();
    reader.join();
    return records;
}

// A TPV says what its full fix says: gpsd's units, nothing lost but the
// printed digits.
void expect_tpv_of_record(const json& tpv, const std::map<std::string, GPS_Full_Fix>& records)
{
    ASSERT_TRUE(tpv.contains("time")) << tpv;
    auto found = records.find(tpv["time"].get<std::string>());
    ASSERT_NE(found, records.end()) << "no record at " << tpv["time"];
    const GPS_Full_Fix& r = found->second;
    EXPECT_EQ(tpv["mode"], r.mode) << tpv;
    ASSERT_EQ(tpv.contains("lat"), r.mode >= 2) << tpv;
    if (r.mode < 2)
        return;
    EXPECT_NEAR(tpv["lat"].get<double>(), r.latitude, 1e-9) << tpv;
    EXPECT_NEAR(tpv["lon"].get<double>(), r.longitude, 1e-9) << tpv;
    ASSERT_EQ(tpv.contains("speed"), (r.known & GPS_FULL_FIX_HAS_SPEED) != 0) << tpv;
    if (tpv.contains("speed")) {
        EXPECT_NEAR(tpv["speed"].get<double>(), r.speed, 1e-3) << tpv;
    }
    // An epoch with RMC alone stays 3D without an altitude of its own.
    ASSERT_EQ(tpv.contains("altMSL"), r.mode == 3 && (r.known & GPS_FULL_FIX_HAS_ALTITUDE)) << tpv;
    if (tpv.contains("altMSL")) {
        EXPECT_NEAR(tpv["altMSL"].get<double>(), r.altitude_msl, 1e-4) << tpv;
        EXPECT_NEAR(tpv["altHAE"].get<double>(), r.altitude_msl + r.geoid_separation, 1e-4) << tpv;
    } else {
        EXPECT_FALSE(tpv.contains("altMSL")) << tpv;
    }
    EXPECT_EQ(tpv["device"], SAMPLE);
}

}  // namespace

TEST(GpsdServe, GpspipeAndPythonClientsAtOnceReceiveTheRecords)
{
    const std::map<std::string, GPS_Full_Fix> records = sample_records();
    ASSERT_EQ(records.size(), 20u);
    Server server({"replay", SAMPLE, "--interval", "2", "--loop"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never");

    test_support::Temp_Dir tmp;
    tmp.write("client.py",
              "import json, sys, gps\n"
              "session = gps.gps(host='127.0.0.1', port=sys.argv[1], mode=gps.WATCH_ENABLE)\n"
              "seen = 0\n"
              "for report in session:\n"
              "    if report['class'] == 'TPV':\n"
              "        print(json.dumps(dict(report)), flush=True)\n"
              "        seen += 1\n"
              "        if seen == 10:\n"
              "            break\n");
    Child gpspipe({"-w", "-n", "40", server.address()}, {}, "gpspipe");
    Child python({tmp.file("client.py"), std::to_string(server.port())}, {}, "/usr/bin/python3");
    Outcome piped = gpspipe.wait();
    Outcome pythons = python.wait();

    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    std::vector<json> objects = objects_of(piped.out);
    ASSERT_EQ(objects.size(), 40u);
    EXPECT_EQ(objects[0]["class"], "VERSION");
    EXPECT_EQ(objects[0]["proto_major"], 3);
    EXPECT_EQ(objects[1]["class"], "DEVICES");
    EXPECT_EQ(objects[1]["devices"][0]["path"], SAMPLE);
    EXPECT_EQ(objects[1]["devices"][0]["driver"], "NMEA0183");
    EXPECT_EQ(objects[2]["class"], "WATCH");
    EXPECT_EQ(objects[2]["enable"], true);
    size_t tpvs = 0, skies = 0;
    for (size_t i = 3; i < objects.size(); ++i) {
        const json& j = objects[i];
        if (j["class"] == "TPV") {
            ++tpvs;
            expect_tpv_of_record(j, records);
        } else if (j["class"] == "SKY") {
            EXPECT_TRUE(j.contains("time")) << "a SKY says which epoch it is of";
            ++skies;
            EXPECT_EQ(j["satellites"].size(), j["nSat"].get<size_t>()) << j;
            size_t used = 0;
            for (const json& s : j["satellites"]) {
                used += s["used"].get<bool>();
                // GPS, and one SBAS satellite by its NMEA number 33 (PRN 120).
                int prn = s["PRN"].get<int>();
                EXPECT_EQ(s["gnssid"], prn <= 32 ? 0 : 1) << s;
                EXPECT_EQ(s["svid"], prn <= 32 ? prn : prn + 87) << s;
            }
            EXPECT_EQ(used, j["uSat"].get<size_t>()) << j;
        } else {
            ADD_FAILURE() << "unexpected " << j;
        }
    }
    EXPECT_GE(tpvs, 15u);
    EXPECT_GE(skies, 15u);

    ASSERT_EQ(pythons.exit_code, 0) << pythons.err;
    std::vector<json> python_tpvs = objects_of(pythons.out);
    ASSERT_EQ(python_tpvs.size(), 10u) << pythons.err;
    for (const json& tpv : python_tpvs)
        expect_tpv_of_record(tpv, records);
}

TEST(GpsdServe, CgpsInATerminalShowsThePositionAndTheWholeSky)
{
    struct Case {
        std::string log;
        std::vector<std::string> shown;  // on cgps's screen
    } cases[] = {
        {SAMPLE, {"Latitude:         51.9259", "Longitude:         4.5776", "3D FIX"}},
        // Four constellations: every satellite seen, not twelve.
        {std::string(NQX_TEST_DATA_DIR) + "/real/ublox9-neom9n_gn-four-constellation-gsv.nmea",
         {"Latitude:         38.1104", "3D DGPS FIX", "Seen 43/Used 2"}},
    };
    int run = 0;
    for (const Case& c : cases) {
        Server server({"replay", c.log, "--interval", "20", "--loop"});
        ASSERT_NE(server.port(), 0);
        const std::string socket_name = "nqx-cgps-" + std::to_string(getpid()) + "-" + std::to_string(++run);
        auto tmux = [&](const std::string& args) {
            std::string command = "tmux -L " + socket_name + " " + args + " 2>&1";
            std::string out;
            if (FILE* p = popen(command.c_str(), "r")) {
                char buffer[4096];
                size_t n;
                while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
                    out.append(buffer, n);
                pclose(p);
            }
            return out;
        };
        // Tall enough for 43 satellites: cgps 3.22 crashes when its list is
        // longer than its window (gpsd's own reports do that to it too).
        tmux("new-session -d -x 120 -y 60 'cgps " + server.address() + "'");
        std::string screen;
        auto shows_all = [&] {
            for (const std::string& text : c.shown)
                if (screen.find(text) == std::string::npos)
                    return false;
            return true;
        };
        auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            screen = tmux("capture-pane -p");
            if (shows_all())
                break;
            std::this_thread::sleep_for(200ms);
        }
        tmux("kill-server");
        for (const std::string& text : c.shown)
            EXPECT_NE(screen.find(text), std::string::npos) << text << " not on\n" << screen;
    }
}

TEST(GpsdServe, HundredClientsWhileALogReplaysAtFullSpeed)
{
    Server server({"replay", LONG_LOG, "--interval", "0", "--loop"});
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
        ASSERT_TRUE(clients.back()->send_text(WATCH_JSON)) << i;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        std::string first;
        ASSERT_TRUE(clients[i]->line(&first)) << i;
        EXPECT_EQ(json::parse(first)["class"], "VERSION") << i;
        for (int n = 0; n < 20; ++n) {
            json tpv;
            ASSERT_TRUE(clients[i]->next_of("TPV", &tpv)) << "client " << i << " after " << n << " fixes";
            EXPECT_EQ(tpv["device"], LONG_LOG);
        }
    }
    // After the crowd, a newcomer is served as the first was.
    clients.clear();
    Client late(server.port());
    std::string first;
    ASSERT_TRUE(late.line(&first));
    EXPECT_EQ(json::parse(first)["class"], "VERSION");
    late.send_text(WATCH_JSON);
    json tpv;
    EXPECT_TRUE(late.next_of("TPV", &tpv));
#ifndef NQX_SANITIZED
    // A sanitizer's shadow memory and quarantine would be counted too.
    auto peak_memory_kib = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        long value = -1;
        while (status >> key)
            if (key == "VmHWM:" && status >> value)
                break;
        return value;
    };
    long peak = peak_memory_kib(server.child().pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 256 * 1024) << "a server's memory is bounded by its clients' buffers";
#endif
}

// A log read as fast as the driver parses: the replay waits for its reading
// clients, so each gets every epoch and none is called slow.
TEST(GpsdServe, AReplayAtFullSpeedWaitsForItsReadingClients)
{
    const std::string log = std::string(NQX_TEST_DATA_DIR) + "/real/signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea";
    const size_t epochs = test_support::epoch_count(log);
    Server server({"replay", log, "--interval", "0"});
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(std::make_unique<Client>(server.port()));
        // Everything, sentences too: the most a client can ask for.
        ASSERT_TRUE(readers.back()->send_text("?WATCH={\"enable\":true,\"json\":true,\"nmea\":true};\n"));
    }
    for (auto& c : readers) {
        size_t tpvs = 0;
        json tpv;
        while (tpvs < epochs && c->next_of("TPV", &tpv, 20000))
            ++tpvs;
        EXPECT_EQ(tpvs, epochs) << "every epoch reached a reading client";
    }
    EXPECT_EQ(server.child().err_until("stopped reading", 200).find("stopped reading"), std::string::npos);
}

// A client that reads one report each time its socket turns readable, as
// xgps does (a GLib watch, one read of gps.py a wake-up), and takes 30 ms to
// draw it: it shows an epoch whole only when each report comes on its own.
std::string one_report_a_wake_up_client()
{
    return "import gps, json, select, sys, time\n"
           "session = gps.gps(host='127.0.0.1', port=sys.argv[1], mode=gps.WATCH_ENABLE)\n"
           "shown, rests = {'class': 'SHOWN'}, 0\n"
           "while rests < int(sys.argv[2]):\n"
           "    began = time.monotonic()\n"
           "    if not select.select([session.sock], [], [], 20)[0] or session.read() == -1:\n"
           "        sys.exit('no report in 20 s')\n"
           "    # What the screen showed while the client waited for more (a tenth of\n"
           "    # a second and longer: what a user sees between epochs).\n"
           "    if time.monotonic() - began > 0.1 and 'TPV' in shown:\n"
           "        print(json.dumps(shown), flush=True)\n"
           "        rests += 1\n"
           "    kind = session.data.get('class')\n"
           "    if kind in ('TPV', 'SKY', 'GST') and 'time' in session.data:\n"
           "        shown[kind] = session.data['time']\n"
           "    time.sleep(0.03)\n";
}

// Rests in which the client showed an epoch whole: its SKY and GST of the
// same time as its TPV.
size_t epochs_shown_whole(const std::string& out, size_t* epochs)
{
    size_t whole = 0;
    *epochs = 0;
    for (const json& shown : objects_of(out)) {
        if (!shown.contains("TPV"))
            continue;
        ++*epochs;
        whole += shown.value("SKY", "") == shown["TPV"] && shown.value("GST", "") == shown["TPV"];
    }
    return whole;
}

TEST(GpsdServe, AClientReadingOneReportAWakeUpShowsEachEpochWhole)
{
    // Four constellations, TPV, SKY and GST each epoch, about two epochs a second.
    const std::string log = std::string(NQX_TEST_DATA_DIR) + "/real/ublox9-neom9n_gn-four-constellation-gsv.nmea";
    test_support::Temp_Dir tmp;
    tmp.write("client.py", one_report_a_wake_up_client());
    struct Case {
        const char* gap_ms;
        bool paced;
    } cases[] = {{"0", false}, {"60", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap_ms);
        Server server({"replay", log, "--interval", "20", "--report-gap", c.gap_ms});
        ASSERT_NE(server.port(), 0);
        Child python({tmp.file("client.py"), std::to_string(server.port()), "16"}, {}, "/usr/bin/python3");
        Outcome out = python.wait();
        ASSERT_EQ(out.exit_code, 0) << out.err;
        size_t epochs = 0;
        size_t whole = epochs_shown_whole(out.out, &epochs);
        ASSERT_EQ(epochs, 16u);
        if (c.paced) {
            // A draw that takes longer than the gap (a loaded machine) merges
            // two reports again: most epochs, not every one, is what a gap
            // twice the draw can promise.
            EXPECT_GE(whole, 13u) << out.out;
        } else {
            // Together, the reports wait in the socket while the client draws
            // and reach it in one read: it shows each epoch's TPV beside the
            // SKY and GST of the one before.
            EXPECT_LE(whole, 3u) << out.out;
        }
    }
}

TEST(GpsdServe, AClientThatStopsReadingIsDroppedAndTheOthersGoOn)
{
    Server server({"replay", LONG_LOG, "--interval", "0", "--loop"});
    ASSERT_NE(server.port(), 0);
    Client stalled(server.port(), 4096);
    ASSERT_TRUE(stalled.send_text(WATCH_JSON));
    Client reader(server.port());
    ASSERT_TRUE(reader.send_text(WATCH_JSON));
    // The reader keeps reading while the stalled client's buffer fills.
    std::atomic<bool> dropped{false};
    std::atomic<long> read_after_drop{0};
    std::thread reading([&] {
        json tpv;
        while (reader.next_of("TPV", &tpv, 30000)) {
            if (dropped.load() && ++read_after_drop >= 200)
                return;
        }
    });
    std::string err = server.child().err_until("dropped: it stopped reading", 60000);
    dropped.store(true);
    reading.join();
    EXPECT_NE(err.find("dropped: it stopped reading"), std::string::npos) << err;
    EXPECT_GE(read_after_drop.load(), 200) << "the reader was served on after the drop";
    EXPECT_TRUE(stalled.closed_by_server(30000)) << "the stalled client's connection was closed";
}

TEST(GpsdServe, ClientsGoneMidWriteCostNothing)
{
    Server server({"replay", LONG_LOG, "--interval", "0", "--loop"});
    ASSERT_NE(server.port(), 0);
    Client steady(server.port());
    steady.send_text(WATCH_JSON);
    for (int i = 0; i < 30; ++i) {
        Client gone(server.port());
        gone.send_text(WATCH_JSON);
        json tpv;
        ASSERT_TRUE(gone.next_of("TPV", &tpv)) << i;
        // Reset, with reports on their way to it.
        linger abort{1, 0};
        setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        json steady_tpv;
        ASSERT_TRUE(steady.next_of("TPV", &steady_tpv)) << i;
    }
    for (int n = 0; n < 100; ++n) {
        json tpv;
        ASSERT_TRUE(steady.next_of("TPV", &tpv)) << n;
    }
    Outcome r = server.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(GpsdServe, BadRequestsGetAnErrorAndTheConnectionLives)
{
    Server server({"replay", SAMPLE, "--interval", "2", "--loop"});
    ASSERT_NE(server.port(), 0);
    Client c(server.port());
    std::string text;
    ASSERT_TRUE(c.line(&text));
    struct Case {
        std::string request;
        std::string message;
    } cases[] = {
        {"?FOO;", "Unrecognized request 'FOO'"},
        {"?WATCH={\"enable\":tru;", "Invalid WATCH: the argument is no JSON object"},
        {"?WATCH={\"enable\":\"yes\"};", "Invalid WATCH: wrong type of 'enable'"},
        {"?WATCH=[1,2];", "Invalid WATCH: the argument is no JSON object"},
        {"?DEVICE={\"path\":\"/dev/ttyS9\",\"bps\":4800};", "Can't change the device: the driver's settings fix it"},
        {"WATCH;", "Missing leading '?' in request"},
        {std::string("?\x01\xff;"), "Unrecognized request '??;'"},
        {"?POLL now;", "Unrecognized request 'POLL now;'"},
        {"?WATCH={\"enable\":true,\"device\":\"/dev/nonexistent\"};", "No such device as /dev/nonexistent"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.send_text(k.request + "\n")) << k.request;
        ASSERT_TRUE(c.line(&text)) << k.request;
        json j = json::parse(text, nullptr, false);
        EXPECT_EQ(j["class"], "ERROR") << k.request;
        EXPECT_EQ(j["message"], k.message) << k.request;
    }
    // What gpsd does not know it ignores: the object as gpsd's documentation
    // writes it (with its class), and a member of no meaning here.
    ASSERT_TRUE(c.send_text("?WATCH={\"class\":\"WATCH\",\"enable\":true,\"json\":true,\"speed\":9600};\n"));
    json watch;
    ASSERT_TRUE(c.next_of("WATCH", &watch));
    EXPECT_EQ(watch["enable"], true);
    EXPECT_EQ(watch["json"], true);
    ASSERT_TRUE(c.send_text("?WATCH={\"enable\":false};\n"));
    ASSERT_TRUE(c.next_of("WATCH", &watch));
    // Several commands on a line, answered in order; the connection still serves.
    ASSERT_TRUE(c.send_text("?VERSION;?DEVICES;?WATCH;\r\n"));
    for (const char* expected : {"VERSION", "DEVICES", "WATCH"}) {
        ASSERT_TRUE(c.line(&text));
        EXPECT_EQ(json::parse(text)["class"], expected);
    }
    // POLL: the last fix and view, once there are some.
    json tpv;
    ASSERT_TRUE(c.send_text(WATCH_JSON));
    ASSERT_TRUE(c.next_of("SKY", &tpv));
    ASSERT_TRUE(c.send_text("?WATCH={\"enable\":false};?POLL;\n"));
    json poll;
    ASSERT_TRUE(c.next_of("POLL", &poll));
    EXPECT_EQ(poll["active"], 1);
    ASSERT_EQ(poll["tpv"].size(), 1u);
    EXPECT_EQ(poll["tpv"][0]["class"], "TPV");
    EXPECT_EQ(poll["sky"][0]["class"], "SKY");
    EXPECT_TRUE(poll["gst"].is_array()) << "gpsd's POLL has a gst list, empty without GST";

    // A line of 1 MiB without a newline: refused, and that client dropped.
    Client flood(server.port());
    ASSERT_TRUE(flood.line(&text));
    flood.send_text(std::string(1 << 20, 'x'));
    std::string refusal;
    if (flood.line(&refusal, 10000)) {
        EXPECT_EQ(json::parse(refusal)["class"], "ERROR") << refusal;
    }
    EXPECT_TRUE(flood.closed_by_server(10000));
    EXPECT_NE(server.child().err_until("a request line too long"), "");
    ASSERT_TRUE(c.send_text("?VERSION;\n"));
    EXPECT_TRUE(c.next_of("VERSION", &tpv)) << "the first client is still served";
}

TEST(GpsdServe, APortInUseIsAClearError)
{
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
    std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    Outcome r = Child({"serve", "--listen", address}, {}).wait();
    close(taken);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "nqx-vdd: cannot listen on " + address + ": Address already in use\n");
    EXPECT_EQ(r.out, "");
}

TEST(GpsdServe, TheSameFixesAsGpsdItselfGivesForTheLog)
{
    // A stretch of a real log with fixes, written on a pseudo-terminal that
    // Debian's gpsd reads, and replayed by nqx-vdd serve; gpspipe reads both.
    std::vector<std::string> lines = test_support::read_lines(std::string(NQX_TEST_DATA_DIR) +
                                                              "/real/telit-he910_gp-static-1hz.nmea");
    size_t first = 0;
    while (first < lines.size() && lines[first].find("RMC,105153") == std::string::npos)
        ++first;
    ASSERT_LT(first + 120, lines.size());
    std::string stretch;
    for (size_t i = first - 5; i < first + 120; ++i)
        stretch += lines[i] + "\r\n";
    test_support::Temp_Dir tmp;
    tmp.write("stretch.nmea", stretch);

    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    const int gpsd_port = ntohs(a.sin_port);
    close(probe);
    test_support::Pty pty;
    // -N foreground, -n reading before any client, -b never writing to the "receiver".
    Child gpsd({"-N", "-n", "-b", "-S", std::to_string(gpsd_port), pty.slave_path()}, {}, "/usr/sbin/gpsd");
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        Client knock(gpsd_port);
        listening = knock.connected();
        if (!listening)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(listening) << gpsd.wait().err;
    Child reference({"-w", "-x", "8", "127.0.0.1:" + std::to_string(gpsd_port)}, {}, "gpspipe");
    std::this_thread::sleep_for(300ms);  // gpspipe's watch is on before the first line
    for (const std::string& line : lines_of(stretch)) {
        pty.write(line + "\n");
        std::this_thread::sleep_for(15ms);
    }
    Outcome theirs = reference.wait();
    gpsd.terminate();
    gpsd.wait();

    Server server({"replay", tmp.file("stretch.nmea"), "--interval", "2", "--loop"});
    ASSERT_NE(server.port(), 0);
    Outcome ours = Child({"-w", "-n", "80", server.address()}, {}, "gpspipe").wait();

    // Our records keep whole seconds: gpsd's times are cut to them.
    std::map<std::string, json> ours_by_second;
    for (const json& j : objects_of(ours.out))
        if (j["class"] == "TPV" && j.contains("time"))
            ours_by_second[j["time"].get<std::string>().substr(0, 19)] = j;
    size_t compared = 0;
    for (const json& g : objects_of(theirs.out)) {
        if (g["class"] != "TPV" || g.value("mode", 0) != 3 || !g.contains("time") || !g.contains("lat"))
            continue;
        auto found = ours_by_second.find(g["time"].get<std::string>().substr(0, 19));
        if (found == ours_by_second.end())
            continue;
        const json& o = found->second;
        ++compared;
        EXPECT_EQ(o["mode"], 3) << g;
        // The records' resolution: 1/2560 arc-second, 0.1 km/h, whole metres.
        EXPECT_NEAR(o["lat"].get<double>(), g["lat"].get<double>(), 2e-7) << o << "\n" << g;
        EXPECT_NEAR(o["lon"].get<double>(), g["lon"].get<double>(), 2e-7) << o << "\n" << g;
        EXPECT_NEAR(o["speed"].get<double>(), g["speed"].get<double>(), 0.03) << o << "\n" << g;
        if (g.contains("altMSL")) {
            EXPECT_NEAR(o["altMSL"].get<double>(), g["altMSL"].get<double>(), 1.0) << o << "\n" << g;
        }
        if (g.contains("track") && o.contains("track")) {
            EXPECT_NEAR(o["track"].get<double>(), g["track"].get<double>(), 0.01) << o << "\n" << g;
        }
    }
    EXPECT_GE(compared, 8u) << "gpsd said:\n" << theirs.out << "\nwe said:\n" << ours.out;
}

// --baud auto: once the speed is found (it held while sentences came), a
// watching client hears it in a DEVICE report, as gpsd tells it.
TEST(GpsdServe, ASpeedFoundOnTheLineIsToldInDevice)
{
    test_support::Pty pty;
    Server server({"live", "--port", pty.slave_path(), "--baud", "auto"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never", 100);
    Client c(server.port());
    ASSERT_TRUE(c.send_text(WATCH_JSON));
    json devices;
    ASSERT_TRUE(c.next_of("DEVICES", &devices));
    EXPECT_FALSE(devices["devices"][0].contains("bps")) << "not known yet";
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (int k = 0; k < 600 && !done.load(); ++k) {
            char hms[16];
            std::snprintf(hms, sizeof hms, "12%02d%02d.00", k / 60 % 60, k % 60);
            pty.write(test_support::sentence(std::string("GNRMC,") + hms + ",A,4807.038,N,01131.000,E,0.4,84.4,230324,,,A") +
                      "\r\n");
            // A receiver's pace, one line at a time.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    json device;
    bool told = c.next_of("DEVICE", &device, 30000);
    done = true;
    receiver.join();
    ASSERT_TRUE(told);
    EXPECT_EQ(device["path"], pty.slave_path());
    EXPECT_EQ(device["bps"], 9600) << "a pseudo-terminal reads at the first speed tried";
}

// A receiver not plugged in yet: clients are served meanwhile (VERSION,
// DEVICES with none, WATCH), work starts when it comes, and clients stay
// connected as it goes and comes again, told each time with DEVICE.
namespace {
// One epoch of a receiver that is plugged in and out: RMC and GGA at 12:00:second.
std::string rmc_gga_epoch(int second)
{
    char hms[16];
    std::snprintf(hms, sizeof hms, "1200%02d.00", second);
    return test_support::sentence(std::string("GNRMC,") + hms + ",A,4807.038,N,01131.000,E,0.4,84.4,230324,,,A") +
           "\r\n" + test_support::sentence(std::string("GNGGA,") + hms + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
           "\r\n";
}
}  // namespace

TEST(GpsdServe, AReceiverNotThereYetIsWaitedForAndFollowedAsItComesAndGoes)
{
    test_support::Temp_Dir dir;
    const std::string link = dir.path() + "/gps0";
    Server server({"live", "--port", link, "--baud", "9600"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never", 100);
    Client c(server.port());
    json j;
    ASSERT_TRUE(c.next_of("VERSION", &j));
    ASSERT_TRUE(c.send_text(WATCH_JSON));
    ASSERT_TRUE(c.next_of("DEVICES", &j));
    EXPECT_TRUE(j["devices"].empty()) << j;
    ASSERT_TRUE(c.next_of("WATCH", &j));
    for (int round = 0; round < 2; ++round) {
        test_support::Pty pty;
        ASSERT_EQ(symlink(pty.slave_path().c_str(), link.c_str()), 0);
        ASSERT_TRUE(c.next_of("DEVICE", &j)) << "plugged in";
        EXPECT_EQ(j["path"], link);
        EXPECT_TRUE(j["activated"].is_string()) << j;
        // Written until the driver has the port open and a fix comes out.
        json tpv;
        bool got = false;
        for (int k = 0; k < 40 && !got; ++k) {
            pty.write(rmc_gga_epoch(k % 60));
            got = c.next_of("TPV", &tpv, 500);
        }
        ASSERT_TRUE(got) << "round " << round;
        EXPECT_EQ(tpv["device"], link);
        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_TRUE(c.next_of("DEVICE", &j)) << "unplugged";
        EXPECT_EQ(j["activated"], 0) << j;
        ASSERT_TRUE(c.send_text("?DEVICES;\n"));
        ASSERT_TRUE(c.next_of("DEVICES", &j));
        EXPECT_TRUE(j["devices"].empty()) << "gone: none listed";
    }
}

// A pattern of links (the package's udev rule gives each known receiver a
// /dev/gpsN): the receiver is served on whatever port it lands, and another
// plugged in after it is served in its place.
TEST(GpsdServe, APatternServesTheReceiverOnWhateverPortItLands)
{
    test_support::Temp_Dir dir;
    Server server({"live", "--port", dir.path() + "/gps*", "--baud", "9600"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never", 100);
    Client c(server.port());
    json j;
    ASSERT_TRUE(c.send_text(WATCH_JSON));
    ASSERT_TRUE(c.next_of("DEVICES", &j));
    EXPECT_TRUE(j["devices"].empty()) << j;
    for (const char* name : {"gps3", "gps1"}) {
        const std::string link = dir.path() + "/" + name;
        test_support::Pty pty;
        ASSERT_EQ(symlink(pty.slave_path().c_str(), link.c_str()), 0);
        // Told the device served, then its fixes.
        bool told = false;
        for (int k = 0; k < 20 && !told; ++k)
            told = c.next_of("DEVICE", &j, 500) && j["path"] == link && j["activated"].is_string();
        ASSERT_TRUE(told) << name << ": " << j;
        json tpv;
        bool got = false;
        for (int k = 0; k < 40 && !got; ++k) {
            pty.write(rmc_gga_epoch(k % 60));
            got = c.next_of("TPV", &tpv, 500) && tpv["device"] == link;
        }
        ASSERT_TRUE(got) << name;
        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_TRUE(c.next_of("DEVICE", &j)) << name << " unplugged";
        EXPECT_EQ(j["activated"], 0) << j;
    }
}

TEST(GpsdServe, ALiveReceiverOnAPortIsServedToo)
{
    test_support::Pty pty;
    Server server({"live", "--port", pty.slave_path(), "--baud", "4800"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never", 100);
    Client c(server.port());
    ASSERT_TRUE(c.send_text(WATCH_JSON));
    json devices;
    ASSERT_TRUE(c.next_of("DEVICES", &devices));
    EXPECT_EQ(devices["devices"][0]["path"], pty.slave_path());
    EXPECT_EQ(devices["devices"][0]["bps"], 4800);
    // A GN receiver, as the standard profile reads it.
    pty.write(test_support::sentence("GNRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A") + "\r\n" +
              test_support::sentence("GNGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n" +
              test_support::sentence("GNRMC,120002.00,A,4807.038,N,01131.000,E,022.4,084.4,230324,,,A") + "\r\n");
    json tpv;
    ASSERT_TRUE(c.next_of("TPV", &tpv));
    EXPECT_EQ(tpv["device"], pty.slave_path());
    EXPECT_EQ(tpv["time"], "2024-03-23T12:00:01.000Z");
    EXPECT_NEAR(tpv["lat"].get<double>(), 48 + 7.038 / 60, 2e-7);
    EXPECT_NEAR(tpv["lon"].get<double>(), 11 + 31.0 / 60, 2e-7);
    EXPECT_EQ(tpv["altMSL"], 545.4);
    EXPECT_EQ(tpv["altHAE"], 592.3);
    EXPECT_NEAR(tpv["speed"].get<double>(), 22.4 * 1852 / 3600, 1e-3);
    EXPECT_EQ(tpv["track"], 84.4);
}

TEST(GpsdServe, AReplayThatEndsKeepsServingItsLastFixAndOneOfNothingFails)
{
    Server server({"replay", SAMPLE, "--interval", "0", "--now"});
    ASSERT_NE(server.port(), 0);
    EXPECT_NE(server.child().err_until("the replay has ended").find("still serving its last fix"), std::string::npos);
    Client c(server.port());
    ASSERT_TRUE(c.send_text("?POLL;\n"));
    json poll;
    ASSERT_TRUE(c.next_of("POLL", &poll));
    ASSERT_EQ(poll["tpv"].size(), 1u);
    EXPECT_EQ(poll["tpv"][0]["time"], "2010-08-21T08:55:20.000Z") << "the last epoch, whole at the end of the file";
    Outcome r = server.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;

    test_support::Temp_Dir tmp;
    tmp.write("noise.nmea", "nothing\nto see\n");
    Outcome noise = Child({"serve", "--listen", "127.0.0.1:0", "replay", tmp.file("noise.nmea"), "--now"}, {}).wait();
    EXPECT_EQ(noise.exit_code, 1);
    EXPECT_NE(noise.err.find("nqx-vdd: no NMEA sentence in " + tmp.file("noise.nmea")), std::string::npos)
        << noise.err;
}

TEST(GpsdServe, AReplayWaitsForItsFirstWatcherAndAOneEpochLogReachesIt)
{
    test_support::Temp_Dir tmp;
    tmp.write("one.nmea", test_support::sentence("GNRMC,101500.20,A,4807.038,N,01131.000,E,1.0,45.0,010125,,,R") +
                              "\r\n" +
                              test_support::sentence("GNGGA,101500.20,4807.038,N,01131.000,E,4,14,0.6,500.25,M,47.5,M,1.0,0") +
                              "\r\n");
    Server server({"replay", tmp.file("one.nmea"), "--interval", "0"});
    ASSERT_NE(server.port(), 0);
    EXPECT_NE(server.child().err_until("starts when a client watches").find("starts when a client watches"),
              std::string::npos);
    std::this_thread::sleep_for(300ms);  // nothing plays meanwhile
    Client c(server.port());
    // gpsd's clients often name only the output: that enables too.
    ASSERT_TRUE(c.send_text("?WATCH={\"json\":true};\n"));
    json watch, tpv;
    ASSERT_TRUE(c.next_of("WATCH", &watch));
    EXPECT_EQ(watch["enable"], true);
    ASSERT_TRUE(c.next_of("TPV", &tpv, 10000)) << "the log's one fix reaches the first watcher";
    EXPECT_EQ(tpv["time"], "2025-01-01T10:15:00.200Z");
    EXPECT_EQ(tpv["mode"], 3);
    EXPECT_EQ(tpv["status"], 3) << "RTK fixed";
    EXPECT_EQ(tpv["altMSL"], 500.25);
    EXPECT_EQ(tpv["altHAE"], 547.75);
}

TEST(GpsdServe, NmeaAndRawWatchersReceiveTheSentencesAsReceived)
{
    Server server({"replay", SAMPLE, "--interval", "2", "--loop"});
    ASSERT_NE(server.port(), 0);
    // gpspipe -r asks for raw; gpsmon and others for nmea.
    Child raw({"-r", "-n", "40", server.address()}, {}, "gpspipe");
    Client nmea(server.port());
    ASSERT_TRUE(nmea.send_text("?WATCH={\"enable\":true,\"nmea\":true};\n"));
    json watch;
    ASSERT_TRUE(nmea.next_of("WATCH", &watch));
    EXPECT_EQ(watch["nmea"], true);
    std::vector<std::string> sample = test_support::read_lines(SAMPLE);
    int sentences = 0;
    std::string text;
    while (sentences < 20 && nmea.line(&text, 10000)) {
        if (text.empty() || text[0] == '{')
            continue;
        ++sentences;
        EXPECT_NE(std::find(sample.begin(), sample.end(), text), sample.end()) << "not a line of the log: " << text;
    }
    EXPECT_EQ(sentences, 20);
    Outcome piped = raw.wait();
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    int dollar_lines = 0, others = 0;
    for (const std::string& line : lines_of(piped.out)) {
        dollar_lines += !line.empty() && line[0] == '$';
        others += !line.empty() && line[0] != '$' && line[0] != '{';
    }
    EXPECT_GE(dollar_lines, 30) << piped.out;
    EXPECT_EQ(others, 0) << "the log's comment lines are no sentences: " << piped.out;
}

// Under attack: nothing a client sends holds up the records or other clients.
TEST(GpsdServe, NoClientsInputHoldsUpTheOthers)
{
    Server server({"replay", SAMPLE, "--interval", "2", "--loop"});
    ASSERT_NE(server.port(), 0);
    Client steady(server.port());
    ASSERT_TRUE(steady.send_text(WATCH_JSON));
    json tpv;
    ASSERT_TRUE(steady.next_of("TPV", &tpv));
    std::atomic<bool> done{false};
    std::vector<std::thread> attackers;
    // Blank lines without end, and reconnecting clients with thousands of POLLs.
    attackers.emplace_back([&] {
        Client blank(server.port());
        std::string newlines(64 * 1024, '\n');
        auto end = std::chrono::steady_clock::now() + 30s;
        while (!done.load() && std::chrono::steady_clock::now() < end && blank.send_text(newlines)) {
        }
    });
    attackers.emplace_back([&] {
        std::string polls;
        for (int i = 0; i < 10000; ++i)
            polls += "?POLL;";
        polls += "\n";
        auto end = std::chrono::steady_clock::now() + 30s;
        while (!done.load() && std::chrono::steady_clock::now() < end) {
            Client poller(server.port());
            poller.send_text(polls);
        }
    });
    int received = 0;
    for (; received < 30; ++received)
        if (!steady.next_of("TPV", &tpv, 5000))
            break;
    done.store(true);
    for (std::thread& t : attackers)
        t.join();
    EXPECT_EQ(received, 30) << "the steady client waited more than 5 s for a fix";
}

// Clients decide how often the server has something to say about them: what
// it writes is held to a budget, so a flood of them neither grows the log
// without end nor, when nobody drains stderr, stalls the server on it.
TEST(GpsdServe, ClientsCannotFloodTheServersLog)
{
    auto started = std::chrono::steady_clock::now();
    Server server({"replay", SAMPLE, "--interval", "2", "--loop"});
    ASSERT_NE(server.port(), 0);
    // Each one earns a line (its request is too long) and waits to be closed:
    // far more than a pipe's 64 KiB of such lines, none of them read meanwhile.
    const std::string too_long(5000, 'x');
    for (int i = 0; i < 1200; ++i) {
        Client flood(server.port());
        ASSERT_TRUE(flood.send_text(too_long)) << i;
        ASSERT_TRUE(flood.closed_by_server(10000)) << "client " << i << " was never answered";
    }
    Client steady(server.port());
    ASSERT_TRUE(steady.send_text(WATCH_JSON));
    json tpv;
    EXPECT_TRUE(steady.next_of("TPV", &tpv, 10000));
    std::string err = server.child().err_until("never", 500);
    size_t about_clients = 0;
    for (const std::string& line : lines_of(err))
        about_clients += line.find("nqx-vdd: client ") == 0;
    // A budget of 20 lines in 10 s: the windows this test has lasted, and the one it started in.
    auto lasted = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    auto windows = lasted.count() / 10 + 2;
    EXPECT_GE(about_clients, 1u) << err;
    EXPECT_LE(about_clients, static_cast<size_t>(20 * windows)) << err;
}

TEST(GpsdServe, OutOfDescriptorsEveryNewcomerHearsAndTheServerRests)
{
    // Few descriptors: the 60 clients run it out.
    Server server({"replay", SAMPLE, "--interval", "20", "--loop"}, {"/usr/bin/prlimit", "--nofile=40"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never", 200);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 60; ++i)
        clients.push_back(std::make_unique<Client>(server.port()));
    int answered = 0;
    for (auto& c : clients) {
        std::string text;
        if (c->line(&text, 5000)) {
            std::string kind = json::parse(text, nullptr, false).value("class", "");
            answered += kind == "VERSION" || kind == "ERROR";
        }
    }
    EXPECT_EQ(answered, 60) << "every newcomer hears VERSION or ERROR";
    // The server does not spin while the listener stays readable: its CPU
    // time over a second of this, not the wall clock, is what is held.
    auto cpu_seconds = [&] {
        std::ifstream stat("/proc/" + std::to_string(server.child().pid()) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string f;
        long long ticks = 0;
        for (int k = 3; k <= 15 && fields >> f; ++k)
            if (k == 14 || k == 15)
                ticks += std::stoll(f);
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    std::vector<std::unique_ptr<Client>> more;
    for (int i = 0; i < 20; ++i)
        more.push_back(std::make_unique<Client>(server.port()));
    double before = cpu_seconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpu_seconds() - before, 0.5) << "the server spins on a listener it cannot take from";
    clients.clear();
    more.clear();
    Client late(server.port());
    ASSERT_TRUE(late.send_text(WATCH_JSON));
    json tpv;
    EXPECT_TRUE(late.next_of("TPV", &tpv, 10000)) << "served again once descriptors are free";
}

TEST(GpsdServe, IdleClientsGiveWayToANewcomer)
{
    Server server({"replay", SAMPLE, "--interval", "20", "--loop"});
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 256; ++i)
        idle.push_back(std::make_unique<Client>(server.port()));
    std::this_thread::sleep_for(300ms);
    Client newcomer(server.port());
    ASSERT_TRUE(newcomer.send_text(WATCH_JSON));
    json tpv;
    EXPECT_TRUE(newcomer.next_of("TPV", &tpv, 10000)) << "256 clients that never watched lock nobody out";
}

// 256 clients that all receive: none gives way, and a newcomer hears why.
TEST(GpsdServe, TheTwoHundredFiftySeventhClientHearsTooManyClients)
{
    Server server({"replay", SAMPLE, "--interval", "200", "--loop"});
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<Client>> watching;
    for (int i = 0; i < 256; ++i) {
        watching.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(watching.back()->send_text(WATCH_JSON));
    }
    for (auto& c : watching) {
        json devices;
        ASSERT_TRUE(c->next_of("DEVICES", &devices)) << "every one of the 256 is served";
    }
    Client newcomer(server.port());
    std::string text;
    ASSERT_TRUE(newcomer.line(&text));
    json j = json::parse(text, nullptr, false);
    EXPECT_EQ(j.value("class", ""), "ERROR") << text;
    EXPECT_EQ(j.value("message", ""), "Too many clients") << text;
    EXPECT_TRUE(newcomer.closed_by_server(10000));
}

// A watch with every output off receives nothing: such clients give way to a
// newcomer as clients that never watched do.
TEST(GpsdServe, WatchersOfNothingGiveWayToANewcomer)
{
    Server server({"replay", SAMPLE, "--interval", "20", "--loop"});
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 255; ++i) {
        silent.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(silent.back()->send_text("?WATCH={\"enable\":true,\"json\":false};\n"));
    }
    // Each has had its watch answered: the server holds them all as watching nothing.
    for (auto& c : silent) {
        json watch;
        ASSERT_TRUE(c->next_of("WATCH", &watch));
        EXPECT_EQ(watch["json"], false);
    }
    Client reader(server.port());
    ASSERT_TRUE(reader.send_text(WATCH_JSON));
    json tpv;
    ASSERT_TRUE(reader.next_of("TPV", &tpv));
    std::this_thread::sleep_for(300ms);
    Client newcomer(server.port());
    ASSERT_TRUE(newcomer.send_text(WATCH_JSON));
    EXPECT_TRUE(newcomer.next_of("TPV", &tpv, 10000)) << "watchers of nothing lock nobody out";
    EXPECT_TRUE(reader.next_of("TPV", &tpv, 10000)) << "a client that receives is never the one to go";
}

// A live receiver at 2,000 lines a second, the other core kept busy: every
// epoch written on the line reaches a reading client.
TEST(GpsdServe, ALiveReceiverAtTwoThousandLinesASecondLosesNoFix)
{
#ifdef NQX_SANITIZED
    GTEST_SKIP() << "a sanitizer's own cost is not the driver's";
#endif
    test_support::Pty pty;
    Server server({"live", "--port", pty.slave_path(), "--baud", "115200"});
    ASSERT_NE(server.port(), 0) << server.child().err_until("never", 100);
    Client c(server.port());
    ASSERT_TRUE(c.send_text(WATCH_JSON));
    json devices;
    ASSERT_TRUE(c.next_of("DEVICES", &devices));
    std::atomic<bool> done{false};
    std::thread busy([&] {
        volatile uint64_t spin = 0;
        while (!done.load(std::memory_order_relaxed))
            spin = spin + 1;
    });
    // Eight lines an epoch, 250 epochs a second, each its own hundredth.
    constexpr int EPOCHS = 1500;
    std::set<std::string> received;
    std::thread reader([&] {
        json tpv;
        while (received.size() < EPOCHS && c.next_of("TPV", &tpv, 10000))
            received.insert(tpv.value("time", ""));
    });
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; k < EPOCHS + 1; ++k) {
        int cs = 100 * 3600 * 12 + k;  // from 12:00:00.00, a hundredth apart
        char t[16];
        std::snprintf(t, sizeof t, "%02d%02d%02d.%02d", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
        std::string time = t;
        std::string epoch = test_support::sentence("GNRMC," + time + ",A,4807.038,N,01131.000,E,1.0,45.0,010125,,,A") +
                            "\r\n" + test_support::sentence("GNVTG,45.0,T,,M,1.0,N,1.9,K,A") + "\r\n" +
                            test_support::sentence("GNGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                            "\r\n" + test_support::sentence("GNGSA,A,3,01,02,03,04,,,,,,,,,1.5,0.9,1.2,1") + "\r\n" +
                            test_support::sentence("GPGSV,2,1,05,01,40,083,46,02,17,308,41,03,07,344,39,04,75,120,44") +
                            "\r\n" + test_support::sentence("GPGSV,2,2,05,05,10,010,20") + "\r\n" +
                            test_support::sentence("GLGSV,1,1,01,65,20,200,30") + "\r\n" +
                            test_support::sentence("GNGLL,4807.038,N,01131.000,E," + time + ",A,A") + "\r\n";
        for (size_t at = 0, line = 0; line < 8; ++line) {
            size_t end = epoch.find('\n', at) + 1;
            next += std::chrono::microseconds(500);
            std::this_thread::sleep_until(next);
            ASSERT_TRUE(pty.write(epoch.substr(at, end - at)));
            at = end;
        }
    }
    reader.join();
    done.store(true);
    busy.join();
    EXPECT_EQ(received.size(), static_cast<size_t>(EPOCHS)) << "epochs lost between the line and the client";
}
