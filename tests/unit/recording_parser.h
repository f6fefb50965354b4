// A chain head for data-source tests: records every line it is handed.
#ifndef RECORDING_PARSER_H
#define RECORDING_PARSER_H

#include "nqx_vdd_data_parser.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class Recording_Parser : public NQX_VDD_Data_Parser {
public:
    int parse(char* line, uint32_t length, int32_t* status) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(line, length);
        changed_.notify_all();
        *status = status_;
        return result_;
    }
    bool is_time_out() override { return time_out_; }
    void clear_time_stamps() override { ++clears; }

    void answer(int result, int32_t status)
    {
        std::lock_guard<std::mutex> hold(lock_);
        result_ = result;
        status_ = status;
    }
    bool wait_lines(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return lines_.size() >= n; });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_.size();
    }

    bool time_out_ = false;
    int clears = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    int result_ = 1;
    int32_t status_ = 0;
};

#endif
