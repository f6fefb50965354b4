#include "pps_reader.h"

#include "nqx_smi.h"
#include "vdd_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/timepps.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#ifndef N_PPS
#define N_PPS 18  // linux/tty.h's, the PPS line discipline
#endif

namespace {

void wake_handler(int) {}

// The monotonic moment of a realtime stamp taken a little earlier.
NQX_OS::Time_Stamp from_realtime(int64_t realtime_ns)
{
    NQX_OS::Time_Stamp now = NQX_OS::time_stamp();
    NQX_OS::Time_Stamp at;
    at.realtime_ns = realtime_ns;
    at.monotonic_ns = now.monotonic_ns - (now.realtime_ns - realtime_ns);
    return at;
}

int open_kernel_source(const char* path)
{
    int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    pps_handle_t handle;
    int caps = 0;
    if (time_pps_create(fd, &handle) != 0 || time_pps_getcap(handle, &caps) != 0 || (caps & PPS_CAPTUREASSERT) == 0) {
        ::close(fd);
        return -1;
    }
    pps_params_t params{};
    if (time_pps_getparams(handle, &params) == 0) {
        // Both transitions where offered: which one leads is the pulse's to tell.
        params.mode |= PPS_CAPTUREASSERT | PPS_TSFMT_TSPEC | (caps & PPS_CAPTURECLEAR);
        time_pps_setparams(handle, &params);  // some sources take the defaults only
    }
    return fd;
}

}  // namespace

bool Pps_Reader::choose(const char* source)
{
    stop();
    kind_ = NONE;
    line_mask_ = 0;
    polarity_ = Pps_Edges::AUTO;
    device_[0] = '\0';
    if (source == nullptr || source[0] == '\0')
        return true;
    char name[sizeof device_];
    if (std::strlen(source) >= sizeof name)
        return false;
    std::strcpy(name, source);
    Pps_Edges::Polarity polarity = Pps_Edges::AUTO;
    if (char* colon = std::strrchr(name, ':'); colon != nullptr) {
        if (!Pps_Edges::polarity_of(colon + 1, &polarity))
            return false;
        *colon = '\0';
    }
    if (std::strcmp(name, "kernel-dcd") == 0) {
        kind_ = KERNEL_DCD;
        polarity_ = polarity;
        return true;
    }
    if (std::strcmp(name, "dcd") == 0 || std::strcmp(name, "cts") == 0 || std::strcmp(name, "ri") == 0) {
        kind_ = MODEM_LINE;
        line_mask_ = name[0] == 'd' ? TIOCM_CD : name[0] == 'c' ? TIOCM_CTS : TIOCM_RI;
        polarity_ = polarity;
        return true;
    }
    // Checked now: a device that is no PPS source is refused at once.
    int fd = open_kernel_source(name);
    if (fd < 0)
        return false;
    ::close(fd);
    std::strcpy(device_, name);
    kind_ = KERNEL;
    polarity_ = polarity;
    return true;
}

bool Pps_Reader::start(NQX_Port_Handle* port, Edge_Callback callback, void* context)
{
    stop();
    if (kind_ == NONE)
        return true;
    int fd = -1;
    if (kind_ == KERNEL_DCD && !attach_line_discipline(port))
        return false;
    if (kind_ == KERNEL || kind_ == KERNEL_DCD) {
        fd = open_kernel_source(device_);
        if (fd < 0)
            return false;
    } else {
        // The line must be one the port reports.
        int lines = 0;
        bool ok = false;
        if (port != nullptr) {
            NQX_Mutex_Guard hold(port->lock);
            ok = port->fd >= 0 && ioctl(port->fd, TIOCMGET, &lines) == 0;
        }
        if (!ok)
            return false;
    }
    struct sigaction current {};
    sigaction(NQX_PPS_WAKE_SIGNAL, nullptr, &current);
    if (current.sa_handler != SIG_DFL && current.sa_handler != wake_handler) {
        vdd_trace("PPS: signal %d is the application's: PPS is not read\n", NQX_PPS_WAKE_SIGNAL);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // No SA_RESTART: the signal ends the thread's wait in the kernel.
    struct sigaction wake {};
    wake.sa_handler = wake_handler;
    sigemptyset(&wake.sa_mask);
    sigaction(NQX_PPS_WAKE_SIGNAL, &wake, &saved_);
    handler_installed_ = true;
    callback_ = callback;
    context_ = context;
    stopping_.store(false);
    alive_.store(true);
    if (kind_ == KERNEL || kind_ == KERNEL_DCD)
        thread_ = std::thread([this, fd] { read_kernel(fd); });
    else
        thread_ = std::thread([this, port] { read_modem_line(port); });
    return true;
}

void Pps_Reader::stop()
{
    if (thread_.joinable()) {
        stopping_.store(true);
        // The thread may be between its check and its wait: wake it until it ends.
        pthread_t id = thread_.native_handle();
        while (alive_.load()) {
            pthread_kill(id, NQX_PPS_WAKE_SIGNAL);
            NQX_OS::sleep(1);
        }
        thread_.join();
    }
    if (handler_installed_) {
        sigaction(NQX_PPS_WAKE_SIGNAL, &saved_, nullptr);
        handler_installed_ = false;
    }
}

bool Pps_Reader::attach_line_discipline(NQX_Port_Handle* port)
{
    if (port == nullptr)
        return false;
    char tty[128] = {};
    {
        NQX_Mutex_Guard hold(port->lock);
        int fd = port->fd;
        int discipline = N_PPS;
        if (fd < 0 || ioctl(fd, TIOCSETD, &discipline) != 0) {
            vdd_trace("PPS: the PPS line discipline cannot be attached to the port: %s (is pps_ldisc loaded?)\n",
                      strerror(errno));
            return false;
        }
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, tty, sizeof tty - 1);
        if (n <= 0)
            return false;
        tty[n] = '\0';
    }
    // The source it registered names the port (its path file says "/dev/ttyS0").
    for (int i = 0; i < 64; ++i) {
        char path[64], named[128] = {};
        std::snprintf(path, sizeof path, "/sys/class/pps/pps%d/path", i);
        FILE* f = std::fopen(path, "re");
        if (f == nullptr)
            continue;
        bool read = std::fgets(named, sizeof named, f) != nullptr;
        std::fclose(f);
        named[std::strcspn(named, "\n")] = '\0';
        if (read && std::strcmp(named, tty) == 0) {
            std::snprintf(device_, sizeof device_, "/dev/pps%d", i);
            return true;
        }
    }
    vdd_trace("PPS: the line discipline is attached to %s, but no /dev/pps* names it\n", tty);
    return false;
}

void Pps_Reader::read_kernel(int fd)
{
    Pps_Edges edges(polarity_);
    unsigned long last_assert = 0, last_clear = 0;
    bool first = true;
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    while (!stopping_.load()) {
        pps_info_t info{};
        // No time-out: the thread sleeps until an edge or the stop's signal.
        if (time_pps_fetch(fd, PPS_TSFMT_TSPEC, &info, nullptr) != 0) {
            if (errno == EINTR)
                continue;
            vdd_trace("PPS: %s: %s\n", device_, strerror(errno));
            break;
        }
        // What is new since the last fetch, in the order it happened (the
        // first fetch holds only what came before we looked).
        bool new_assert = !first && info.assert_sequence != last_assert;
        bool new_clear = !first && info.clear_sequence != last_clear;
        first = false;
        last_assert = info.assert_sequence;
        last_clear = info.clear_sequence;
        struct Seen {
            bool asserted;
            NQX_OS::Time_Stamp at;
        } seen[2];
        int count = 0;
        if (new_assert)
            seen[count++] = {true, from_realtime(ns(info.assert_timestamp))};
        if (new_clear)
            seen[count++] = {false, from_realtime(ns(info.clear_timestamp))};
        if (count == 2 && seen[1].at.monotonic_ns < seen[0].at.monotonic_ns)
            std::swap(seen[0], seen[1]);
        for (int i = 0; i < count; ++i)
            if (edges.transition(seen[i].asserted, seen[i].at.monotonic_ns))
                callback_(context_, seen[i].at);
    }
    ::close(fd);
    alive_.store(false);
}

void Pps_Reader::read_modem_line(NQX_Port_Handle* port)
{
    // TIOCMIWAIT wakes on either transition; the level after it says which.
    Pps_Edges edges(polarity_);
    int level = -1;  // unknown until the first look
    while (!stopping_.load()) {
        int fd = port->fd.load();
        if (fd < 0) {
            // The port is being opened again: look again shortly.
            NQX_OS::sleep(NQX_SMI_REOPEN_MS);
            level = -1;
            continue;
        }
        int lines = 0;
        if (level < 0 && ioctl(fd, TIOCMGET, &lines) == 0)
            level = (lines & line_mask_) != 0;
        if (ioctl(fd, TIOCMIWAIT, line_mask_) != 0) {
            if (errno != EINTR)
                NQX_OS::sleep(NQX_SMI_REOPEN_MS);  // lost with its port
            continue;
        }
        // Stamped before anything else: the edge was a wake-up ago.
        NQX_OS::Time_Stamp edge = NQX_OS::time_stamp();
        if (ioctl(fd, TIOCMGET, &lines) != 0)
            continue;
        int now = (lines & line_mask_) != 0;
        bool leading = now == level ? edges.whole_pulse(edge.monotonic_ns) : edges.transition(now != 0, edge.monotonic_ns);
        level = now;
        if (leading)
            callback_(context_, edge);
    }
    alive_.store(false);
}
