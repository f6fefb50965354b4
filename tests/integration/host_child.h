// A program run as a user runs it: its output and errors captured, stopped
// with SIGTERM when asked and killed if it outlives its time.
#ifndef HOST_CHILD_H
#define HOST_CHILD_H

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <string>
#include <vector>

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class Child {
public:
    // Runs program (NQX_HOST_PROGRAM by default) with the environment additions;
    // stdin is /dev/null unless stdin_fd is given.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& environment,
          const std::string& program = NQX_HOST_PROGRAM, int stdin_fd = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void terminate(int signal_number = 15);  // SIGTERM
    // Reads stderr until it holds text (up to timeout_ms); what it has read so far.
    std::string err_until(const std::string& text, int timeout_ms = 20000);
    // Waits for the end, reading both streams; killed after 30 s.
    Outcome wait();
    pid_t pid() const { return pid_; }

private:
    bool pump(int timeout_ms);

    pid_t pid_ = -1;
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
    bool out_open_ = true;
    bool err_open_ = true;
    bool waited_ = false;
    Outcome got_;
};

std::vector<std::string> lines_of(const std::string& text);
// Every line of a program's JSON output as an object with a class; a line
// that is none fails the test.
std::vector<nlohmann::json> objects_of(const std::string& out);

#endif
