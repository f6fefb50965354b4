#include "gpsd_server.h"

#include "gpsd_request.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct Gpsd_Server::Client {
    int fd = -1;
    std::string name;
    // The server's thread alone:
    std::string in;  // input not yet handled
    std::chrono::steady_clock::time_point last_heard;
    // Under the server's lock:
    std::string sending;  // taken from out, being sent
    size_t sent = 0;
    std::chrono::steady_clock::time_point last_progress;  // output last taken by the peer
    std::chrono::steady_clock::time_point next_take;      // the next report not before
    std::string out;      // reports and answers not yet taken for sending
    gpsd::Watch watch;
    std::string device;  // the path of the one device watched; empty: every one
    // A watch that asks for some output: only such a client is kept when
    // quiet, or when room is needed (a watch with every output off costs a
    // connection and gets nothing).
    bool receives() const { return watch.enable && (watch.json || watch.nmea || watch.raw > 0); }
    // What a watch takes: reports (JSON), the sentences as received, TOFF and PPS.
    bool wants_reports() const { return watch.enable && watch.json; }
    // The reports with the driver's integrity (INTEGRITY, TPV's jam and ant),
    // or without, as gpsd's own clients take them.
    bool wants_integrity() const { return wants_reports() && watch.integrity; }
    bool wants_plain_reports() const { return wants_reports() && !watch.integrity; }
    bool wants_sentences() const { return watch.enable && (watch.nmea || watch.raw > 0); }
    // TOFF and PPS go, as gpsd sends them, to any watcher that asks for pps:
    // sentence and raw watchers get them among their lines.
    bool wants_timing() const { return receives() && watch.pps; }
    // Binary frames: their bytes as received (raw 2), or in hex (raw 1).
    bool wants_frames() const { return watch.enable && watch.raw == 2; }
    bool wants_frames_in_hex() const { return watch.enable && watch.raw == 1; }
    std::atomic<bool> closing{false};  // close once everything is sent
    std::atomic<bool> dead{false};     // close now

    bool sending_left() const { return sent < sending.size(); }
};

class Gpsd_Server::Served_Device final : public Device_Reports {
public:
    Served_Device(Gpsd_Server& server, const gpsd::Device& device) : state(device), server_(server) {}

    void publish_lines(Epoch_Lines lines) override { server_.publish_lines(*this, std::move(lines)); }
    void publish_timing(const gpsd::Json& report) override { server_.publish_timing(*this, report); }
    bool timing_watched() const override { return timing_watched_now.load(std::memory_order_relaxed); }
    bool integrity_watched() const override { return integrity_watched_now.load(std::memory_order_relaxed); }
    void publish_sentence(const char* text, size_t length) override { server_.publish_sentence(*this, text, length); }
    void publish_frame(const std::string& frame) override { server_.publish_frame(*this, frame); }
    void set_cycle(double seconds) override { server_.set_cycle(*this, seconds); }
    void set_speed(int bps) override
    {
        // Told only of a device that is there (a gone one's DEVICE says so alone).
        server_.update_device(*this, [bps](gpsd::Device& d) {
            if (d.bps == bps)
                return false;
            d.bps = bps;
            return d.present;
        });
    }
    void set_present(bool present) override
    {
        server_.update_device(*this, [present](gpsd::Device& d) {
            if (d.present == present)
                return false;
            d.present = present;
            if (present)
                d.activated = gpsd::iso_now();
            return true;
        });
    }
    void set_path(const std::string& path) override
    {
        server_.update_device(*this, [&path](gpsd::Device& d) {
            if (d.path == path && d.present)
                return false;
            d.path = path;
            d.present = true;
            d.activated = gpsd::iso_now();
            return true;
        });
    }
    // Each told at once what the clients watch now.
    void on_sentence_watchers(std::function<void(bool)> told) override
    {
        Annotated_Lock hold(server_.lock_);
        sentence_told = std::move(told);
        if (sentences_watched && sentence_told)
            sentence_told(true);
    }
    void on_timing_watchers(std::function<void(bool)> told) override
    {
        Annotated_Lock hold(server_.lock_);
        timing_told = std::move(told);
        if (timing_watched_now && timing_told)
            timing_told(true);
    }
    void on_integrity_watchers(std::function<void(bool)> told) override
    {
        Annotated_Lock hold(server_.lock_);
        integrity_told = std::move(told);
        if (integrity_watched_now && integrity_told)
            integrity_told(true);
    }
    void on_receiver_command(Receiver_Command told) override
    {
        Annotated_Lock hold(server_.lock_);
        receiver_command = std::move(told);
    }

    // Under the server's lock:
    gpsd::Device state;
    std::string last_tpv, last_sky, last_gst;  // lines
    bool sentences_watched = false;
    // Set at any time (under the server's lock too):
    std::function<void(bool)> sentence_told, timing_told, integrity_told;
    Receiver_Command receiver_command;
    std::atomic<bool> timing_watched_now{false};
    std::atomic<bool> integrity_watched_now{false};

private:
    Gpsd_Server& server_;
};

namespace {

// Whether a client takes what device d gives.
bool watches(const std::string& watched, const gpsd::Device& d)
{
    return watched.empty() || watched == d.path;
}

std::string peer_name(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

Gpsd_Server::Gpsd_Server(const gpsd::Device& device, Limits limits)
    : limits_(limits), client_log_(limits.client_lines, limits.client_lines_window)
{
    add_device(device);
}

Gpsd_Server::Gpsd_Server(Limits limits)
    : limits_(limits), client_log_(limits.client_lines, limits.client_lines_window)
{
}

Gpsd_Server::Device_Id Gpsd_Server::add_device(const gpsd::Device& device)
{
    Annotated_Lock hold(lock_);
    devices_.push_back(std::make_unique<Served_Device>(*this, device));
    // What the clients that watch every device ask of it.
    update_watchers();
    return devices_.size() - 1;
}

long Gpsd_Server::device_of(const std::string& path)
{
    Annotated_Lock hold(lock_);
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i]->state.path == path)
            return static_cast<long>(i);
    return -1;
}

Device_Reports& Gpsd_Server::device(Device_Id id)
{
    Annotated_Lock hold(lock_);
    return *devices_.at(id);
}

Gpsd_Server::~Gpsd_Server()
{
    stop();
    Annotated_Lock hold(lock_);
    for (auto& c : clients_)
        close(c->fd);
    clients_.clear();
    for (int fd : listen_fds_)
        close(fd);
    if (wake_fd_ >= 0)
        close(wake_fd_);
    if (timer_fd_ >= 0)
        close(timer_fd_);
    if (spare_fd_ >= 0)
        close(spare_fd_);
}

size_t Gpsd_Server::client_count()
{
    Annotated_Lock hold(lock_);
    return clients_.size();
}

bool Gpsd_Server::listen(const std::string& address, std::string* error)
{
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        *error = "--listen takes ADDRESS:PORT, not '" + address + "'";
        return false;
    }
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        *error = "cannot listen on " + address + ": " + gai_strerror(rc);
        return false;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
        *error = "cannot listen on " + address + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        freeaddrinfo(found);
        return false;
    }
    freeaddrinfo(found);
    return add_listener(fd, error);
}

bool Gpsd_Server::add_listener(int fd, std::string* error)
{
    if (listen_fds_.empty()) {
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        bound_ = peer_name(bound);
    }
    if (wake_fd_ < 0) {
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (wake_fd_ < 0 || timer_fd_ < 0) {
            *error = std::string("cannot create an event: ") + strerror(errno);
            close(fd);
            return false;
        }
        spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    listen_fds_.push_back(fd);
    return true;
}

bool Gpsd_Server::adopt_activation_sockets(std::string* error)
{
    // sd_listen_fds(3): descriptors from 3 on, meant for this very process.
    const char* pid = getenv("LISTEN_PID");
    const char* count = getenv("LISTEN_FDS");
    if (pid == nullptr || count == nullptr || std::strtol(pid, nullptr, 10) != static_cast<long>(getpid()))
        return false;
    long n = std::strtol(count, nullptr, 10);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    for (long i = 0; i < n && i < 16; ++i) {
        int fd = static_cast<int>(3 + i);
        int type = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
            *error = "descriptor " + std::to_string(fd) + " from systemd is no stream socket";
            return false;
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (!add_listener(fd, error))
            return false;
    }
    if (listen_fds_.empty()) {
        *error = "systemd handed no socket";
        return false;
    }
    return true;
}

void Gpsd_Server::start()
{
    thread_ = std::thread([this] { run(); });
}

void Gpsd_Server::stop()
{
    stopping_.store(true);
    wake();
    {
        Annotated_Lock hold(lock_);
        watcher_.notify_all();
        drained_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void Gpsd_Server::wake()
{
    if (wake_fd_ < 0)
        return;
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
}

void Gpsd_Server::set_cycle(Served_Device& d, double seconds)
{
    Annotated_Lock hold(lock_);
    d.state.cycle = seconds;
    shortest_cycle_ = 0;
    for (const auto& each : devices_)
        if (each->state.cycle > 0 && (shortest_cycle_ == 0 || each->state.cycle < shortest_cycle_))
            shortest_cycle_ = each->state.cycle;
}

void Gpsd_Server::update_device(Served_Device& d, const std::function<bool(gpsd::Device&)>& change)
{
    gpsd::Json report;
    {
        Annotated_Lock hold(lock_);
        if (!change(d.state))
            return;
        report = gpsd::device(d.state);
    }
    d.publish(report);
}

void Gpsd_Server::update_watchers()
{
    for (auto& d : devices_) {
        bool any = false, timing = false, integrity = false;
        for (auto& c : clients_) {
            if (c->dead || !watches(c->device, d->state))
                continue;
            any |= c->wants_sentences();
            timing |= c->wants_timing();
            integrity |= c->wants_integrity();
        }
        if (d->integrity_watched_now.exchange(integrity, std::memory_order_relaxed) != integrity && d->integrity_told)
            d->integrity_told(integrity);
        if (d->timing_watched_now.exchange(timing, std::memory_order_relaxed) != timing && d->timing_told)
            d->timing_told(timing);
        if (any != d->sentences_watched) {
            d->sentences_watched = any;
            if (d->sentence_told)
                d->sentence_told(any);
        }
    }
}

void Gpsd_Server::wait_for_readers()
{
    for (;;) {
        bool behind = false;
        for (auto& c : clients_)
            behind |= c->receives() && !c->dead && !c->closing && c->out.size() > limits_.output_bytes / 2;
        if (!behind || stopping_.load())
            return;
        // A client that stopped reading is dropped by the server's thread:
        // the wait ends then too.
        annotated_wait_until(drained_, lock_, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    }
}

void Gpsd_Server::publish_lines(Served_Device& d, Epoch_Lines lines)
{
    std::string text = lines.tpv + lines.sky + lines.gst + lines.other;
    if (text.empty())
        return;
    std::string with_integrity;
    if (!lines.integrity.empty())
        with_integrity = (lines.integrity_tpv.empty() ? lines.tpv : lines.integrity_tpv) + lines.sky + lines.gst +
                         lines.other + lines.integrity;
    bool queued = false;
    {
        Annotated_Lock hold(lock_);
        if (paced_)
            wait_for_readers();
        // The lines they replace go back in their place, to be freed after
        // the lock is let go.
        for (auto [line, last] : {std::pair{&lines.tpv, &d.last_tpv}, std::pair{&lines.sky, &d.last_sky},
                                  std::pair{&lines.gst, &d.last_gst}})
            if (!line->empty())
                std::swap(*line, *last);
        queued = append_to_all(text, &Client::wants_plain_reports, d);
        if (!with_integrity.empty())
            queued |= append_to_all(with_integrity, &Client::wants_integrity, d);
    }
    if (queued)
        wake();
}

bool Gpsd_Server::append_to_all(const std::string& text, bool (Client::*wants)() const, const Served_Device& d)
{
    bool news = false;
    const auto now = std::chrono::steady_clock::now();
    // The publishing thread must keep up with the driver's queue: past a
    // few clients, the server's thread sends to the rest.
    size_t direct = 0;
    for (auto& c : clients_) {
        if (c->dead || c->closing || !((*c).*wants)() || !watches(c->device, d.state))
            continue;
        // Output already waiting is in the server's poll (writable, or its
        // next report's time). A client that had nothing waiting is sent what
        // is due here, on the publishing thread: the server's is woken only
        // for what is left (a full socket, the rest of a paced burst) or a
        // client gone.
        const bool first = c->out.empty() && !c->sending_left();
        append(*c, text);
        if (!first)
            continue;
        if (direct == limits_.direct_sends) {
            news = true;  // woken, the server's thread sends it
            continue;
        }
        ++direct;
        send_due(*c, now);
        if (c->dead || c->sending_left())
            news = true;
        else if (!c->out.empty() && c->next_take < wakes_by_)
            arm_timer(c->next_take);
    }
    return news;
}

void Gpsd_Server::arm_timer(std::chrono::steady_clock::time_point when)
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto since_boot = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
    itimerspec at{};
    at.it_value.tv_sec = seconds.count();
    at.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_boot - seconds).count();
    if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
        wake();
        return;
    }
    timer_at_ = when;
    wakes_by_ = when;
}

void Gpsd_Server::send_due(Client& c, std::chrono::steady_clock::time_point now)
{
    if (!c.sending_left() && !c.out.empty() && now >= c.next_take)
        take_output(c, now);
    if (!c.dead && c.sending_left())
        send_to(c);
}

void Gpsd_Server::publish_timing(const Served_Device& d, const gpsd::Json& report)
{
    const std::string text = gpsd::line(report, "\r\n");
    bool queued;
    {
        Annotated_Lock hold(lock_);
        queued = append_to_all(text, &Client::wants_timing, d);
    }
    if (queued)
        wake();
}

void Gpsd_Server::publish_sentence(const Served_Device& d, const char* text, size_t length)
{
    std::string line(text, length);
    line += "\r\n";
    bool queued;
    {
        Annotated_Lock hold(lock_);
        if (paced_)
            wait_for_readers();
        queued = append_to_all(line, &Client::wants_sentences, d);
    }
    if (queued)
        wake();
}

void Gpsd_Server::publish_frame(const Served_Device& d, const std::string& frame)
{
    bool queued;
    {
        Annotated_Lock hold(lock_);
        if (paced_)
            wait_for_readers();
        queued = append_to_all(frame, &Client::wants_frames, d);
        // The hex line only when a raw 1 client is there to take it.
        if (std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->wants_frames_in_hex(); })) {
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            hex.reserve(frame.size() * 2 + 2);
            for (unsigned char byte : frame) {
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            hex += "\r\n";
            queued |= append_to_all(hex, &Client::wants_frames_in_hex, d);
        }
    }
    if (queued)
        wake();
}

void Gpsd_Server::queue(Client& c, const gpsd::Json& report)
{
    if (!c.dead)
        append(c, gpsd::line(report, "\r\n"));
}

void Gpsd_Server::append(Client& c, const std::string& text)
{
    // Answers count against the same bound as reports: a client that asks
    // without reading is dropped too.
    if (c.out.size() + text.size() > limits_.output_bytes) {
        c.dead = true;
        client_log_.add("nqx-vdd: client " + c.name + " dropped: it stopped reading", std::chrono::steady_clock::now());
        return;
    }
    c.out += text;
}

void Gpsd_Server::run()
{
    pthread_setname_np(pthread_self(), "nqx-server");
    std::vector<pollfd> fds;
    std::vector<Client*> polled;
    std::vector<std::string> lines;
    while (!stopping_.load()) {
        auto now = std::chrono::steady_clock::now();
        const bool accepting = now >= accept_paused_until_;
        bool backlog = false;
        fds.clear();
        polled.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({timer_fd_, POLLIN, 0});
        for (int fd : listen_fds_)
            fds.push_back({accepting ? fd : -1, POLLIN, 0});
        const size_t first_client = 2 + listen_fds_.size();
        // Wakes for data, or for the next thing due: an idle client's close, a
        // stalled one's drop, the listener's rest; a quiet server sleeps.
        auto due = std::chrono::steady_clock::time_point::max();
        if (!accepting)
            due = accept_paused_until_;
        {
            Annotated_Lock hold(lock_);
            for (auto& c : clients_) {
                short events = c->closing ? 0 : POLLIN;
                if (c->sending_left() || (!c->out.empty() && now >= c->next_take))
                    events |= POLLOUT;
                else if (!c->out.empty())
                    due = std::min(due, c->next_take);  // the next report of a burst
                backlog |= !c->closing && c->in.find('\n') != std::string::npos;
                fds.push_back({c->fd, events, 0});
                polled.push_back(c.get());
                if (!c->receives() && !c->closing)
                    due = std::min(due, c->last_heard + limits_.idle);
                // Output waiting is taken for sending after the poll: a client
                // that does not read never turns writable, and only this
                // deadline brings its drop.
                if (c->sending_left() || !c->out.empty())
                    due = std::min(due, c->last_progress + limits_.stall);
            }
            wakes_by_ = std::min(backlog ? now : due, timer_at_);
        }
        int timeout = -1;
        if (backlog) {
            timeout = 0;
        } else if (due != std::chrono::steady_clock::time_point::max()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        // The event's and the timer's counts, read to rearm them.
        auto taken = [&fds](size_t i) {
            uint64_t count;
            return (fds[i].revents & POLLIN) && read(fds[i].fd, &count, sizeof count) > 0;
        };
        taken(0);
        if (taken(1)) {
            Annotated_Lock hold(lock_);
            timer_at_ = std::chrono::steady_clock::time_point::max();
        }
        now = std::chrono::steady_clock::now();
        // Input: a bounded piece of each client's, read without the lock, then
        // its requests answered under it (no socket is touched there).
        for (size_t i = 0; i < polled.size(); ++i) {
            Client& c = *polled[i];
            if (c.dead || c.closing)
                continue;
            bool readable = (fds[i + first_client].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (!readable && c.in.find('\n') == std::string::npos)
                continue;
            lines.clear();
            if (readable)
                c.last_heard = now;
            read_from(c, &lines);
            if (lines.empty())
                continue;
            Annotated_Lock hold(lock_);
            for (const std::string& line : lines) {
                handle_line(c, line);
                if (c.dead || c.closing)
                    break;
            }
        }
        for (size_t l = 0; l < listen_fds_.size(); ++l)
            if (fds[2 + l].revents & POLLIN)
                accept_clients(listen_fds_[l]);
        // Output: what is due is taken and sent (non-blocking: no send waits).
        {
            Annotated_Lock hold(lock_);
            for (auto& c : clients_)
                send_due(*c, now);
        }
        write_client_log(now);
        // Output taken, or clients dropped: a paced publish may go on.
        if (paced_)
            drained_.notify_all();
        Annotated_Lock hold(lock_);
        for (size_t i = 0; i < clients_.size();) {
            Client& c = *clients_[i];
            bool idle = !c.receives() && now - c.last_heard > limits_.idle;
            if (idle && !c.closing) {
                client_log_.add("nqx-vdd: client " + c.name + " closed: idle, receiving nothing", now);
                c.closing = true;
            }
            if (!c.dead && c.sending_left() && now - c.last_progress > limits_.stall) {
                c.dead = true;
                client_log_.add("nqx-vdd: client " + c.name + " dropped: it stopped reading", now);
            }
            if (c.dead || (c.closing && !c.sending_left() && c.out.empty())) {
                if (c.dead) {
                    // Reset, not closed: what a dropped client did not take would
                    // otherwise stay queued, up to megabytes, for as long as the
                    // kernel keeps offering it to a peer that does not read.
                    linger abort{1, 0};
                    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                }
                close(c.fd);
                clients_.erase(clients_.begin() + static_cast<long>(i));
                update_watchers();
            } else {
                ++i;
            }
        }
    }
    write_client_log(std::chrono::steady_clock::now());
}

void Gpsd_Server::take_output(Client& c, std::chrono::steady_clock::time_point now)
{
    c.sent = 0;
    c.last_progress = now;
    c.next_take = now;
    std::chrono::milliseconds gap = limits_.report_gap;
    if (shortest_cycle_ > 0)
        gap = std::min(gap, std::chrono::milliseconds(static_cast<long long>(shortest_cycle_ * 1000 / 8)));
    // Only reports are paced: sentences and frames go as they come. A report
    // follows the one before after the gap at the soonest, however they were
    // published; a client that has fallen behind gets all it has waiting.
    if (gap.count() > 0 && c.wants_reports() && !c.wants_sentences()) {
        c.next_take = now + gap;
        size_t lines = 0;
        for (size_t at = 0; at < c.out.size() && lines <= limits_.paced_lines; ++lines) {
            at = c.out.find('\n', at);
            at = at == std::string::npos ? c.out.size() : at + 1;
        }
        size_t first_end = c.out.find('\n');
        if (lines <= limits_.paced_lines && first_end != std::string::npos && first_end + 1 < c.out.size()) {
            c.sending.assign(c.out, 0, first_end + 1);
            c.out.erase(0, first_end + 1);
            return;
        }
    }
    c.sending.swap(c.out);
    c.out.clear();
}

void Gpsd_Server::write_client_log(std::chrono::steady_clock::time_point now)
{
    std::vector<std::string> said;
    {
        Annotated_Lock hold(lock_);
        said = client_log_.take(now);
    }
    // Written without the lock: a slow stderr holds up nobody else.
    for (const std::string& text : said)
        std::fprintf(stderr, "%s\n", text.c_str());
}

void Gpsd_Server::make_room(std::chrono::steady_clock::time_point now)
{
    // The client quiet longest of those that receive nothing gives way to a newcomer.
    Client* oldest = nullptr;
    for (auto& c : clients_)
        if (!c->receives() && !c->dead && (oldest == nullptr || c->last_heard < oldest->last_heard))
            oldest = c.get();
    if (oldest != nullptr && now - oldest->last_heard > std::chrono::milliseconds(100)) {
        client_log_.add("nqx-vdd: client " + oldest->name + " closed: room for a newcomer", now);
        oldest->dead = true;
    }
}

void Gpsd_Server::accept_clients(int listen_fd)
{
    for (int taken = 0; taken < 64; ++taken) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // Out of descriptors: the spare one lets the newcomer hear why,
            // and the listener rests a moment instead of waking the loop.
            if (spare_fd_ >= 0) {
                close(spare_fd_);
                spare_fd_ = -1;
                int late = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (late >= 0) {
                    std::string refusal = gpsd::line(gpsd::error("Too many clients"), "\r\n");
                    ssize_t ignored = send(late, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    (void)ignored;
                    close(late);
                }
                spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            accept_paused_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            Annotated_Lock hold(lock_);
            make_room(std::chrono::steady_clock::now());
            return;
        }
        if (fd < 0)
            return;  // EAGAIN, or a connection that went before it was taken
        Annotated_Lock hold(lock_);
        auto now = std::chrono::steady_clock::now();
        if (clients_.size() >= limits_.max_clients)
            make_room(now);
        size_t live = 0;
        for (auto& c : clients_)
            live += !c->dead;
        if (live >= limits_.max_clients) {
            std::string refusal = gpsd::line(gpsd::error("Too many clients"), "\r\n");
            ssize_t ignored = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            continue;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->name = peer_name(address);
        c->last_heard = now;
        queue(*c, gpsd::version());
        clients_.push_back(std::move(c));
    }
}

void Gpsd_Server::read_from(Client& c, std::vector<std::string>* lines)
{
    // Lines left from the last pass first; then, when there is room, one
    // piece more from the socket.
    auto take_lines = [&] {
        size_t start = 0;
        for (size_t nl; lines->size() < limits_.requests_per_pass && (nl = c.in.find('\n', start)) != std::string::npos;
             start = nl + 1)
            lines->push_back(c.in.substr(start, nl - start));
        c.in.erase(0, start);
    };
    take_lines();
    if (lines->size() >= limits_.requests_per_pass || c.in.find('\n') != std::string::npos)
        return;
    char buffer[4096];
    ssize_t n;
    do
        n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        c.dead = true;  // the client has gone
        return;
    }
    if (n < 0)
        return;
    c.in.append(buffer, static_cast<size_t>(n));
    take_lines();
    if (c.in.find('\n') == std::string::npos && c.in.size() > limits_.request_bytes) {
        c.in.clear();
        c.in.shrink_to_fit();
        Annotated_Lock hold(lock_);
        queue(c, gpsd::error("Request too long: over " + std::to_string(limits_.request_bytes) +
                             " bytes without a newline"));
        c.closing = true;
        client_log_.add("nqx-vdd: client " + c.name + " dropped: a request line too long",
                        std::chrono::steady_clock::now());
    }
}

void Gpsd_Server::send_to(Client& c)
{
    while (c.sending_left()) {
        ssize_t n = send(c.fd, c.sending.data() + c.sent, c.sending.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.dead = true;  // gone mid-write
            return;
        }
        c.sent += static_cast<size_t>(n);
        c.last_progress = std::chrono::steady_clock::now();
    }
    c.sending.clear();
    c.sent = 0;
}

void Gpsd_Server::handle_line(Client& c, const std::string& line)
{
    for (const Gpsd_Command& command : parse_request_line(line)) {
        if (!command.error.empty())
            queue(c, gpsd::error(command.error));
        else
            handle_command(c, command.name, command.argument ? &*command.argument : nullptr);
    }
}

void Gpsd_Server::handle_command(Client& c, const std::string& name, const gpsd::Json* argument)
{
    if (name == "VERSION") {
        queue(c, gpsd::version());
    } else if (name == "DEVICES") {
        queue(c, devices_of(c));
    } else if (name == "DEVICE") {
        if (argument == nullptr) {
            // Each device the client watches, or every one.
            for (const auto& d : devices_)
                if (watches(c.device, d->state))
                    queue(c, gpsd::device(d->state));
        } else if (argument->contains("hexdata")) {
            handle_receiver_command(c, *argument);
        } else {
            queue(c, gpsd::error("Can't change the device: the driver's settings fix it"));
        }
    } else if (name == "WATCH") {
        handle_watch(c, argument);
    } else if (name == "POLL") {
        // Kept as lines: read back only when asked.
        std::vector<gpsd::Json> kept;
        kept.reserve(3 * devices_.size());
        std::vector<const gpsd::Json*> tpv, gst, sky;
        int active = 0;
        for (const auto& d : devices_) {
            if (!watches(c.device, d->state))
                continue;
            active += d->state.present;
            for (auto [line, to] : {std::pair{&d->last_tpv, &tpv}, std::pair{&d->last_gst, &gst},
                                    std::pair{&d->last_sky, &sky}}) {
                if (line->empty())
                    continue;
                kept.push_back(gpsd::Json::parse(*line, nullptr, false));
                if (!kept.back().is_discarded())
                    to->push_back(&kept.back());
            }
        }
        queue(c, gpsd::poll(gpsd::iso_now(), active, tpv, gst, sky));
    } else {
        std::string shown = name.substr(0, 32);
        for (char& ch : shown)
            if (ch < 32 || ch > 126)
                ch = '?';
        queue(c, gpsd::error("Unrecognized request '" + shown + "'"));
    }
}

void Gpsd_Server::handle_receiver_command(Client& c, const gpsd::Json& argument)
{
    const gpsd::Json& hexdata = argument["hexdata"];
    Served_Device* d = nullptr;
    if (argument.contains("path")) {
        d = argument["path"].is_string() ? device_named(argument["path"].get<std::string>()) : nullptr;
        if (d == nullptr) {
            queue(c, gpsd::error("No such device as " + argument["path"].dump().substr(0, 256)));
            return;
        }
    } else if (!c.device.empty()) {
        d = device_named(c.device);
    } else if (devices_.size() == 1) {
        d = devices_.front().get();
    } else {
        queue(c, gpsd::error("Can't send to the device: several are served, name one with path"));
        return;
    }
    if (d == nullptr || !d->receiver_command) {
        queue(c, gpsd::error("Can't send to the device: the service takes no receiver commands (serve live "
                             "--receiver-commands)"));
        return;
    }
    std::string bytes;
    bool ok = hexdata.is_string() && hexdata.get<std::string>().size() % 2 == 0;
    if (ok) {
        const std::string& text = hexdata.get_ref<const std::string&>();
        auto digit = [](char ch) {
            return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        };
        for (size_t i = 0; ok && i < text.size(); i += 2) {
            int hi = digit(text[i]), lo = digit(text[i + 1]);
            ok = hi >= 0 && lo >= 0;
            bytes += static_cast<char>(hi << 4 | lo);
        }
    }
    std::string why;
    if (!ok)
        queue(c, gpsd::error("Invalid DEVICE: hexdata is not bytes in hex"));
    else if (!d->receiver_command(c.name, bytes, &why))
        queue(c, gpsd::error("Can't send to the device: " + why));
    else
        queue(c, gpsd::device(d->state));
}

gpsd::Json Gpsd_Server::devices_of(const Client& c) const
{
    std::vector<gpsd::Device> there;
    for (const auto& d : devices_)
        if (d->state.present && watches(c.device, d->state))
            there.push_back(d->state);
    return gpsd::devices(there);
}

Gpsd_Server::Served_Device* Gpsd_Server::device_named(const std::string& path) const
{
    for (const auto& d : devices_)
        if (d->state.path == path)
            return d.get();
    return nullptr;
}

void Gpsd_Server::handle_watch(Client& c, const gpsd::Json* argument)
{
    if (argument == nullptr) {
        queue(c, gpsd::watch(c.watch));
        return;
    }
    gpsd::Watch next = c.watch;
    bool output_named = false;
    // A watch that does not say otherwise enables, as in gpsd.
    next.enable = true;
    for (const auto& [key, value] : argument->items()) {
        bool is_flag = key == "enable" || key == "json" || key == "nmea" || key == "scaled" || key == "timing" ||
                       key == "split24" || key == "pps" || key == "integrity";
        bool known = is_flag || key == "raw" || key == "device" || key == "remote";
        // What gpsd does not know it ignores ("class":"WATCH", as its own
        // documentation writes the object, among them): so do we.
        if (!known)
            continue;
        bool ok = is_flag ? value.is_boolean() : key == "raw" ? value.is_number_integer() : value.is_string();
        if (!ok) {
            queue(c, gpsd::error(std::string("Invalid WATCH: wrong type of '") + key.substr(0, 32) + "'"));
            return;
        }
        if (key == "enable")
            next.enable = value.get<bool>();
        else if (key == "json")
            next.json = value.get<bool>();
        else if (key == "nmea")
            next.nmea = value.get<bool>();
        else if (key == "raw")
            next.raw = static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), 0, 2));
        else if (key == "pps")
            next.pps = value.get<bool>();
        else if (key == "integrity")
            next.integrity = value.get<bool>();
        output_named |= key == "json" || key == "nmea" || key == "raw";
    }
    // Enabling without naming an output means JSON, as in gpsd.
    if (next.enable && !output_named)
        next.json = true;
    // One device alone, when it is one served; a watch that names none
    // keeps what it watched.
    if (argument->contains("device")) {
        const std::string& named = (*argument)["device"].get_ref<const std::string&>();
        if (device_named(named) == nullptr) {
            queue(c, gpsd::error("No such device as " + named.substr(0, 256)));
            return;
        }
        c.device = named;
    }
    c.watch = next;
    update_watchers();
    if (c.watch.enable) {
        if (!watched_) {
            watched_ = true;
            watcher_.notify_all();
        }
        queue(c, devices_of(c));
    }
    queue(c, gpsd::watch(c.watch));
}
