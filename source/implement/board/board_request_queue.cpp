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
        Annotated_Lock hold(lock_);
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
    Annotated_Lock hold(lock_);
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
    NQX_OS::name_thread("nqx-board");
    Annotated_Lock hold(lock_);
    for (;;) {
        while (!stopping_ && !slots_[0].pending && !slots_[1].pending)
            annotated_wait(changed_, lock_);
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Annotated_Lock hold(lock_);
    while (!stopping_ && !idle()) {
        if (annotated_wait_until(changed_, lock_, deadline) == std::cv_status::timeout)
            return stopping_ || idle();
    }
    return true;
}

void Board_Request_Queue::shut_down()
{
    std::thread sender;
    {
        Annotated_Lock hold(lock_);
        stopping_ = true;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            sender = std::move(thread_);
    }
    changed_.notify_all();
    if (sender.joinable())
        sender.join();
}

Board_Request_Queue& board_request_queue()
{
    // Never destroyed: the data thread may still post while the exit-time
    // handlers run; after the shut-down its posts are dropped.
    return lasting_instance<Board_Request_Queue, &Board_Request_Queue::shut_down>();
}
