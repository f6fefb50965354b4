#include "nqx.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint32_t> exchange_timeout_ms{500};

uint64_t now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Waits for events on fd until the deadline; true when they are ready.
bool wait_ready(int fd, short events, uint64_t deadline)
{
    for (;;) {
        uint64_t now = now_ms();
        if (now >= deadline)
            return false;
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, static_cast<int>(deadline - now));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool transfer(int fd, char* data, size_t size, bool sending, uint64_t deadline)
{
    size_t done = 0;
    while (done < size) {
        if (!wait_ready(fd, sending ? POLLOUT : POLLIN, deadline))
            return false;
        ssize_t n = sending ? send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                            : recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return false;  // peer closed
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
    }
    return true;
}

}  // namespace

namespace NQX_OS {

void set_device_timeout(uint32_t milliseconds)
{
    exchange_timeout_ms.store(milliseconds);
}

uint32_t device_timeout()
{
    return exchange_timeout_ms.load();
}

int device_open(const char* name)
{
    if (name == nullptr || *name == '\0')
        return -1;
    const char* dir = std::getenv("NQX_DEVICE_DIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/run/nqx";
    // The name is a device name, never a path: no separators, no parent references.
    size_t name_length = std::strcspn(name, ":");
    if (name_length == 0 || std::memchr(name, '/', name_length) != nullptr ||
        std::strspn(name, ".") >= name_length)
        return -1;
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    size_t dir_length = std::strlen(dir);
    if (dir_length + 1 + name_length + 1 > sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, dir, dir_length);
    address.sun_path[dir_length] = '/';
    std::memcpy(address.sun_path + dir_length + 1, name, name_length);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        bool pending = errno == EINPROGRESS || errno == EAGAIN;
        if (!pending || !wait_ready(fd, POLLOUT, now_ms() + exchange_timeout_ms.load())) {
            close(fd);
            return -1;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

int device_control(int handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                   uint32_t out_size, uint32_t* returned)
{
    if (returned != nullptr)
        *returned = 0;
    if (handle < 0 || (in != nullptr && in_size != 0) || (out != nullptr && out_size != 0))
        return 0;
    uint64_t deadline = now_ms() + exchange_timeout_ms.load();
    unsigned char request[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                                static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
    if (!transfer(handle, reinterpret_cast<char*>(request), sizeof request, true, deadline))
        return 0;
    unsigned char answer[4];
    if (!transfer(handle, reinterpret_cast<char*>(answer), sizeof answer, false, deadline))
        return 0;
    uint32_t result = static_cast<uint32_t>(answer[0]) | static_cast<uint32_t>(answer[1]) << 8 |
                      static_cast<uint32_t>(answer[2]) << 16 | static_cast<uint32_t>(answer[3]) << 24;
    return result == 1 ? 1 : 0;
}

int device_close(int handle)
{
    if (handle < 0)
        return -1;
    return close(handle) == 0 ? 0 : -1;
}

}  // namespace NQX_OS
