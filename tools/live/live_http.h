// The service's web listener: the live page of each receiver, its updates
// as server-sent events, and the metrics for Prometheus. Loopback unless an
// address is named; the page and metrics say where the receiver is, so a
// wider listener is the user's choice.
#ifndef LIVE_HTTP_H
#define LIVE_HTTP_H

#include "live_board.h"
#include "metrics_text.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace live {

class Live_Http {
public:
    // Pages following a receiver at once at most: each holds a thread.
    static constexpr size_t VIEWERS_MAX = 64;

    Live_Http(Board& board, std::function<Service_Counts()> service);
    ~Live_Http();
    Live_Http(const Live_Http&) = delete;
    Live_Http& operator=(const Live_Http&) = delete;

    // Binds PORT (on 127.0.0.1), HOST:PORT or [HOST]:PORT; port 0 takes a
    // free one. False with the reason.
    bool listen(const std::string& address, std::string* error);
    // "127.0.0.1:8080": where it listens.
    std::string bound_address() const { return bound_; }
    // Serves on threads of its own until stop() or destruction.
    void start();
    void stop();
    size_t viewers() const { return viewers_.load(); }

private:
    struct Server;
    Board& board_;
    std::function<Service_Counts()> service_;
    std::unique_ptr<Server> server_;
    std::string bound_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listened_{false};  // the listener has ended
    std::atomic<size_t> viewers_{0};
};

}  // namespace live

#endif
