/*
 * Runs one source as a child process and hands its reports to the device given as out_. The thread
 * of run() starts the child with spawn(), passes its link to relay() and its stderr to
 * relay_lines(), and starts it again when it ends; the other way, tell() writes the watches and
 * receiver commands to the link. lock_ guards the pid and the link, which that thread sets and
 * tell() and stop() use. stopping_ settles who reaps the child: run() one that ended by itself,
 * stop() one that it ends.
 */
#include "source_worker.h"

#include "commands.h"
#include "hub_messages.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

std::string this_program()
{
    // readlink() writes no closing zero, so the string is made from the count it returns. If it
    // fails, the /proc link itself is given, which can be executed as well.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

std::string exit_text(int status)
{
    // The status is waitpid()'s packed word, read only through these macros: exit(2) arrives as
    // 512 on Linux and gives "ended with 2".
    if (WIFEXITED(status))
        return "ended with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "ended";
}

}  // namespace

Source_Worker::Source_Worker(Settings settings, Device_Reports& out) : settings_(std::move(settings)), out_(out)
{
    // Each flag is stored before it is told: while no child runs, tell() drops the message, and
    // tell_watches() reads the flag for the next one.
    out_.on_sentence_watchers([this](bool on) {
        sentences_ = on;
        tell(hub::message(hub::SENTENCES_WATCHED, on ? "1" : "0"));
    });
    out_.on_timing_watchers([this](bool on) {
        timing_ = on;
        tell(hub::message(hub::TIMING_WATCHED, on ? "1" : "0"));
    });
    out_.on_integrity_watchers([this](bool on) {
        integrity_ = on;
        tell(hub::message(hub::INTEGRITY_WATCHED, on ? "1" : "0"));
    });
    if (settings_.receiver_commands) {
        // Checked here, so that a client hears at once what is refused; the
        // source checks and writes it again on its side.
        writer_ = std::make_unique<Receiver_Writer>([this](const std::string& bytes) {
            // The length 4 takes in the zero after "hub", which parts the name from the bytes that
            // follow.
            tell(hub::message(hub::TO_RECEIVER, std::string("hub", 4) + bytes));
            return true;
        });
        out_.on_receiver_command([this](const std::string& client, const std::string& bytes, std::string* why) {
            return writer_->take(client, bytes, why);
        });
    }
}

Source_Worker::~Source_Worker()
{
    // The device outlives this reader: it calls none of it any more.
    out_.on_sentence_watchers(nullptr);
    out_.on_timing_watchers(nullptr);
    out_.on_integrity_watchers(nullptr);
    out_.on_receiver_command(nullptr);
    stop();
    // After the command callback is taken off out_, as that callback uses writer_ without a check
    // for null.
    writer_.reset();
}

void Source_Worker::start()
{
    thread_.start([this] { run(); });
}

void Source_Worker::tell(const std::string& message)
{
    // Held through the send, so that run() cannot close the link in between and leave its number
    // to another file.
    Annotated_Lock hold(lock_);
    if (link_ >= 0) {
        // A full link drops the message instead of blocking with the lock held; a child that is
        // gone gives an error here, not a SIGPIPE that would end the hub.
        ssize_t ignored = ::send(link_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
    }
}

void Source_Worker::tell_watches()
{
    if (sentences_)
        tell(hub::message(hub::SENTENCES_WATCHED, "1"));
    if (timing_)
        tell(hub::message(hub::TIMING_WATCHED, "1"));
    if (integrity_)
        tell(hub::message(hub::INTEGRITY_WATCHED, "1"));
}

bool Source_Worker::spawn()
{
    int pair[2], errors[2];
    // Seqpacket keeps message bounds, so one recv() in run() is one message. Close-on-exec keeps
    // both ends out of other children, where a copy would hold the link open after this child's
    // end.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    const std::string program = this_program();
    std::vector<std::string> words = {"nqx-vdd"};
    words.insert(words.end(), settings_.args.begin(), settings_.args.end());
    // argv, and envp below, point into the strings of words and variables: those must not change
    // or go before posix_spawn() returns.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // This environment without systemd's sockets (they are the hub's), with the link.
    std::vector<std::string> variables;
    // An inherited link or records variable is left out too, so the child finds just the values
    // set below.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0 && std::strncmp(*e, hub::LINK_VARIABLE, std::strlen(hub::LINK_VARIABLE)) != 0 &&
            std::strncmp(*e, hub::RECORDS_VARIABLE, std::strlen(hub::RECORDS_VARIABLE)) != 0)
            variables.emplace_back(*e);
    variables.push_back(std::string(hub::LINK_VARIABLE) + "=3");
    if (settings_.records != nullptr)
        variables.push_back(std::string(hub::RECORDS_VARIABLE) + "=1");
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies at 3 and 2 stay open across the exec. The 3 has to match the value given in the
    // link variable.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own group: a Ctrl-C of the terminal reaches the hub, which ends it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    // A child inherits the signal mask of the thread that spawns it; emptied, it leaves SIGTERM
    // from stop() unblocked.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here, or run() would hold them itself and never see end of file
    // when the child ends.
    close(pair[1]);
    close(errors[1]);
    if (rc != 0) {
        std::fprintf(stderr, "nqx-vdd: %s: cannot start its reader: %s\n", settings_.name.c_str(), strerror(rc));
        close(pair[0]);
        close(errors[0]);
        return false;
    }
    {
        Annotated_Lock hold(lock_);
        pid_ = pid;
        link_ = pair[0];
    }
    errors_ = errors[0];
    // After link_ is set: a watch switched on meanwhile is told by its own callback or by this
    // call, not lost between them.
    tell_watches();
    return true;
}

void Source_Worker::relay_lines(std::string& pending, const char* bytes, size_t size)
{
    pending.append(bytes, size);
    // Whole lines are written and the rest is kept: "ab\ncd" writes "ab" and leaves "cd". More
    // than 4096 bytes without a newline go out as one line, so that pending stays bounded.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos || pending.size() > 4096;) {
        std::string line = pending.substr(0, std::min(nl, pending.size()));
        pending.erase(0, nl == std::string::npos ? pending.size() : nl + 1);
        // The child's own prefix comes off before the named one goes on: "nqx-vdd: no data" from
        // gps1 becomes "nqx-vdd: gps1: no data".
        const std::string own = "nqx-vdd: ";
        if (line.compare(0, own.size(), own) == 0)
            line.erase(0, own.size());
        std::fprintf(stderr, "nqx-vdd: %s: %s\n", settings_.name.c_str(), line.c_str());
    }
}

void Source_Worker::relay(const char* message, size_t size)
{
    // An empty message has no kind byte, and size - 1 would wrap round to a huge length.
    if (size == 0)
        return;
    const char* body = message + 1;
    const size_t length = size - 1;
    switch (message[0]) {
    case hub::EPOCH: {
        Epoch_Lines lines;
        if (!hub::epoch_of(body, length, &lines))
            return;
        // Before the publish below, which moves lines away.
        if (settings_.epoch_seen && !lines.tpv.empty())
            settings_.epoch_seen(settings_.name, lines);
        out_.publish_lines(std::move(lines));
        return;
    }
    case hub::TIMING: {
        gpsd::Json report = hub::cbor_of(body, length);
        if (report.is_object())
            out_.publish_timing(report);
        return;
    }
    case hub::SENTENCE:
        out_.publish_sentence(body, length);
        return;
    case hub::RECORD:
        if (settings_.records != nullptr)
            hub::record_of(body, length, *settings_.records, [this](const hub::Source_Status& s) {
                if (settings_.status_seen)
                    settings_.status_seen(s);
            });
        return;
    default:
        break;
    }
    // The rest are rare: their bodies copied.
    const std::string text(body, length);
    switch (message[0]) {
    case hub::FRAME:
        out_.publish_frame(text);
        return;
    case hub::CYCLE:
        out_.set_cycle(std::atof(text.c_str()));
        return;
    case hub::SPEED:
        out_.set_speed(std::atoi(text.c_str()));
        return;
    case hub::PRESENT:
        out_.set_present(text == "1");
        return;
    case hub::PATH:
        out_.set_path(text);
        return;
    default:
        return;
    }
}

void Source_Worker::run()
{
    pthread_setname_np(pthread_self(), "nqx-source");
    // A seqpacket message longer than the buffer would lose its tail. relay() reads from this
    // buffer in place, so what it is given holds only until the next recv().
    std::vector<char> buffer(hub::MESSAGE_MAX);
    auto restart_wait = settings_.first_restart;
    while (!stopping_.load()) {
        const auto started = std::chrono::steady_clock::now();
        if (spawn()) {
            std::string pending;
            int link;
            {
                Annotated_Lock hold(lock_);
                link = link_;
            }
            bool link_open = true, errors_open = true;
            // Goes on until both are closed: what a crashing child wrote last on stderr is still
            // read after its link has gone. poll() skips an entry of -1, so the closed one no
            // longer wakes it.
            while (link_open || errors_open) {
                pollfd fds[] = {{link_open ? link : -1, POLLIN, 0}, {errors_open ? errors_ : -1, POLLIN, 0},
                                {thread_.stop_fd(), POLLIN, 0}};
                // An interrupted poll() goes on with revents still 0 from the set-up above, so
                // nothing is read and the loop turns again.
                if (poll(fds, 3, -1) < 0 && errno != EINTR)
                    break;
                if (fds[2].revents & POLLIN)
                    break;  // stop() ends the process, then the loop
                if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(link, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0)
                        relay(buffer.data(), static_cast<size_t>(n));
                    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        link_open = false;
                }
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char text[4096];
                    ssize_t n = read(errors_, text, sizeof text);
                    if (n > 0)
                        relay_lines(pending, text, static_cast<size_t>(n));
                    else if (n == 0 || errno != EINTR)
                        errors_open = false;
                }
            }
            // A last line without its newline is given one, so that relay_lines() writes it out.
            if (!pending.empty())
                relay_lines(pending, "\n", 1);
            pid_t pid;
            {
                // From here tell() finds -1 and drops its messages until spawn() sets a new link.
                Annotated_Lock hold(lock_);
                close(link_);
                link_ = -1;
                pid = pid_;
            }
            close(errors_);
            errors_ = -1;
            int status = 0;
            if (stopping_.load()) {
                // stop() reaps it.
                break;
            }
            // This can block until the child has really ended, so lock_ is not held for it.
            waitpid(pid, &status, 0);
            {
                // A reaped pid can be given to another process; a later stop() must not signal it.
                Annotated_Lock hold(lock_);
                pid_ = -1;
            }
            out_.set_present(false);
            // No receiver there: not started again until it comes anew.
            if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_NOT_A_RECEIVER)
                break;
            std::fprintf(stderr, "nqx-vdd: %s: its reader %s\n", settings_.name.c_str(), exit_text(status).c_str());
        }
        // A source that ran a while is started again at once; one that ends
        // as it starts, later and later.
        if (std::chrono::steady_clock::now() - started > settings_.last_restart)
            restart_wait = settings_.first_restart;
        // With the default settings the waits are 1, 2, 4, 8, 16, then 30 s each time; a run of
        // more than 30 s brings back 1 s. A failed spawn() waits in the same way. stop() cuts the
        // wait short.
        if (thread_.rest(restart_wait))
            break;
        restart_wait = std::min(restart_wait * 2, settings_.last_restart);
    }
}

void Source_Worker::stop(std::chrono::milliseconds patience)
{
    // Only the first call does the work; the destructor's call after an earlier stop() returns
    // here.
    if (stopping_.exchange(true))
        return;
    pid_t pid;
    {
        Annotated_Lock hold(lock_);
        pid = pid_;
    }
    // Without a child pid is -1, and kill() with -1 would signal every process it may.
    if (pid > 0) {
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        int status = 0;
        // Zero means the child still runs, looked at each 10 ms. Once reaped here, or already by
        // run(), the result is no longer 0 and the loop ends.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "nqx-vdd: %s: its reader did not end: killed\n", settings_.name.c_str());
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    // Wakes run() from its poll() or its rest() and joins it; no report reaches out_ from that
    // thread afterwards.
    thread_.stop();
}
