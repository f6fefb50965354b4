#include "gpsd_server.h"

#include "gpsd_request.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

struct Gpsd_Server::Client {
    int fd = -1;
    std::string name;
    std::string in;       // the request line being received
    std::string out;      // reports not yet sent, from sent on
    size_t sent = 0;
    gpsd::Watch watch;
    bool closing = false;  // close once out is sent
    bool dead = false;     // close now

    size_t pending() const { return out.size() - sent; }
};

namespace {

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

Gpsd_Server::Gpsd_Server(const gpsd::Device& device, Limits limits) : device_(device), limits_(limits) {}

Gpsd_Server::~Gpsd_Server()
{
    stop();
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& c : clients_)
        close(c->fd);
    clients_.clear();
    if (listen_fd_ >= 0)
        close(listen_fd_);
    if (wake_fd_ >= 0)
        close(wake_fd_);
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
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    bound_ = peer_name(bound);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        *error = std::string("cannot create an event: ") + strerror(errno);
        close(fd);
        return false;
    }
    listen_fd_ = fd;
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

void Gpsd_Server::publish(const gpsd::Json& report)
{
    const std::string text = gpsd::line(report, "\r\n");
    const std::string& kind = report["class"].get_ref<const std::string&>();
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (kind == "TPV")
            last_tpv_ = report;
        else if (kind == "SKY")
            last_sky_ = report;
        for (auto& c : clients_) {
            if (c->dead || c->closing || !c->watch.enable || !c->watch.json)
                continue;
            append(*c, text);
            queued = true;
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
    if (c.pending() + text.size() > limits_.output_bytes) {
        c.dead = true;
        std::fprintf(stderr, "nqx-vdd: client %s dropped: it stopped reading\n", c.name.c_str());
        return;
    }
    c.out += text;
}

void Gpsd_Server::run()
{
    std::vector<pollfd> fds;
    while (!stopping_.load()) {
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (auto& c : clients_) {
                short events = c->closing ? 0 : POLLIN;
                if (c->pending() > 0)
                    events |= POLLOUT;
                fds.push_back({c->fd, events, 0});
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = read(wake_fd_, &count, sizeof count);
            (void)ignored;
        }
        std::lock_guard<std::mutex> hold(lock_);
        // The first clients_ entries are the ones polled, in order; clients
        // accepted below come after them.
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                read_from(*clients_[i - 2]);
        if (fds[1].revents & POLLIN)
            accept_clients();
        // Answers, reports published meanwhile and a newcomer's VERSION alike.
        for (auto& c : clients_)
            if (!c->dead && c->pending() > 0)
                flush(*c);
        for (size_t i = 0; i < clients_.size();) {
            Client& c = *clients_[i];
            if (c.dead || (c.closing && c.pending() == 0)) {
                close(c.fd);
                clients_.erase(clients_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
}

void Gpsd_Server::accept_clients()
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;  // EAGAIN, or a connection that went before it was taken
        if (clients_.size() >= limits_.max_clients) {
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
        queue(*c, gpsd::version());
        clients_.push_back(std::move(c));
    }
}

void Gpsd_Server::read_from(Client& c)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            c.dead = true;  // the client has gone
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.dead = true;
            return;
        }
        size_t start = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n')
                continue;
            c.in.append(buffer + start, static_cast<size_t>(i) - start);
            std::string line;
            line.swap(c.in);
            handle_line(c, line);
            start = static_cast<size_t>(i) + 1;
            if (c.dead || c.closing)
                return;
        }
        c.in.append(buffer + start, static_cast<size_t>(n) - start);
        if (c.in.size() > limits_.request_bytes) {
            queue(c, gpsd::error("Request too long: over " + std::to_string(limits_.request_bytes) +
                                 " bytes without a newline"));
            c.in.clear();
            c.in.shrink_to_fit();
            c.closing = true;
            std::fprintf(stderr, "nqx-vdd: client %s dropped: a request line too long\n", c.name.c_str());
            return;
        }
    }
}

void Gpsd_Server::flush(Client& c)
{
    while (c.pending() > 0) {
        ssize_t n = send(c.fd, c.out.data() + c.sent, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.dead = true;  // gone mid-write
            break;
        }
        c.sent += static_cast<size_t>(n);
    }
    if (c.sent == c.out.size()) {
        c.out.clear();
        c.sent = 0;
    } else if (c.sent > c.out.size() / 2) {
        c.out.erase(0, c.sent);
        c.sent = 0;
    }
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
        queue(c, gpsd::devices(device_));
    } else if (name == "DEVICE") {
        if (argument != nullptr)
            queue(c, gpsd::error("Can't change the device: the driver's settings fix it"));
        else
            queue(c, gpsd::device(device_));
    } else if (name == "WATCH") {
        handle_watch(c, argument);
    } else if (name == "POLL") {
        queue(c, gpsd::poll(gpsd::iso_now(), true, last_tpv_ ? &*last_tpv_ : nullptr,
                            last_sky_ ? &*last_sky_ : nullptr));
    } else {
        std::string shown = name.substr(0, 32);
        for (char& ch : shown)
            if (ch < 32 || ch > 126)
                ch = '?';
        queue(c, gpsd::error("Unrecognized request '" + shown + "'"));
    }
}

void Gpsd_Server::handle_watch(Client& c, const gpsd::Json* argument)
{
    if (argument == nullptr) {
        queue(c, gpsd::watch(c.watch));
        return;
    }
    gpsd::Watch next = c.watch;
    bool output_named = false;
    for (const auto& [key, value] : argument->items()) {
        bool is_flag = key == "enable" || key == "json" || key == "nmea" || key == "scaled" || key == "timing" ||
                       key == "split24" || key == "pps";
        bool ok = is_flag ? value.is_boolean()
                          : key == "raw" ? value.is_number_integer()
                                         : (key == "device" || key == "remote") ? value.is_string() : false;
        if (!ok) {
            bool known = is_flag || key == "raw" || key == "device" || key == "remote";
            queue(c, gpsd::error(std::string("Invalid WATCH: ") + (known ? "wrong type of '" : "unknown attribute '") +
                                 key.substr(0, 32) + "'"));
            return;
        }
        if (key == "enable")
            next.enable = value.get<bool>();
        else if (key == "json")
            next.json = value.get<bool>();
        output_named |= key == "json" || key == "nmea" || key == "raw";
    }
    // Enabling without naming an output means JSON, as in gpsd.
    if (next.enable && !output_named)
        next.json = true;
    c.watch = next;
    if (c.watch.enable)
        queue(c, gpsd::devices(device_));
    queue(c, gpsd::watch(c.watch));
}
