// NMEA from the network, read through the same path as a port's bytes: the
// bytes of a TCP stream or of UDP datagrams are written to a pseudo-terminal
// the driver reads as its port, so framing, both profiles, the capture and
// the tap are the port's own. What the driver writes to its port (messages
// for the receiver, corrections) goes back up a TCP connection.
//   udp://[HOST]:PORT         datagrams of NMEA (phones' forwarders)
//   tcp://HOST:PORT           a client of a TCP NMEA stream, reconnecting
//   tcp-listen://[HOST]:PORT  a sender connects to us, one at a time
//   gpsd://HOST[:PORT][/DEVICE]  another gpsd's sentences (its NMEA watch,
//                             of one device or every one), reconnecting
#ifndef NETWORK_SOURCE_H
#define NETWORK_SOURCE_H

#include "stoppable_thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class Network_Source {
public:
    enum class Kind { UDP, TCP, TCP_LISTEN, GPSD };
    struct Address {
        Kind kind = Kind::UDP;
        std::string host;  // empty: any (udp, tcp-listen)
        std::string port;
        std::string device;  // gpsd's device; empty: every one
    };
    // Whether where names a network source at all (its scheme).
    static bool is_network(const std::string& where);
    // The address of where; false with the reason.
    static bool parse(const std::string& where, Address* address, std::string* error);

    Network_Source() = default;
    ~Network_Source();
    Network_Source(const Network_Source&) = delete;
    Network_Source& operator=(const Network_Source&) = delete;

    // Makes the terminal and binds (udp, tcp-listen) at once, so that a port
    // taken is said at start; false with the reason.
    bool open(const std::string& where, std::string* error);
    // The pseudo-terminal the driver reads as its port.
    const std::string& terminal() const { return terminal_; }
    // Reads and writes on a thread of its own; say tells what happens to
    // the connection (at most a line a few seconds for what repeats).
    void start(std::function<void(const std::string&)> say);
    void stop();

    // Bytes that came, and bytes dropped because the driver did not take them in time.
    uint64_t bytes_in() const { return bytes_in_.load(); }
    uint64_t bytes_dropped() const { return bytes_dropped_.load(); }

    // Between two connections to a TCP stream that failed: from the first,
    // doubling up to the last.
    std::chrono::milliseconds first_retry{500};
    std::chrono::milliseconds last_retry{30000};

private:
    void run();
    void run_udp();
    void run_tcp();
    void run_listener();
    // Copies a connected stream both ways until it ends or stop; from a
    // gpsd, its sentences alone.
    void carry(int fd);
    // Of a gpsd's stream, the sentences (not its JSON) to the terminal.
    void sentences_of(const char* bytes, size_t size);
    std::string gpsd_line_;
    // Writes bytes to the terminal without waiting; what does not fit is dropped.
    void to_terminal(const char* bytes, size_t size);
    // Waits up to ms for stop; true when stop was asked.
    bool rest(std::chrono::milliseconds ms) { return thread_.rest(ms); }
    // Waits until the socket (udp's, the listener) is readable, dropping
    // what the driver writes meanwhile; false once stop is asked.
    bool wait_for_socket();

    Address address_;
    std::string where_;
    int master_ = -1, slave_ = -1;  // the slave kept open: the driver's closes never hang it up
    int socket_ = -1;                // udp's, or tcp-listen's listener
    std::string terminal_;
    std::function<void(const std::string&)> say_;
    Stoppable_Thread thread_;
    std::atomic<uint64_t> bytes_in_{0}, bytes_dropped_{0};
};

#endif
