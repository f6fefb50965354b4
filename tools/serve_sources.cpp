// nqx-vdd serve live --source ... --source ...: several receivers and network
// sources in one service. Each source is read by a process of its own (this
// program's serve for that one source, started with a link to this one), and
// this process serves every source's reports to the gpsd clients, each
// tagged with its device. A control socket takes gpsd's requests to add and
// remove sources (gpsdctl's).
#include "commands.h"
#include "gpsd_server.h"
#include "source_hub.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The options that belong to a source, given beside --source for none.
void no_source_options_outside(const Options& o)
{
    const Options plain;
    if (o.source != "live")
        return;
    const char* named = !o.port.empty() ? "--port"
                        : o.unit ? "--unit"
                        : o.baud != plain.baud ? "--baud"
                        : o.shm_unit >= 0 ? "--shm"
                        : !o.chrony.empty() ? "--chrony"
                        : !o.pps.empty() ? "--pps"
                        : !o.ntrip.empty() ? "--ntrip"
                        : !o.settings_file.empty() ? "--receiver-settings"
                        : o.receiver_commands ? "--receiver-commands"
                        : o.network_time ? "--network-time"
                                         : nullptr;
    if (named != nullptr)
        fail(std::string("with --source, each source takes its own options: give ") + named +
                 " inside the --source it is for",
             2);
}

// gpsd's control socket, as gpsdctl and udev's rules speak to it: a line
// "+WHERE" adds a source (here with its options after it), "-WHERE" removes
// one; the answer is OK or ERROR, and why is said on stderr.
class Control_Socket {
public:
    bool open(const std::string& path, std::string* why)
    {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) {
            *why = "--control " + path + " is too long a path for a socket";
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // One left by a service that did not end is taken over; anything else is not.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            unlink(path.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Only this service's own user may add sources.
        mode_t before = umask(0177);
        bool ok = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(fd_, 8) == 0;
        umask(before);
        if (!ok) {
            *why = "cannot make the control socket " + path + ": " + strerror(errno);
            return false;
        }
        path_ = path;
        return true;
    }
    ~Control_Socket()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    int fd() const { return fd_; }
    // Answers each request waiting.
    void serve(Source_Hub& hub)
    {
        int client;
        while ((client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            // A local peer's one line, given a moment to come.
            timeval patience{1, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            std::string line;
            char ch;
            while (line.size() < 4096 && recv(client, &ch, 1, 0) == 1 && ch != '\n')
                line += ch;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string why;
            bool ok = false;
            if (line.size() > 1 && line[0] == '+')
                ok = hub.add(line.substr(1), &why);
            else if (line.size() > 1 && line[0] == '-')
                ok = hub.remove(line.substr(1), &why);
            else
                why = "a control request is +WHERE [OPTION...] or -WHERE";
            std::fprintf(stderr, "nqx-vdd: control: %s%s%s\n", line.substr(0, 256).c_str(), ok ? "" : ": ",
                         ok ? "" : why.c_str());
            const char* answer = ok ? "OK\n" : "ERROR\n";
            ssize_t ignored = send(client, answer, std::strlen(answer), MSG_NOSIGNAL);
            (void)ignored;
            close(client);
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

int serve_sources(const Options& o)
{
    no_source_options_outside(o);
    Gpsd_Server::Limits limits;
    limits.report_gap = std::chrono::milliseconds(o.report_gap_ms);
    // Each source adds its devices.
    Gpsd_Server server(limits);
    std::string error;
    bool activated = server.adopt_activation_sockets(&error);
    if (!activated && !error.empty())
        fail(error);
    if (!activated && !server.listen(o.listen, &error))
        fail(error);
    Control_Socket control;
    if (!o.control.empty() && !control.open(o.control, &error))
        fail(error);
    server.start();
    // The best of them, as a device of its own (it outlives the readers that feed it).
    std::unique_ptr<Best_View> best;
    if (!o.best.empty()) {
        gpsd::Device d;
        d.path = o.best;
        d.activated = gpsd::iso_now();
        best = std::make_unique<Best_View>(server.device(server.add_device(d)), o.best);
    }
    // The live page, metrics and MQTT of every source.
    std::unique_ptr<live::Views> views = live::load_views(
        o, [&server] { return live::Service_Counts{server.client_count(), 0}; }, &error);
    if (!views && !error.empty())
        fail(error, 2);
    if (views && !views->start(&error))
        fail(error);
    if (views && !views->http_address().empty())
        std::fprintf(stderr, "nqx-vdd: the live page and metrics on http://%s/\n", views->http_address().c_str());
    Source_Hub hub(server);
    hub.follow_best(best.get());
    hub.show_on(views.get());
    for (const std::string& given : o.sources)
        if (!hub.add(given, &error))
            fail("--source " + error, 2);
    // serve replay A B: each log a device, all played at once once a client watches.
    if (o.source == "replay") {
        std::vector<std::string> files = {o.file};
        files.insert(files.end(), o.more_files.begin(), o.more_files.end());
        for (const std::string& file : files)
            replay_file_or_fail(file);
        if (!o.now) {
            std::fprintf(stderr, "nqx-vdd: the replay starts when a client watches\n");
            if (!server.wait_for_watcher([] { return stop_requested.load(); })) {
                if (views)
                    views->stop();
                server.stop();
                return 0;
            }
        }
        std::vector<std::string> options = {"--interval", std::to_string(o.interval)};
        if (o.loop)
            options.push_back("--loop");
        if (o.unit)
            options.push_back("--unit");
        for (const std::string& file : files)
            if (!hub.add_replay(file, options, &error))
                fail(error, 2);
    }
    if (!o.sources_file.empty()) {
        std::ifstream file(o.sources_file);
        if (!file)
            fail("cannot read --sources-file " + o.sources_file + ": " + strerror(errno), 2);
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.erase(hash);
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            if (!hub.add(line, &error))
                fail(o.sources_file + ":" + std::to_string(number) + ": " + error, 2);
        }
    }
    if (hub.places().empty() && o.control.empty())
        fail("no source to serve: give --source, --sources-file or --control", 2);
    std::string names;
    for (const std::string& place : hub.places())
        names += (names.empty() ? "" : ", ") + place;
    std::fprintf(stderr, "nqx-vdd: serving gpsd clients on %s from %zu sources: %s\n", server.bound_address().c_str(),
                 hub.places().size(), names.c_str());
    // Woken by a stop request, a pattern's folder or a control request.
    int woken_by = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {hub.fd(), control.fd()}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (fd >= 0)
            epoll_ctl(woken_by, EPOLL_CTL_ADD, fd, &e);
    }
    while (!wait_for_stop_request(hub.unwatched() ? 1000 : -1, woken_by)) {
        pollfd fds[] = {{hub.fd(), POLLIN, 0}, {control.fd(), POLLIN, 0}};
        poll(fds, 2, 0);
        if ((fds[0].revents & POLLIN) || hub.unwatched())
            hub.changed();
        if (fds[1].revents & POLLIN)
            control.serve(hub);
    }
    close(woken_by);
    hub.stop();
    if (views)
        views->stop();
    server.stop();
    return 0;
}
