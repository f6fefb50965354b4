#include "test_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

Pty::Pty()
{
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slave_path_ = name;
    // Raw on both ends, so bytes pass untouched.
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Keeping a slave descriptor open keeps the master readable after the
    // library closes its own; without it the master sees hang-ups.
    slave_keepalive_ = slave;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    close_master();
    if (slave_keepalive_ >= 0)
        ::close(slave_keepalive_);
}

bool Pty::write(const std::string& bytes, int timeout_ms)
{
    size_t done = 0;
    int waited = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (waited >= timeout_ms)
            return false;  // nobody reads the other side
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 10);
        waited += 10;
    }
    return true;
}

int Pty::unread() const
{
    int n = 0;
    return ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
}

std::string Pty::read(int timeout_ms)
{
    std::string out;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, out.empty() ? timeout_ms : 20) > 0) {
        char buffer[256];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void Pty::close_master()
{
    if (slave_keepalive_ >= 0) {
        ::close(slave_keepalive_);
        slave_keepalive_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

Com_Link::Com_Link(const std::string& dir) : path_(dir + "/com1")
{
    setenv("NQX_SMI_COM1", path_.c_str(), 1);
}

Com_Link::~Com_Link()
{
    remove();
    unsetenv("NQX_SMI_COM1");
}

void Com_Link::point_to(const std::string& target)
{
    std::string temporary = path_ + ".new";
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot link " + path_);
}

void Com_Link::remove()
{
    unlink(path_.c_str());
}

double process_cpu_ms()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
           usage.ru_stime.tv_usec / 1000.0;
}

}  // namespace test_support
