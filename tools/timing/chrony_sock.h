// Samples to chrony's "refclock SOCK": one datagram a sample, sent to the
// socket chronyd binds. Nothing is kept connected: a chronyd that restarts, or
// starts after us, gets the next sample.
#ifndef CHRONY_SOCK_H
#define CHRONY_SOCK_H

#include <sys/time.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

// The datagram chronyd reads.
struct Chrony_Sock_Sample {
    timeval tv;       // the local clock at the sample
    double offset;    // true time minus the local clock, seconds
    int pulse;        // a PPS edge: only the offset's fraction of a second counts
    int leap;         // 0 normal, 1 insert, 2 delete
    int pad;
    int magic;        // MAGIC
};

class Chrony_Sock {
public:
    static constexpr int MAGIC = 0x534f434b;  // "SOCK"

    Chrony_Sock() = default;
    ~Chrony_Sock();
    Chrony_Sock(const Chrony_Sock&) = delete;
    Chrony_Sock& operator=(const Chrony_Sock&) = delete;

    // False with the reason when path cannot name a socket.
    bool open(const std::string& path, std::string* error);
    // True when chronyd took it; false while it does not listen (counted,
    // and last_error says why: ENOENT, ECONNREFUSED nobody listens, EACCES
    // the socket is not ours to write, EPROTOTYPE not a datagram socket).
    // leap: 0 none, 1 a second inserted at the end of the day, 2 deleted.
    bool send(int64_t true_ns, int64_t local_ns, bool pulse, int leap = 0);
    uint64_t unheard() const { return unheard_; }
    int last_error() const { return last_error_; }
    const char* path() const { return address_.sun_path; }

private:
    int fd_ = -1;
    sockaddr_un address_{};
    uint64_t unheard_ = 0;
    int last_error_ = 0;
};

#endif
