// Requests that the data thread makes of the navigation board (antenna reports,
// module resets), sent from a thread of their own so that a slow or hung board
// driver never holds up the parsing of sentences.
#ifndef BOARD_REQUEST_QUEUE_H
#define BOARD_REQUEST_QUEUE_H

#include "annotated_mutex.h"

#include <condition_variable>
#include <cstdint>
#include <thread>

enum Board_Request_Kind : int {
    BOARD_REQUEST_RESET = 0,
    BOARD_REQUEST_ANTENNA = 1,
    BOARD_REQUEST_KINDS = 2,
};

class Board_Request_Queue {
public:
    Board_Request_Queue() = default;
    ~Board_Request_Queue();
    Board_Request_Queue(const Board_Request_Queue&) = delete;
    Board_Request_Queue& operator=(const Board_Request_Queue&) = delete;

    // Starts the sending thread unless it runs, so that the first request made
    // while parsing allocates nothing. False when no thread could be started.
    bool start();
    // Queues code and returns at once (starting the thread if need be). A
    // request of the same kind not sent yet is replaced: the board needs only
    // the newest antenna state, and one reset. Dropped once shut down.
    void post(Board_Request_Kind kind, uint32_t code);
    // Waits until every queued request has been sent (or has failed); false
    // when that took longer than timeout_ms.
    bool wait_idle(uint32_t timeout_ms);
    // Ends the sending thread after the exchange in progress (each is bounded);
    // requests not yet sent are dropped. Later posts are dropped too.
    void shut_down();

private:
    void run();
    bool start_locked() NQX_REQUIRES(lock_);
    bool idle() const NQX_REQUIRES(lock_) { return !sending_ && !slots_[0].pending && !slots_[1].pending; }

    Annotated_Mutex lock_;
    std::condition_variable changed_;
    struct Slot {
        bool pending = false;
        uint32_t code = 0;
        uint64_t order = 0;
    } slots_[BOARD_REQUEST_KINDS] NQX_GUARDED_BY(lock_);
    uint64_t next_order_ NQX_GUARDED_BY(lock_) = 0;
    bool sending_ NQX_GUARDED_BY(lock_) = false;
    bool stopping_ NQX_GUARDED_BY(lock_) = false;
    std::thread thread_ NQX_GUARDED_BY(lock_);
};

// The module's queue: made on first use, its thread ended at unload; it stays
// usable (posts are dropped) after that, for threads that outlive it.
Board_Request_Queue& board_request_queue();

#endif
