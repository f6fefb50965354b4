// The receiver's own serial port, raw 8N1, for the receiver command.
#include "receiver_link.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace receiver {

namespace {

// Drives a local serial device directly, with a non-blocking descriptor that the link object owns
// and closes. Opening sets the line to raw 8N1 at the asked speed before the link is handed out,
// so a link that exists has a known speed. Writes push bytes out against a fixed time limit and
// wait until they have left the port; reads wait until a deadline and hand what arrives to the
// base class through take. Speeds come from a fixed table, and a speed outside it is refused with
// a reason.
struct Speed {
    uint32_t bps;
    speed_t code;
};
constexpr Speed SPEEDS[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                            {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                            {230400, B230400}, {460800, B460800}, {921600, B921600}};

class Serial_Link : public Link {
public:
    Serial_Link(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
    ~Serial_Link() override { ::close(fd_); }

    bool write(const Bytes& bytes, std::string* error) override
    {
        size_t done = 0;
        // The two seconds cover the whole write: progress does not renew them, so a port that
        // trickles still ends in an error.
        Clock::time_point give_up = Clock::now() + std::chrono::seconds(2);
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                *error = device_ + ": " + std::strerror(errno);
                return false;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count());
            if (left <= 0) {
                *error = device_ + " takes no more bytes";
                return false;
            }
            // The descriptor is non-blocking, so a full output queue shows as EAGAIN; poll sleeps
            // until there is room instead of spinning.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, left);
        }
        // Out of the port before the caller waits for an answer (or changes speed).
        ::tcdrain(fd_);
        return true;
    }

    uint32_t speed() const override { return speed_; }

    bool set_speed(uint32_t bps, std::string* error) override
    {
        const Speed* s = nullptr;
        for (const Speed& candidate : SPEEDS)
            if (candidate.bps == bps)
                s = &candidate;
        termios t{};
        // Both checks come before any change to the port, so an unknown speed leaves the line and
        // speed_ as they were.
        if (s == nullptr || ::tcgetattr(fd_, &t) != 0) {
            *error = device_ + " cannot run at " + std::to_string(bps);
            return false;
        }
        cfmakeraw(&t);
        // CLOCAL ignores the modem control lines and CREAD turns the receiver on. The next line
        // clears two stop bits, parity and RTS/CTS flow control.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        cfsetispeed(&t, s->code);
        cfsetospeed(&t, s->code);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
            *error = device_ + ": " + std::strerror(errno);
            return false;
        }
        speed_ = bps;
        return true;
    }

    bool can_change_speed(std::string*) const override { return true; }
    std::string name() const override { return device_; }

protected:
    bool read_some(Clock::time_point deadline) override
    {
        uint8_t buffer[4096];
        while (true) {
            // Reading comes before the deadline check, so bytes already queued are taken even when
            // the deadline has passed.
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                take(buffer, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0 && Clock::now() >= deadline)
                return false;
            // A hang-up or error makes poll return at once, so looping on would spin until the
            // deadline.
            if (p.revents & (POLLHUP | POLLERR))
                return false;
        }
    }

private:
    int fd_;
    std::string device_;
    uint32_t speed_ = 0;
};

}  // namespace

std::unique_ptr<Link> open_serial_link(const std::string& device, uint32_t bps, std::string* error)
{
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = device + ": " + std::strerror(errno);
        return nullptr;
    }
    auto link = std::make_unique<Serial_Link>(fd, device);
    // On failure the unique_ptr destroys the link, which closes fd.
    if (!link->set_speed(bps, error))
        return nullptr;
    return link;
}

}  // namespace receiver
