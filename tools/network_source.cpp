#include "network_source.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr struct {
    const char* scheme;
    Network_Source::Kind kind;
} SCHEMES[] = {
    {"udp://", Network_Source::Kind::UDP},
    {"tcp://", Network_Source::Kind::TCP},
    {"tcp-listen://", Network_Source::Kind::TCP_LISTEN},
    {"gpsd://", Network_Source::Kind::GPSD},
};

// A longer line of a gpsd is none of its sentences: dropped.
constexpr size_t GPSD_LINE_MAX = 4096;

// A connection that lasted this long was a good one: the next retry is soon again.
constexpr auto GOOD_CONNECTION = std::chrono::seconds(10);
// Lines of what repeats (refused senders), at most one this often.
constexpr auto REPEAT_LINE = std::chrono::seconds(10);

std::string errno_text()
{
    return strerror(errno);
}

addrinfo* resolve(const Network_Source::Address& a, bool passive, int type, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    int rc = getaddrinfo(a.host.empty() ? nullptr : a.host.c_str(), a.port.c_str(), &hints, &found);
    if (rc != 0) {
        *error = std::string(gai_strerror(rc));
        return nullptr;
    }
    return found;
}

}  // namespace

bool Network_Source::is_network(const std::string& where)
{
    return std::any_of(std::begin(SCHEMES), std::end(SCHEMES),
                       [&](const auto& s) { return where.rfind(s.scheme, 0) == 0; });
}

bool Network_Source::parse(const std::string& where, Address* address, std::string* error)
{
    for (const auto& s : SCHEMES) {
        if (where.rfind(s.scheme, 0) != 0)
            continue;
        std::string rest = where.substr(std::strlen(s.scheme));
        std::string device;
        if (s.kind == Kind::GPSD) {
            size_t slash = rest.find('/');
            if (slash != std::string::npos) {
                device = rest.substr(slash);
                rest = rest.substr(0, slash);
            }
            // gpsd's own port unless named.
            if (rest.rfind(':') == std::string::npos || (rest.front() == '[' && rest.back() == ']'))
                rest += ":2947";
        }
        size_t colon = rest.rfind(':');
        std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
        std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        bool numeric = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        if (!numeric || std::stoi(port) == 0 || std::stoi(port) > 65535) {
            *error = where + " names no port: " + s.scheme + (s.kind == Kind::TCP ? "HOST:PORT" : "[HOST]:PORT");
            return false;
        }
        if ((s.kind == Kind::TCP || s.kind == Kind::GPSD) && host.empty()) {
            *error = where + " names no host: " + (s.kind == Kind::TCP ? "tcp://HOST:PORT" : "gpsd://HOST[:PORT][/DEVICE]");
            return false;
        }
        address->device = device;
        address->kind = s.kind;
        address->host = host;
        address->port = port;
        return true;
    }
    *error = where + " is no network source (udp://, tcp://, tcp-listen:// or gpsd://)";
    return false;
}

Network_Source::~Network_Source()
{
    stop();
    for (int fd : {master_, slave_, socket_})
        if (fd >= 0)
            close(fd);
}

bool Network_Source::open(const std::string& where, std::string* error)
{
    if (!parse(where, &address_, error))
        return false;
    where_ = where;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        *error = "cannot make a terminal for " + where + ": " + errno_text();
        return false;
    }
    terminal_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
        *error = "cannot open the terminal for " + where + ": " + errno_text();
        return false;
    }
    // No echo, no line editing: the bytes reach the driver as they came.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    if (address_.kind == Kind::TCP || address_.kind == Kind::GPSD)
        return true;
    const bool udp = address_.kind == Kind::UDP;
    addrinfo* found = resolve(address_, true, udp ? SOCK_DGRAM : SOCK_STREAM, error);
    if (found == nullptr) {
        *error = "cannot listen on " + where + ": " + *error;
        return false;
    }
    socket_ = socket(found->ai_family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    bool ok = socket_ >= 0 && setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              bind(socket_, found->ai_addr, found->ai_addrlen) == 0 && (udp || ::listen(socket_, 16) == 0);
    freeaddrinfo(found);
    if (!ok) {
        *error = "cannot listen on " + where + ": " + errno_text();
        return false;
    }
    if (udp) {
        // A burst of datagrams waits here rather than being lost at once.
        int room = 1 << 20;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    return true;
}

void Network_Source::start(std::function<void(const std::string&)> say)
{
    say_ = std::move(say);
    thread_.start([this] { run(); });
}

void Network_Source::stop()
{
    thread_.stop();
}

bool Network_Source::wait_for_socket()
{
    for (;;) {
        pollfd fds[] = {{socket_, POLLIN, 0}, {master_, POLLIN, 0}, {thread_.stop_fd(), POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return false;
        if (fds[2].revents & POLLIN)
            return false;
        if (fds[1].revents & POLLIN) {
            // What the driver writes has no peer to go to now.
            char ignored[4096];
            while (read(master_, ignored, sizeof ignored) > 0) {
            }
        }
        if (fds[0].revents & POLLIN)
            return true;
    }
}

void Network_Source::to_terminal(const char* bytes, size_t size)
{
    bytes_in_ += size;
    ssize_t n = write(master_, bytes, size);
    size_t written = n > 0 ? static_cast<size_t>(n) : 0;
    bytes_dropped_ += size - written;
}

void Network_Source::run()
{
    pthread_setname_np(pthread_self(), "nqx-network");
    if (address_.kind == Kind::UDP)
        run_udp();
    else if (address_.kind == Kind::TCP || address_.kind == Kind::GPSD)
        run_tcp();
    else
        run_listener();
}

void Network_Source::run_udp()
{
    std::vector<char> datagram(65536 + 2);
    while (wait_for_socket()) {
        // A few datagrams a wake-up, so that a flood still lets stop in.
        for (int i = 0; i < 64; ++i) {
            ssize_t n = recv(socket_, datagram.data(), 65536, MSG_DONTWAIT);
            if (n <= 0)
                break;
            size_t size = static_cast<size_t>(n);
            // A datagram is whole: it never runs into the next one's sentence.
            if (datagram[size - 1] != '\n') {
                datagram[size++] = '\r';
                datagram[size++] = '\n';
            }
            to_terminal(datagram.data(), size);
        }
    }
}

void Network_Source::carry(int fd)
{
    std::vector<char> buffer(16384);
    size_t pending = 0, done = 0;  // read from the sender, not yet taken by the terminal
    auto refused_said = std::chrono::steady_clock::time_point{};
    unsigned refused = 0;
    for (;;) {
        const bool waiting = done < pending;
        pollfd fds[] = {{waiting ? -1 : fd, POLLIN, 0},
                        {master_, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0},
                        {thread_.stop_fd(), POLLIN, 0},
                        {address_.kind == Kind::TCP_LISTEN ? socket_ : -1, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0 && errno != EINTR)
            return;
        if (fds[2].revents & POLLIN)
            return;
        if (fds[3].revents & POLLIN) {
            // One sender at a time: another is told no by its connection's close.
            int other;
            while ((other = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                close(other);
                ++refused;
            }
            auto now = std::chrono::steady_clock::now();
            if (refused > 0 && now - refused_said >= REPEAT_LINE) {
                say_(std::to_string(refused) + " more sender(s) refused: one is connected");
                refused = 0;
                refused_said = now;
            }
        }
        if (fds[1].revents & POLLIN) {
            // The driver's writes go up the connection (what does not fit is dropped).
            char up[4096];
            ssize_t n;
            while ((n = read(master_, up, sizeof up)) > 0) {
                ssize_t ignored = send(fd, up, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
                (void)ignored;
            }
        }
        if (waiting && (fds[1].revents & POLLOUT)) {
            ssize_t n = write(master_, buffer.data() + done, pending - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n > 0 && address_.kind == Kind::GPSD) {
                sentences_of(buffer.data(), static_cast<size_t>(n));
            } else if (n > 0) {
                bytes_in_ += static_cast<uint64_t>(n);
                pending = static_cast<size_t>(n);
                done = 0;
                ssize_t w = write(master_, buffer.data(), pending);
                if (w > 0)
                    done = static_cast<size_t>(w);
            }
        }
    }
}

void Network_Source::sentences_of(const char* bytes, size_t size)
{
    for (size_t at = 0; at < size; ++at) {
        char ch = bytes[at];
        if (ch != '\n') {
            if (gpsd_line_.size() <= GPSD_LINE_MAX)
                gpsd_line_ += ch;
            continue;
        }
        // Its JSON (VERSION, DEVICES, WATCH, ERROR) is not the receiver's.
        if (!gpsd_line_.empty() && (gpsd_line_[0] == '$' || gpsd_line_[0] == '!') &&
            gpsd_line_.size() <= GPSD_LINE_MAX) {
            gpsd_line_ += '\n';
            to_terminal(gpsd_line_.data(), gpsd_line_.size());
        }
        gpsd_line_.clear();
    }
}

void Network_Source::run_tcp()
{
    auto retry = first_retry;
    for (;;) {
        std::string error;
        addrinfo* found = resolve(address_, false, SOCK_STREAM, &error);
        int fd = -1;
        for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                error = errno_text();
                close(fd);
                fd = -1;
                continue;
            }
            pollfd fds[] = {{fd, POLLOUT, 0}, {thread_.stop_fd(), POLLIN, 0}};
            int ready = poll(fds, 2, 10000);
            int why = 0;
            socklen_t length = sizeof why;
            if (fds[1].revents & POLLIN) {
                close(fd);
                freeaddrinfo(found);
                return;
            }
            if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &why, &length) != 0 || why != 0) {
                error = ready == 0 ? "no answer in 10 s" : strerror(why);
                close(fd);
                fd = -1;
            }
        }
        if (found != nullptr)
            freeaddrinfo(found);
        if (fd >= 0 && address_.kind == Kind::GPSD) {
            // Its sentences as received, of the one device or every one.
            gpsd_line_.clear();
            std::string watch = "?WATCH={\"enable\":true,\"nmea\":true";
            if (!address_.device.empty()) {
                std::string quoted;
                for (char ch : address_.device)
                    if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 32)
                        quoted += ch;
                watch += ",\"device\":\"" + quoted + "\"";
            }
            watch += "};\n";
            if (send(fd, watch.data(), watch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(watch.size())) {
                error = errno_text();
                close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            say_("connected to " + where_);
            auto since = std::chrono::steady_clock::now();
            carry(fd);
            close(fd);
            if (std::chrono::steady_clock::now() - since >= GOOD_CONNECTION)
                retry = first_retry;
            error = "the connection ended";
        }
        say_("cannot read " + where_ + ": " + error + "; trying again in " +
             std::to_string(retry.count()) + " ms");
        if (rest(retry))
            return;
        retry = std::min(retry * 2, last_retry);
    }
}

void Network_Source::run_listener()
{
    auto said = std::chrono::steady_clock::time_point{};
    unsigned connections = 0;
    while (wait_for_socket()) {
        int fd = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // A sender that connects again and again is told of once a while.
        auto now = std::chrono::steady_clock::now();
        ++connections;
        if (now - said >= REPEAT_LINE) {
            say_(connections == 1 ? "a sender connected to " + where_
                                  : std::to_string(connections) + " connections of senders to " + where_ + " since the last said");
            connections = 0;
            said = now;
        }
        carry(fd);
        close(fd);
    }
}
