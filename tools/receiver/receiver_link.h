// The way to a receiver being configured: its serial port, or the service
// that holds the port. Bytes go out whole; what comes back is read as
// messages, until a deadline.
#ifndef RECEIVER_LINK_H
#define RECEIVER_LINK_H

#include "receiver_messages.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace receiver {

using Clock = std::chrono::steady_clock;

class Link {
public:
    virtual ~Link() = default;
    // False with the reason when the bytes did not all go out.
    virtual bool write(const Bytes& bytes, std::string* error) = 0;
    // The next message the receiver sent, or none by the deadline.
    std::optional<Message> next(Clock::time_point deadline);
    // Forgets what came before now.
    void drain();
    // The port's speed (0 when the link does not know it).
    virtual uint32_t speed() const = 0;
    // Moves the port to another speed; false (with the reason) when the link
    // cannot, or would lose the receiver there (a service that does not follow).
    virtual bool set_speed(uint32_t bps, std::string* error) = 0;
    // Whether set_speed can work here; false with the reason.
    virtual bool can_change_speed(std::string* why) const = 0;
    virtual std::string name() const = 0;

protected:
    // Reads what is there, waiting until the deadline for something; false
    // once nothing came by then.
    virtual bool read_some(Clock::time_point deadline) = 0;
    void take(const uint8_t* data, size_t size) { reader_.feed(data, size, &incoming_); }

private:
    Message_Reader reader_;
    std::vector<Message> incoming_;
    std::deque<Message> queue_;
};

// A serial port opened raw at a speed; closed on destruction. Null with the
// reason when it does not open.
std::unique_ptr<Link> open_serial_link(const std::string& device, uint32_t bps, std::string* error);
// A running nqx-vdd serve (or any server of gpsd's protocol that takes
// ?DEVICE hexdata) at HOST:PORT, for the device it serves. Null with the
// reason when it cannot be reached or does not take commands.
std::unique_ptr<Link> open_service_link(const std::string& address, std::string* error);

}  // namespace receiver

#endif
