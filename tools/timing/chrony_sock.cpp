#include "chrony_sock.h"

#include "time_sample.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Chrony_Sock::~Chrony_Sock()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Chrony_Sock::open(const std::string& path, std::string* error)
{
    if (path.empty() || path.size() >= sizeof address_.sun_path) {
        *error = "--chrony takes the path of chronyd's SOCK refclock, shorter than " +
                 std::to_string(sizeof address_.sun_path) + " characters";
        return false;
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *error = std::string("cannot make a socket for chrony: ") + strerror(errno);
        return false;
    }
    address_.sun_family = AF_UNIX;
    memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool Chrony_Sock::send(int64_t true_ns, int64_t local_ns, bool pulse, int leap)
{
    if (fd_ < 0)
        return false;
    Chrony_Sock_Sample s{};
    time_sample::Split local = time_sample::split(local_ns);
    int64_t microseconds = local.nanoseconds / 1000;
    s.tv.tv_sec = static_cast<time_t>(local.seconds);
    s.tv.tv_usec = static_cast<suseconds_t>(microseconds);
    // Measured from the microsecond the datagram carries.
    int64_t local_us_ns = local.seconds * time_sample::NS_PER_S + microseconds * 1000;
    s.offset = static_cast<double>(true_ns - local_us_ns) / 1e9;
    s.pulse = pulse ? 1 : 0;
    s.leap = leap;
    s.magic = MAGIC;
    // Sent to the path each time: chronyd's socket may be a new one.
    ssize_t n = sendto(fd_, &s, sizeof s, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    if (n != static_cast<ssize_t>(sizeof s)) {
        last_error_ = n < 0 ? errno : EMSGSIZE;
        ++unheard_;
        return false;
    }
    last_error_ = 0;
    return true;
}
