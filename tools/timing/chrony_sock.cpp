#include "chrony_sock.h"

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
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "--chrony takes the path of chronyd's SOCK refclock, shorter than " +
                 std::to_string(sizeof address.sun_path) + " characters";
        return false;
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *error = std::string("cannot make a socket for chrony: ") + strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

bool Chrony_Sock::send(int64_t true_ns, int64_t local_ns, bool pulse)
{
    if (fd_ < 0)
        return false;
    Chrony_Sock_Sample s{};
    int64_t sec = local_ns / 1000000000;
    int64_t rest = local_ns % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --sec;
    }
    s.tv.tv_sec = static_cast<time_t>(sec);
    s.tv.tv_usec = static_cast<suseconds_t>(rest / 1000);
    // Measured from the microsecond the datagram carries.
    int64_t local_us_ns = sec * 1000000000 + (rest / 1000) * 1000;
    s.offset = static_cast<double>(true_ns - local_us_ns) / 1e9;
    s.pulse = pulse ? 1 : 0;
    s.magic = MAGIC;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // Sent to the path each time: chronyd's socket may be a new one.
    ssize_t n = sendto(fd_, &s, sizeof s, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (n != static_cast<ssize_t>(sizeof s)) {
        ++unheard_;
        return false;
    }
    ++sent_;
    return true;
}
