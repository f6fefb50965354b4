#include "nqx_smi.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

speed_t baud_constant(int baud)
{
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// Raw mode 8N1 at baud on a terminal. False when the speed is not one of ours
// or the terminal refuses.
bool configure_terminal(int fd, int baud, int data_bits)
{
    termios tio;
    speed_t speed = baud_constant(baud);
    if (speed == 0 || data_bits != 8 || tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Opens path and, when it is a terminal, puts it in raw mode 8N1 at baud.
int open_device(const char* path, int baud, int data_bits)
{
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (isatty(fd) && !configure_terminal(fd, baud, data_bits)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// ---- client ----
void NQX_IClient_Serial_Port_Receiver::on_port_event(int) {}
NQX_IClient_Serial_Port_Receiver::~NQX_IClient_Serial_Port_Receiver() = default;
void NQX_IClient_Serial_Port_Receiver::on_receive_period(void*) {}
bool NQX_IClient_Serial_Port_Receiver::on_receive_bytes(const char*, uint32_t, const NQX_OS::Time_Stamp&)
{
    return false;
}
int NQX_IClient_Serial_Port_Receiver::on_receive_data(char*, uint32_t)
{
    return 0;
}

// ---- base ----
NQX_Serial_Port_Base::NQX_Serial_Port_Base()
{
    if (pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe_[0] = wake_pipe_[1] = -1;
}

NQX_Serial_Port_Base::~NQX_Serial_Port_Base()
{
    close();
    if (wake_pipe_[0] >= 0) {
        ::close(wake_pipe_[0]);
        ::close(wake_pipe_[1]);
    }
}

bool NQX_Serial_Port_Base::open(int port, int baud, int data_bits, int parity, int stop_bits)
{
    close();
    if (port < 1 || parity != 0 || stop_bits != 0)
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "NQX_SMI_COM%d", port);
    const char* path = std::getenv(name);
    if (path != nullptr && *path != '\0') {
        if (std::strlen(path) >= sizeof path_)
            return false;
        std::strcpy(path_, path);
    } else {
        std::snprintf(path_, sizeof path_, "/dev/ttyS%d", port - 1);
    }
    baud_ = baud;
    data_bits_ = data_bits;
    int fd = open_device(path_, baud_, data_bits_);
    if (fd < 0)
        return false;
    {
        NQX_Mutex_Guard hold(own_handle_.lock);
        own_handle_.fd = fd;
    }
    stop_requested_.store(false);
    open_.store(true);
    return true;
}

bool NQX_Serial_Port_Base::reopen()
{
    int fd = open_device(path_, baud_, data_bits_);
    if (fd < 0)
        return false;
    NQX_Mutex_Guard hold(own_handle_.lock);
    if (own_handle_.fd >= 0)
        ::close(own_handle_.fd);
    own_handle_.fd = fd;
    return true;
}

void NQX_Serial_Port_Base::close()
{
    open_.store(false);
    NQX_Mutex_Guard hold(own_handle_.lock);
    if (own_handle_.fd >= 0) {
        ::close(own_handle_.fd);
        own_handle_.fd = -1;
    }
}

bool NQX_Serial_Port_Base::is_open() const
{
    return open_.load();
}

bool NQX_Serial_Port_Base::set_speed(int baud)
{
    if (baud_constant(baud) == 0)
        return false;
    NQX_Mutex_Guard hold(own_handle_.lock);
    if (own_handle_.fd < 0)
        return false;
    if (isatty(own_handle_.fd) && !configure_terminal(own_handle_.fd, baud, data_bits_))
        return false;
    baud_.store(baud);
    return true;
}

NQX_Serial_Port_Base::operator void*()
{
    return open_.load() ? &own_handle_ : nullptr;
}

void NQX_Serial_Port_Base::attach(void* handle)
{
    attached_ = static_cast<NQX_Port_Handle*>(handle);
}

void NQX_Serial_Port_Base::detach()
{
    attached_ = nullptr;
}

NQX_Port_Handle* NQX_Serial_Port_Base::active_handle()
{
    return attached_ != nullptr ? attached_ : &own_handle_;
}

void NQX_Serial_Port_Base::set_com_data_receiver(NQX_IClient_Serial_Port_Receiver* client)
{
    client_.store(client);
}

bool NQX_Serial_Port_Base::start_receive_data()
{
    return false;
}

void NQX_Serial_Port_Base::stop_receive_data()
{
    stop_requested_.store(true);
    if (wake_pipe_[1] >= 0) {
        char c = 1;
        if (::write(wake_pipe_[1], &c, 1) < 0) {
            // a full pipe already wakes the receiver
        }
    }
}

// ---- receivers ----
NQX_Serial_Port_Receiver::NQX_Serial_Port_Receiver(NQX_IClient_Serial_Port_Receiver* client)
{
    client_.store(client);
}

NQX_Serial_Port_NMEA_Receiver::NQX_Serial_Port_NMEA_Receiver(NQX_IClient_Serial_Port_Receiver* client)
    : NQX_Serial_Port_Receiver(client)
{
}

NQX_Serial_Port_Period_NMEA_Receiver::NQX_Serial_Port_Period_NMEA_Receiver(uint32_t read_interval_ms)
    : interval_ms_(read_interval_ms)
{
}

void NQX_Serial_Port_Period_NMEA_Receiver::set_read_interval(uint32_t read_interval_ms)
{
    interval_ms_.store(read_interval_ms);
}

void NQX_Serial_Port_Receiver::deliver(char* line, uint32_t length)
{
    NQX_IClient_Serial_Port_Receiver* client = client_.load();
    if (client == nullptr)
        return;
    if (sentences_only()) {
        if (const char* dollar = static_cast<const char*>(std::memchr(line, '$', length))) {
            uint32_t skip = static_cast<uint32_t>(dollar - line);
            line += skip;
            length -= skip;
        }
    }
    line[length] = '\0';
    client->on_receive_data(line, length);
}

void NQX_Serial_Port_Receiver::flush_line()
{
    uint32_t length = line_length_;
    while (length > 0 && line_[length - 1] == '\r')
        --length;
    line_length_ = 0;
    deliver(line_, length);
}

void NQX_Serial_Port_Receiver::take_bytes(const char* data, size_t size)
{
    while (size > 0) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        size_t run = lf != nullptr ? static_cast<size_t>(lf - data) : size;
        if (line_length_ == 0)
            line_arrival_ = read_arrival_;
        while (run > 0) {
            size_t room = NQX_SMI_MAX_LINE - line_length_;
            size_t n = run < room ? run : room;
            std::memcpy(line_ + line_length_, data, n);
            line_length_ += static_cast<uint32_t>(n);
            data += n;
            size -= n;
            run -= n;
            if (line_length_ == NQX_SMI_MAX_LINE) {
                line_length_ = 0;
                deliver(line_, NQX_SMI_MAX_LINE);  // an overlong run goes out in pieces
                line_arrival_ = read_arrival_;
            }
        }
        if (lf != nullptr) {
            flush_line();
            ++data;
            --size;
        }
    }
}

bool NQX_Serial_Port_Receiver::start_receive_data()
{
    uint32_t scheduled = period_ms();
    uint64_t next_period = now_ms() + scheduled;
    uint64_t next_reopen = 0;
    char buffer[4096];
    line_length_ = 0;
    while (!stop_requested_.load()) {
        uint64_t now = now_ms();
        uint32_t period = period_ms();
        if (period != scheduled) {
            // A new interval counts from now, shorter or longer.
            scheduled = period;
            next_period = now + period;
        }
        if (period != 0 && now >= next_period) {
            if (NQX_IClient_Serial_Port_Receiver* client = client_.load())
                client->on_receive_period(nullptr);
            next_period = now_ms() + period;
            continue;
        }
        int fd = own_handle_.fd.load();
        if (fd < 0 && now >= next_reopen) {
            if (reopen()) {
                if (NQX_IClient_Serial_Port_Receiver* client = client_.load())
                    client->on_port_event(NQX_PORT_BACK);
                continue;
            }
            next_reopen = now + NQX_SMI_REOPEN_MS;
        }
        // Sleep until data, a stop request, the next periodic call or the next
        // attempt to reopen a lost port, whichever comes first.
        uint64_t wake = UINT64_MAX;
        if (period != 0)
            wake = next_period;
        if (fd < 0 && next_reopen < wake)
            wake = next_reopen;
        int timeout = -1;
        if (wake != UINT64_MAX) {
            uint64_t wait = wake > now ? wake - now : 0;
            timeout = wait > 60000 ? 60000 : static_cast<int>(wait);
        }
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        int rc = poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (fd < 0 || fds[1].revents == 0)
            continue;
        bool lost = false;
        if (fds[1].revents & POLLIN) {
            // Stamped on waking, before the read's own cost.
            read_arrival_ = NQX_OS::time_stamp();
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                NQX_IClient_Serial_Port_Receiver* client = client_.load();
                if (client == nullptr ||
                    !client->on_receive_bytes(buffer, static_cast<uint32_t>(n), read_arrival_))
                    take_bytes(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                lost = true;
            }
        } else {
            lost = true;  // hang-up or error without data
        }
        if (lost) {
            line_length_ = 0;
            {
                NQX_Mutex_Guard hold(own_handle_.lock);
                if (own_handle_.fd == fd) {
                    ::close(fd);
                    own_handle_.fd = -1;
                }
            }
            next_reopen = now_ms() + NQX_SMI_REOPEN_MS;
            if (NQX_IClient_Serial_Port_Receiver* client = client_.load())
                client->on_port_event(NQX_PORT_LOST);
        }
    }
    return true;
}

// ---- sender ----
NQX_Serial_Port_Sender::NQX_Serial_Port_Sender(int stream_mode, char separator)
    : stream_mode_(stream_mode), separator_(separator)
{
    (void)stream_mode_;
    (void)separator_;
}

bool NQX_Serial_Port_Sender::write(const void* data, uint32_t size, uint32_t patience_ms)
{
    NQX_Port_Handle* handle = active_handle();
    NQX_Mutex_Guard hold(handle->lock);
    if (handle->fd < 0 || data == nullptr)
        return false;
    const char* p = static_cast<const char*>(data);
    uint32_t done = 0;
    uint64_t deadline = now_ms() + patience_ms;
    while (done < size) {
        ssize_t n = ::write(handle->fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        uint64_t now = now_ms();
        if (now >= deadline)
            return false;
        pollfd out{handle->fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(deadline - now));
    }
    return true;
}
