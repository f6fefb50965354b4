// What the server says about its clients, held to a budget: clients decide how
// often such lines arise (a reconnecting client can make thousands a second),
// and a log that grows at their pace fills disks, or blocks the writer when
// stderr is a pipe nobody drains. Lines over the budget are counted and the
// count said when the next window opens.
#ifndef CLIENT_LOG_H
#define CLIENT_LOG_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class Client_Log {
public:
    using Clock = std::chrono::steady_clock;

    Client_Log(size_t lines_per_window, Clock::duration window) : budget_(lines_per_window), window_(window) {}

    // Keeps a line to be written, or counts it when the window's budget is spent.
    void add(std::string line, Clock::time_point now)
    {
        roll(now);
        if (written_ < budget_) {
            ++written_;
            waiting_.push_back(std::move(line));
        } else {
            ++left_out_;
        }
    }

    // The lines to write now, moved out; a word on those left out once their
    // window has passed.
    std::vector<std::string> take(Clock::time_point now)
    {
        roll(now);
        std::vector<std::string> lines;
        lines.swap(waiting_);
        return lines;
    }

private:
    void roll(Clock::time_point now)
    {
        if (now - window_start_ < window_)
            return;
        if (left_out_ > 0)
            waiting_.push_back("nqx-vdd: lines about clients left out: " + std::to_string(left_out_) + " (more than " +
                               std::to_string(budget_) + " in " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window_).count()) +
                               " s)");
        window_start_ = now;
        written_ = 0;
        left_out_ = 0;
    }

    const size_t budget_;
    const Clock::duration window_;
    Clock::time_point window_start_{};
    size_t written_ = 0;
    size_t left_out_ = 0;
    std::vector<std::string> waiting_;
};

#endif
