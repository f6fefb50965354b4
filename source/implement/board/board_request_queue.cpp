#include "board_request_queue.h"

#include "board_control.h"
#include "shared_instance.h"

#include <chrono>

Board_Request_Queue::~Board_Request_Queue()
{
    shut_down();
}

void Board_Request_Queue::post(Board_Request_Kind kind, uint32_t code)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        Slot& slot = slots_[kind];
        slot.code = code;
        if (!slot.pending) {
            slot.pending = true;
            slot.order = next_order_++;
        }
        if (!start_locked()) {
            slot.pending = false;  // no thread to send it: as if the board had refused
            return;
        }
    }
    changed_.notify_all();
}

bool Board_Request_Queue::start()
{
    std::lock_guard<std::mutex> hold(lock_);
    return !stopping_ && start_locked();
}

bool Board_Request_Queue::start_locked()
{
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread(&Board_Request_Queue::run, this);
    } catch (...) {
        return false;
    }
    return true;
}

void Board_Request_Queue::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || slots_[0].pending || slots_[1].pending; });
        if (stopping_)
            return;
        // The older request first.
        Slot* next = nullptr;
        for (Slot& slot : slots_) {
            if (slot.pending && (next == nullptr || slot.order < next->order))
                next = &slot;
        }
        uint32_t code = next->code;
        next->pending = false;
        sending_ = true;
        hold.unlock();
        send_board_control(code);
        hold.lock();
        sending_ = false;
        changed_.notify_all();
    }
}

bool Board_Request_Queue::wait_idle(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] {
        return stopping_ || (!sending_ && !slots_[0].pending && !slots_[1].pending);
    });
}

void Board_Request_Queue::shut_down()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

Board_Request_Queue& board_request_queue()
{
    // Never destroyed: the data thread may still post while the exit-time
    // handlers run; after the shut-down its posts are dropped.
    return lasting_instance<Board_Request_Queue, &Board_Request_Queue::shut_down>();
}
