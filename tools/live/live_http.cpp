#include "live_http.h"

#include "report_page.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>

namespace live {

namespace {

// A thread for each connection: a page that follows a receiver holds its
// connection for as long as it is open, and a pool of a few would leave the
// next ones waiting. At most CONNECTIONS_MAX at once: the next waits, unread,
// in the listening socket's queue until one ends. Shut down waits for every one.
class Thread_Each final : public httplib::TaskQueue {
public:
    static constexpr size_t CONNECTIONS_MAX = 2 * Live_Http::VIEWERS_MAX;

    void enqueue(std::function<void()> fn) override
    {
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            state_->done.wait(hold, [this] { return state_->running < CONNECTIONS_MAX; });
            ++state_->running;
        }
        // The state outlives the queue: a thread still ending when shutdown
        // returns touches no freed lock.
        std::thread([state = state_, fn = std::move(fn)] {
            pthread_setname_np(pthread_self(), "nqx-http");
            fn();
            std::lock_guard<std::mutex> hold(state->lock);
            --state->running;
            state->done.notify_all();
        }).detach();
    }
    void shutdown() override
    {
        std::unique_lock<std::mutex> hold(state_->lock);
        state_->done.wait(hold, [this] { return state_->running == 0; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable done;
        size_t running = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A comment line every so often keeps proxies and browsers from closing a
// stream that waits for a silent receiver.
constexpr auto KEEP_ALIVE = std::chrono::seconds(15);
// How long a stream's thread waits at most before looking whether to end.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(500);

size_t device_asked(const httplib::Request& request, size_t devices)
{
    if (!request.has_param("device"))
        return 0;
    const std::string& text = request.get_param_value("device");
    size_t k = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || k > devices)
            return devices;
        k = k * 10 + static_cast<size_t>(c - '0');
    }
    return text.empty() ? devices : k;
}

}  // namespace

struct Live_Http::Server {
    httplib::Server http;
};

Live_Http::Live_Http(Board& board, std::function<Service_Counts()> service)
    : board_(board), service_(std::move(service)), server_(std::make_unique<Server>())
{
    httplib::Server& http = server_->http;
    http.new_task_queue = [] { return new Thread_Each; };
    http.set_keep_alive_timeout(5);
    http.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        std::vector<std::string> names = board_.device_names();
        size_t k = device_asked(request, names.size());
        if (k >= names.size() && !names.empty()) {
            response.status = 404;
            response.set_content("no such device\n", "text/plain");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(report::live_page_html(names, k, "events?device=" + std::to_string(k)),
                             "text/html; charset=utf-8");
    });
    http.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
        size_t k = device_asked(request, board_.device_count());
        if (k >= board_.device_count()) {
            response.status = 404;
            response.set_content("no such device\n", "text/plain");
            return;
        }
        if (viewers_.fetch_add(1) >= VIEWERS_MAX) {
            viewers_.fetch_sub(1);
            response.status = 503;
            response.set_header("Retry-After", "10");
            response.set_content("too many pages follow the receivers now\n", "text/plain");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        // The stream's state lives with its provider, which ends with the connection.
        auto sent = std::make_shared<uint64_t>(0);
        auto quiet_since = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, k, sent, quiet_since](size_t, httplib::DataSink& sink) {
                while (!stopping_.load()) {
                    uint64_t version = 0;
                    std::shared_ptr<const std::string> page = board_.page(k, *sent, LOOK_AGAIN, &version);
                    if (stopping_.load())
                        break;
                    auto now = std::chrono::steady_clock::now();
                    if (page) {
                        *sent = version;
                        *quiet_since = now;
                        std::string event = "data: " + *page + "\n\n";
                        return sink.write(event.data(), event.size());
                    }
                    if (!sink.is_writable())
                        return false;
                    if (now - *quiet_since >= KEEP_ALIVE) {
                        *quiet_since = now;
                        return sink.write(": waiting\n\n", 11);
                    }
                }
                sink.done();
                return true;
            },
            [this](bool) { viewers_.fetch_sub(1); });
    });
    http.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        Service_Counts service = service_ ? service_() : Service_Counts{};
        service.viewers = viewers_.load();
        response.set_content(metrics_text(board_.states(), service), "text/plain; version=0.0.4; charset=utf-8");
    });
}

Live_Http::~Live_Http()
{
    stop();
}

bool Live_Http::listen(const std::string& address, std::string* error)
{
    std::string host = "127.0.0.1", port = address;
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        *error = "--http takes PORT, ADDRESS:PORT or [ADDRESS]:PORT, not '" + address + "'";
        return false;
    }
    int number = std::stoi(port);
    int bound = number == 0 ? server_->http.bind_to_any_port(host) : (server_->http.bind_to_port(host, number) ? number : -1);
    if (bound <= 0) {
        *error = "cannot listen for the web page on " + address + ": " + std::strerror(errno);
        return false;
    }
    bound_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(bound);
    return true;
}

void Live_Http::start()
{
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "nqx-web");
        server_->http.listen_after_bind();
        listened_.store(true);
    });
}

void Live_Http::stop()
{
    if (stopping_.exchange(true))
        return;
    if (thread_.joinable()) {
        // The server takes a stop only while it runs: one asked before it has
        // begun would be lost.
        while (!server_->http.is_running() && !listened_.load())
            std::this_thread::yield();
        server_->http.stop();
        thread_.join();
    }
}

}  // namespace live
