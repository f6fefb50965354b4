// The receiver through a running serve: commands as gpsd's ?DEVICE hexdata,
// answers from a raw watch (binary frames as received, sentences as lines).
#include "receiver_link.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace receiver {

namespace {

// Reaches the receiver over a TCP connection to a running server. Opening connects, asks which
// devices are served, takes the first, and then turns on the raw watch. Each received chunk goes
// two ways: to the base class as receiver data, and through a small scanner that picks the
// server's own JSON lines out of the mixed stream and queues them. Each command is sent as one
// line and then waited on until a reply of its class, or an ERROR, turns up in that queue.
// Commands must therefore go one at a time, and the device must be known before the first write.
class Service_Link : public Link {
public:
    explicit Service_Link(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
    ~Service_Link() override { ::close(fd_); }

    // The device served and its speed, then the raw watch.
    bool begin(std::string* error)
    {
        if (!send_line("?DEVICES;", error))
            return false;
        std::optional<nlohmann::json> devices = reply("DEVICES", Clock::now() + std::chrono::seconds(5), error);
        if (!devices)
            return false;
        // The first device listed is the one used. Its path goes into each later write, which is
        // why this request comes before the watch.
        const auto& list = (*devices)["devices"];
        if (!list.is_array() || list.empty() || !list[0].contains("path")) {
            *error = address_ + " serves no device";
            return false;
        }
        device_ = list[0]["path"].get<std::string>();
        // The speed is optional in the reply; without it speed_ stays 0.
        if (list[0].contains("bps") && list[0]["bps"].is_number_unsigned())
            speed_ = list[0]["bps"].get<uint32_t>();
        return send_line("?WATCH={\"enable\":true,\"raw\":2};", error) &&
               reply("WATCH", Clock::now() + std::chrono::seconds(5), error).has_value();
    }

    bool write(const Bytes& bytes, std::string* error) override
    {
        nlohmann::json request = {{"path", device_}, {"hexdata", hex_of(bytes)}};
        if (!send_line("?DEVICE=" + request.dump() + ";", error))
            return false;
        // True means the server accepted the command. The receiver's own answer comes through the
        // raw watch, and any part of it that arrives during this wait is kept, since read_some
        // passes the bytes to take as well.
        return reply("DEVICE", Clock::now() + std::chrono::seconds(5), error).has_value();
    }

    uint32_t speed() const override { return speed_; }
    bool set_speed(uint32_t bps, std::string* error) override
    {
        // Asking for the speed the service already has counts as success; for another speed,
        // can_change_speed supplies the reason as the error.
        if (bps == speed_)
            return true;
        can_change_speed(error);
        return false;
    }
    bool can_change_speed(std::string* why) const override
    {
        *why = "through the service the port stays at the service's speed: change the receiver's speed with the "
               "service stopped, or in the service's --receiver-settings, which it reads at";
        return false;
    }
    std::string name() const override { return address_ + " " + device_; }

protected:
    bool read_some(Clock::time_point deadline) override
    {
        uint8_t buffer[4096];
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        // A deadline already past gives a negative number, which poll would take as waiting
        // without end; clamped to 0 it just checks once.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left))) <= 0)
            return false;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        take(buffer, static_cast<size_t>(n));
        find_replies(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    // Two lowercase digits a byte, high half first: 0xB5 0x62 becomes "b562".
    static std::string hex_of(const Bytes& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (uint8_t b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

    bool send_line(const std::string& line, std::string* error)
    {
        std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size()) {
            // send may take part of the line, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the program.
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                *error = address_ + ": " + std::strerror(errno);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The server's own lines are JSON objects, each whole between raw frames
    // and sentences; their start is looked for wherever it may fall.
    void find_replies(const uint8_t* data, size_t size)
    {
        // These ten characters mark a server line. The scanner's state lives in members, because a
        // chunk may end in the middle of this mark or of the object after it.
        static const std::string START = "{\"class\":\"";
        for (size_t i = 0; i < size; ++i) {
            char c = static_cast<char>(data[i]);
            if (in_json_) {
                if (c == '\n') {
                    // With exceptions off, text that is not valid JSON gives a discarded value,
                    // which is not an object and so is dropped.
                    nlohmann::json j = nlohmann::json::parse(json_, nullptr, false);
                    if (j.is_object() && j.contains("class"))
                        replies_.push_back(j);
                    json_.clear();
                    // Past 65536 characters the rest of the line is dropped. The object is then
                    // cut short, fails to parse and is discarded at the newline, so a runaway line
                    // cannot grow memory without limit.
                    in_json_ = false;
                } else if (json_.size() < 65536) {
                    json_ += c;
                }
                continue;
            }
            // On a mismatch the character may itself open a new mark. As '{' stands only at the
            // front of START, falling back to 1 or 0 is enough: in "{{" the second brace keeps
            // matched_ at 1.
            matched_ = c == START[matched_] ? matched_ + 1 : c == START[0] ? 1 : 0;
            if (matched_ == START.size()) {
                in_json_ = true;
                json_ = START;
                matched_ = 0;
            }
        }
    }

    // The server's reply of that class; an ERROR is the reason.
    std::optional<nlohmann::json> reply(const std::string& cls, Clock::time_point deadline, std::string* error)
    {
        while (true) {
            for (auto it = replies_.begin(); it != replies_.end(); ++it) {
                std::string c = (*it)["class"].is_string() ? (*it)["class"].get<std::string>() : "";
                if (c == cls || c == "ERROR") {
                    nlohmann::json j = *it;
                    // Everything queued before the match goes too, so an older reply is not taken
                    // for a later request's.
                    replies_.erase(replies_.begin(), it + 1);
                    if (c == "ERROR") {
                        *error = address_ + " refused: " + (j.contains("message") ? j["message"].dump() : "?");
                        return std::nullopt;
                    }
                    return j;
                }
            }
            // Replies are added to the queue inside read_some, so the queue is searched again
            // after each chunk. False covers the deadline, a closed connection and an error alike.
            if (!read_some(deadline)) {
                *error = address_ + " did not answer " + cls;
                return std::nullopt;
            }
        }
    }

    int fd_;
    std::string address_;
    std::string device_;
    uint32_t speed_ = 0;
    bool in_json_ = false;
    size_t matched_ = 0;  // of the start of a JSON line
    std::string json_;
    std::vector<nlohmann::json> replies_;
};

}  // namespace

std::unique_ptr<Link> open_service_link(const std::string& address, std::string* error)
{
    // The last colon splits host from port: "[::1]:3000" gives "[::1]" and "3000", and the
    // brackets come off below because getaddrinfo takes the bare address. Without a colon the port
    // is 2947, gpsd's usual one.
    size_t colon = address.rfind(':');
    std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    std::string port = colon == std::string::npos ? "2947" : address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        *error = address + ": " + gai_strerror(e);
        return nullptr;
    }
    int fd = -1;
    // A name may resolve to several addresses; they are tried in turn until one connects. A socket
    // that fails to connect is closed and fd set back to -1, which keeps the loop going.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        *error = address + ": nothing listens there";
        return nullptr;
    }
    // From here the link owns fd, so a failed begin closes it on return.
    auto link = std::make_unique<Service_Link>(fd, address);
    if (!link->begin(error))
        return nullptr;
    return link;
}

}  // namespace receiver
