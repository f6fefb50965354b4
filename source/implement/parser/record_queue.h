// A ring of records between the data-source thread, which never waits, and
// readers, which block until a record exists or readers are released.
#ifndef RECORD_QUEUE_H
#define RECORD_QUEUE_H

#include "nqx.h"
#include "record_ring.h"

#include <cstdint>
#include <cstring>

template <class Record, uint32_t Capacity>
class Record_Queue {
public:
    Record_Queue() { NQX_OS::event_init(&event_, 0, 0, 1, nullptr, nullptr, nullptr); }
    ~Record_Queue() { NQX_OS::event_destroy(&event_); }
    Record_Queue(const Record_Queue&) = delete;
    Record_Queue& operator=(const Record_Queue&) = delete;

    // A full ring drops its oldest record. The event is signalled after the
    // release: a reader woken under the lock would find it held.
    void publish(const Record& record)
    {
        int locked = mutex_.acquire();
        if (ring_.push(record))
            ++overwritten_;
        ++published_;
        // Only a reader that found the ring empty waits on the event.
        bool wake = waiting_ > 0;
        if (locked != -1)
            mutex_.release();
        if (wake)
            NQX_OS::event_signal(&event_);
    }

    // Blocks until a record is held and moves the oldest to out. False, with
    // nothing taken, when the ring is empty and readers are released.
    bool take(Record* out)
    {
        int locked = mutex_.acquire();
        while (ring_.count == 0) {
            if (released_) {
                if (locked != -1)
                    mutex_.release();
                NQX_OS::event_signal(&event_);  // another waiter sleeps on it too
                return false;
            }
            ++waiting_;
            if (locked != -1)
                mutex_.release();
            NQX_OS::event_wait(&event_);
            locked = mutex_.acquire();
            --waiting_;
        }
        ring_.pop(out);
        if (ring_.count > 0)
            NQX_OS::event_signal(&event_);
        if (locked != -1)
            mutex_.release();
        return true;
    }

    // Into a caller's buffer of at least sizeof(Record) bytes.
    bool take_to(void* buffer, int32_t* size)
    {
        Record record;
        if (!take(&record))
            return false;
        std::memcpy(buffer, &record, sizeof record);
        if (size != nullptr)
            *size = static_cast<int32_t>(sizeof record);
        return true;
    }

    void release_readers()
    {
        set_released(true);
        NQX_OS::event_signal(&event_);
    }
    void admit_readers() { set_released(false); }

    // Drops what is held (counted as neither read nor overwritten).
    void clear()
    {
        int locked = mutex_.acquire();
        ring_.count = 0;
        ring_.read_index = 0;
        ring_.write_index = Capacity - 1;
        if (locked != -1)
            mutex_.release();
    }

    void counters(uint64_t* published, uint64_t* overwritten)
    {
        int locked = mutex_.acquire();
        *published = published_;
        *overwritten = overwritten_;
        if (locked != -1)
            mutex_.release();
    }

    // The oldest record, left where it is; false when none is held.
    bool peek(Record* out)
    {
        int locked = mutex_.acquire();
        bool held = ring_.count > 0;
        if (held)
            *out = ring_.slots[ring_.read_index];
        if (locked != -1)
            mutex_.release();
        return held;
    }

    int32_t count()
    {
        int locked = mutex_.acquire();
        int32_t n = ring_.count;
        if (locked != -1)
            mutex_.release();
        return n;
    }

    static constexpr uint32_t capacity() { return Capacity; }

private:
    void set_released(bool released)
    {
        int locked = mutex_.acquire();
        released_ = released;
        if (locked != -1)
            mutex_.release();
    }

    NQX_Thread_Mutex mutex_;
    NQX_event_t event_ = nullptr;
    Record_Ring<Record, Capacity> ring_;  // guarded by mutex_, as are the three below
    bool released_ = false;
    int waiting_ = 0;  // readers asleep on the event
    uint64_t published_ = 0;
    uint64_t overwritten_ = 0;
};

#endif
