/*
 * Starts a program with its stdout and stderr on two pipes, gathers what it writes, and splits
 * that output into lines and JSON objects for the tests. pump() is the one place that reads the
 * pipes; err_until() and wait() both drive it, so text seen by the first is still in the Outcome
 * the second returns. wait() reaps the process and closes the read ends, so it is called once per
 * Child; the destructor kills and waits only when nobody has.
 */
#include "host_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
             const std::string& program, int stdin_fd)
{
    // The copies dup2 makes lose O_CLOEXEC, so after exec the program holds only descriptors 1 and
    // 2 of these pipes.
    if (pipe2(out_, O_CLOEXEC) != 0 || pipe2(err_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out_[1], 1);
        dup2(err_[1], 2);
        int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        for (const std::string& e : environment)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process; 127 is the
        // shell's code for a command not found.
        _exit(127);
    }
    // With a write end still open here, read would never report the end of the stream.
    close(out_[1]);
    close(err_[1]);
}

Child::~Child()
{
    if (!waited_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

void Child::terminate(int signal_number)
{
    kill(pid_, signal_number);
}

bool Child::pump(int timeout_ms)
{
    if (!out_open_ && !err_open_)
        return false;
    // poll ignores a negative descriptor and leaves its revents at 0, so take() skips a stream
    // that has ended.
    pollfd fds[2] = {{out_open_ ? out_[0] : -1, POLLIN, 0}, {err_open_ ? err_[0] : -1, POLLIN, 0}};
    poll(fds, 2, timeout_ms);
    auto take = [](pollfd& p, std::string& into, bool& open) {
        if (p.revents == 0)
            return;
        char buffer[65536];
        ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, static_cast<size_t>(n));
        else
            open = false;
    };
    take(fds[0], got_.out, out_open_);
    take(fds[1], got_.err, err_open_);
    return true;
}

std::string Child::err_until(const std::string& text, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got_.err.find(text) == std::string::npos && std::chrono::steady_clock::now() < end && pump(50)) {
    }
    return got_.err;
}

Outcome Child::wait()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool exited = false;
    while (pump(100)) {
        // A process of its own making may keep the pipes open after it ends.
        if (!exited && waitpid(pid_, &status, WNOHANG) == pid_) {
            exited = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            if (exited)
                break;
            kill(pid_, SIGKILL);
            // The loop goes on after the kill, to collect the last output and the exit status.
            deadline += std::chrono::seconds(30);
        }
    }
    if (!exited)
        waitpid(pid_, &status, 0);
    waited_ = true;
    // Death by a signal has no exit code and stays -1.
    got_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out_[0]);
    close(err_[0]);
    return got_;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> objects_of(const std::string& out)
{
    std::vector<nlohmann::json> objects;
    for (const std::string& text : lines_of(out)) {
        // With exceptions off, bad text gives a discarded value that is no object: the test fails,
        // but the other lines are still read.
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        EXPECT_TRUE(j.is_object() && j.contains("class")) << text;
        if (j.is_object())
            objects.push_back(j);
    }
    return objects;
}
