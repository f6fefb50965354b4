/*
 * Sends a source's reports to the hub, one packet a message, while a thread of its own turns the
 * hub's packets into watch flags and callbacks. Publishing and setting calls all end in send,
 * which drops a message rather than wait. The thread reads the callbacks without a lock, so they
 * must be registered before start.
 */
#include "hub_link.h"

#include "hub_messages.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

Hub_Link::Hub_Link(int fd) : fd_(fd)
{
    // Room for a burst of a few seconds, so that a busy hub costs no report.
    int room = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
}

Hub_Link::~Hub_Link()
{
    // The thread polls fd_, so it is stopped before the descriptor is closed and its number can be
    // reused.
    stop();
    close(fd_);
}

void Hub_Link::start(std::function<void()> hub_gone)
{
    hub_gone_ = std::move(hub_gone);
    thread_.start([this] { run(); });
}

void Hub_Link::stop()
{
    thread_.stop();
}

void Hub_Link::send(const std::string& message)
{
    // Never waits: the driver's thread publishes, and must not stop for the hub.
    if (message.size() > hub::MESSAGE_MAX)
        return;
    ssize_t n;
    do
        n = ::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // A full buffer (EAGAIN) counts as a drop, and so does a closed hub, which MSG_NOSIGNAL turns
    // into an error instead of SIGPIPE. Oversized messages returned earlier and are not counted.
    if (n < 0)
        dropped_.fetch_add(1);
}

void Hub_Link::publish_lines(Epoch_Lines lines)
{
    send(hub::epoch_message(lines));
}

void Hub_Link::publish_timing(const gpsd::Json& report)
{
    send(hub::cbor_message(hub::TIMING, report));
}

void Hub_Link::publish_sentence(const char* text, size_t length)
{
    send(hub::message(hub::SENTENCE, text, length));
}

void Hub_Link::publish_frame(const std::string& frame)
{
    send(hub::message(hub::FRAME, frame));
}

void Hub_Link::set_cycle(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    send(hub::message(hub::CYCLE, text));
}

void Hub_Link::set_speed(int bps)
{
    send(hub::message(hub::SPEED, std::to_string(bps)));
}

void Hub_Link::set_present(bool present)
{
    send(hub::message(hub::PRESENT, present ? "1" : "0"));
}

void Hub_Link::set_path(const std::string& path)
{
    send(hub::message(hub::PATH, path));
}

void Hub_Link::run()
{
    pthread_setname_np(pthread_self(), "nqx-hub-link");
    std::vector<char> buffer(hub::MESSAGE_MAX);
    for (;;) {
        pollfd fds[] = {{fd_, POLLIN, 0}, {thread_.stop_fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        // Should nothing be there after all, EAGAIN leads back to poll, where a stop is still
        // noticed; a blocking recv would miss it.
        ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means the hub closed its end; other errors end the link the same way.
        if (n <= 0) {
            if (hub_gone_)
                hub_gone_();
            return;
        }
        const char kind = buffer[0];
        // "t1" gives true; "t0" or a lone "t" gives false.
        const bool on = n > 1 && buffer[1] == '1';
        if (kind == hub::SENTENCES_WATCHED && sentence_told_) {
            sentence_told_(on);
        } else if (kind == hub::TIMING_WATCHED) {
            // Stored before the callback, which may then ask timing_watched and get the new state.
            timing_watched_.store(on, std::memory_order_relaxed);
            if (timing_told_)
                timing_told_(on);
        } else if (kind == hub::INTEGRITY_WATCHED) {
            integrity_watched_.store(on, std::memory_order_relaxed);
        } else if (kind == hub::TO_RECEIVER && receiver_command_) {
            // n is at least 1 here, so the length cannot wrap. The first NUL splits name from
            // bytes; later NULs stay in the bytes.
            std::string body(buffer.data() + 1, static_cast<size_t>(n) - 1);
            size_t nul = body.find('\0');
            std::string why;
            if (nul != std::string::npos && !receiver_command_(body.substr(0, nul), body.substr(nul + 1), &why))
                std::fprintf(stderr, "nqx-vdd: a message of client %s for the receiver refused: %s\n",
                             body.substr(0, nul).c_str(), why.c_str());
        }
    }
}
