// A thread of its own that ends when asked: its loop polls stop_fd() beside
// what it waits for, and returns once it is readable.
#ifndef STOPPABLE_THREAD_H
#define STOPPABLE_THREAD_H

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

class Stoppable_Thread {
public:
    Stoppable_Thread() : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Stoppable_Thread()
    {
        stop();
        if (stop_fd_ >= 0)
            close(stop_fd_);
    }
    Stoppable_Thread(const Stoppable_Thread&) = delete;
    Stoppable_Thread& operator=(const Stoppable_Thread&) = delete;

    void start(std::function<void()> run) { thread_ = std::thread(std::move(run)); }
    // Asks the thread to end and waits for it.
    void stop()
    {
        if (!thread_.joinable())
            return;
        uint64_t one = 1;
        ssize_t ignored = write(stop_fd_, &one, sizeof one);
        (void)ignored;
        thread_.join();
    }
    int stop_fd() const { return stop_fd_; }
    // On the thread: waits up to ms; true when it is asked to end.
    bool rest(std::chrono::milliseconds ms) const
    {
        pollfd p{stop_fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(ms.count())) > 0;
    }

private:
    int stop_fd_;
    std::thread thread_;
};

#endif
