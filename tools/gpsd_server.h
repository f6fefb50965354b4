// Serves the driver's records to gpsd clients over TCP: the gpsd JSON protocol
// on one thread of its own, every client with bounded buffers both ways.
#ifndef GPSD_SERVER_H
#define GPSD_SERVER_H

#include "client_log.h"
#include "device_reports.h"
#include "gpsd_objects.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "annotated_mutex.h"

#include <chrono>
#include <condition_variable>

class Gpsd_Server {
public:
    struct Limits {
        size_t max_clients = 256;
        size_t output_bytes = 1 << 20;  // a client further behind than this is dropped
        size_t request_bytes = 4096;    // a longer request line drops its client
        // A client that receives nothing and has been quiet this long is closed.
        std::chrono::milliseconds idle{60000};
        // A client with output waiting that takes none of it this long has
        // stopped reading: it is dropped.
        std::chrono::milliseconds stall{10000};
        // The most request lines of one client handled a pass: no client's
        // input holds up the others or the reports.
        size_t requests_per_pass = 32;
        // Lines about clients on stderr: at most this many a window; clients
        // decide how often there is something to say about them.
        size_t client_lines = 20;
        std::chrono::seconds client_lines_window{10};
        // Between the reports of one burst (an epoch's TPV, SKY and GST): each
        // reaches a report watcher on its own, as gpsd's come as their
        // sentences arrive, so a client that reads one report a wake-up
        // (xgps) shows the epoch it has whole. At most an eighth of the
        // receiver's cycle; 0 sends each burst at once. A client with more
        // than paced_lines waiting is behind: it gets them all at once.
        std::chrono::milliseconds report_gap{20};
        size_t paced_lines = 8;
        // Clients sent an epoch by the publishing thread itself; the server's
        // thread sends to any more, so publishing keeps up with the driver.
        size_t direct_sends = 8;
    };

    Gpsd_Server(const gpsd::Device& device, Limits limits);
    // Serving no device until one is added.
    explicit Gpsd_Server(Limits limits);
    ~Gpsd_Server();
    Gpsd_Server(const Gpsd_Server&) = delete;
    Gpsd_Server& operator=(const Gpsd_Server&) = delete;

    // Binds and listens on ADDR:PORT ("127.0.0.1:2947", "[::1]:2947"; port 0
    // takes a free one). False with the reason in error.
    bool listen(const std::string& address, std::string* error);
    // Takes the listening sockets systemd handed this process (socket
    // activation: LISTEN_PID and LISTEN_FDS); false when there are none.
    bool adopt_activation_sockets(std::string* error);
    // The address bound, with its port: "127.0.0.1:2947" (the first one).
    const std::string& bound_address() const { return bound_; }
    // A replay's reports wait for the clients (publish blocks while one that
    // still reads is half its bound behind) instead of outrunning them; a
    // live receiver's never wait. Set before start.
    void set_paced(bool paced) { paced_ = paced; }

    // The devices served: the first is the constructor's, each added one
    // (at any time) the next; none is ever taken away (one gone is not
    // there). Clients see every one, tagged with its path, and may watch one
    // alone. A device's callbacks may be set at any time.
    using Device_Id = size_t;
    Device_Id add_device(const gpsd::Device& device) NQX_EXCLUDES(lock_);
    // The device of path, or -1 when there is none.
    long device_of(const std::string& path) NQX_EXCLUDES(lock_);
    // One device's reports, and what its clients ask of it (device_reports.h).
    Device_Reports& device(Device_Id id) NQX_EXCLUDES(lock_);

    // Clients connected now.
    size_t client_count() NQX_EXCLUDES(lock_);

    // Serves from a thread of its own until stop() or destruction.
    void start();
    void stop();

    // Waits until a client watches or stop_waiting returns true (asked every
    // 100 ms). True when a client watches.
    template <class Stop>
    bool wait_for_watcher(Stop stop_waiting)
    {
        Annotated_Lock hold(lock_);
        while (!watched_) {
            if (stop_waiting())
                return false;
            annotated_wait_until(watcher_, lock_, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        }
        return true;
    }

private:
    struct Client;
    // A device's state and its callbacks; the state under lock_.
    class Served_Device;
    friend class Served_Device;

    void run();
    void accept_clients(int listen_fd);
    void make_room(std::chrono::steady_clock::time_point now) NQX_REQUIRES(lock_);
    // Writes what the client log lets through; takes the lock for the taking only.
    void write_client_log(std::chrono::steady_clock::time_point now) NQX_EXCLUDES(lock_);
    // One piece of a client's input, read without the lock; the lines it
    // completed (at most requests_per_pass) go to lines.
    void read_from(Client& c, std::vector<std::string>* lines);
    void send_to(Client& c) NQX_REQUIRES(lock_);
    // Takes what is due for c and sends what the socket accepts.
    void send_due(Client& c, std::chrono::steady_clock::time_point now) NQX_REQUIRES(lock_);
    // Takes what is queued for c to send: all of it, or the first report of
    // a burst (the rest after the gap).
    void take_output(Client& c, std::chrono::steady_clock::time_point now) NQX_REQUIRES(lock_);
    void handle_line(Client& c, const std::string& line) NQX_REQUIRES(lock_);
    void handle_command(Client& c, const std::string& name, const gpsd::Json* argument) NQX_REQUIRES(lock_);
    void handle_watch(Client& c, const gpsd::Json* argument) NQX_REQUIRES(lock_);
    void handle_receiver_command(Client& c, const gpsd::Json& argument) NQX_REQUIRES(lock_);
    void queue(Client& c, const gpsd::Json& report) NQX_REQUIRES(lock_);
    // Adds text to what c is to be sent, or drops c when that would put it
    // further behind than the limit.
    void append(Client& c, const std::string& text) NQX_REQUIRES(lock_);
    // Appends text to every client that wants it from device d, sending at
    // once to a client that had nothing waiting; true when the server must be
    // woken for what is left.
    bool append_to_all(const std::string& text, bool (Client::*wants)() const, const Served_Device& d)
        NQX_REQUIRES(lock_);
    void publish_lines(Served_Device& d, Epoch_Lines lines) NQX_EXCLUDES(lock_);
    void publish_timing(const Served_Device& d, const gpsd::Json& report) NQX_EXCLUDES(lock_);
    void publish_sentence(const Served_Device& d, const char* text, size_t length) NQX_EXCLUDES(lock_);
    void publish_frame(const Served_Device& d, const std::string& frame) NQX_EXCLUDES(lock_);
    void set_cycle(Served_Device& d, double seconds) NQX_EXCLUDES(lock_);
    void wake();
    // Changes a device under the lock; when change says it changed, watching
    // clients are told with a DEVICE report.
    void update_device(Served_Device& d, const std::function<bool(gpsd::Device&)>& change) NQX_EXCLUDES(lock_);
    // The devices a client watches (all, or the one it named) that are there,
    // as DEVICES lists them.
    gpsd::Json devices_of(const Client& c) const NQX_REQUIRES(lock_);
    // The device of a path a client names; null when none is served.
    Served_Device* device_named(const std::string& path) const NQX_REQUIRES(lock_);
    // publish's wait while a reading client is behind (paced only).
    void wait_for_readers() NQX_REQUIRES(lock_);
    bool paced_ = false;
    // What the watches ask for changed: each device's callbacks, timing_watched.
    void update_watchers() NQX_REQUIRES(lock_);
    std::condition_variable drained_;

    std::vector<std::unique_ptr<Served_Device>> devices_ NQX_GUARDED_BY(lock_);
    // The shortest cycle of the devices, which paces the reports of a burst.
    double shortest_cycle_ NQX_GUARDED_BY(lock_) = 0;
    const Limits limits_;
    bool add_listener(int fd, std::string* error);
    std::vector<int> listen_fds_;
    int wake_fd_ = -1;
    // A paced burst's rest, due later, is armed here by the publishing thread
    // rather than waking the server's thread now only to sleep again.
    int timer_fd_ = -1;
    void arm_timer(std::chrono::steady_clock::time_point when) NQX_REQUIRES(lock_);
    std::string bound_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    int spare_fd_ = -1;  // given up to answer a newcomer when descriptors run out
    std::chrono::steady_clock::time_point accept_paused_until_{};

    // Held to hand data between the threads. Receives run outside it. Sends
    // run under it, on the server's thread or on a publishing one (a client
    // that keeps up gets an epoch without the server's thread waking); every
    // socket is non-blocking, so nothing under it waits. The server's thread
    // also closes a dropped client's socket under it. The list itself changes
    // on the server's thread alone.
    // Clients' queued output and watches are under it too.
    Annotated_Mutex lock_;
    std::condition_variable watcher_;
    bool watched_ NQX_GUARDED_BY(lock_) = false;
    std::vector<std::unique_ptr<Client>> clients_ NQX_GUARDED_BY(lock_);
    // When the server's thread wakes at the latest without being woken: its
    // poll's deadline, or the timer's when sooner.
    using Time = std::chrono::steady_clock::time_point;
    Time wakes_by_ NQX_GUARDED_BY(lock_) = Time::max();
    Time timer_at_ NQX_GUARDED_BY(lock_) = Time::max();
    // Lines about clients, written by the server's thread outside the lock.
    Client_Log client_log_ NQX_GUARDED_BY(lock_);
};

#endif
