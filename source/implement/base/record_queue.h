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
        bool wake;
        {
            NQX_Mutex_Guard hold(mutex_);
            if (ring_.push(record))
                ++overwritten_;
            ++published_;
            // Only a reader that found the ring empty waits on the event.
            wake = waiting_ > 0;
        }
        if (wake)
            NQX_OS::event_signal(&event_);
    }

    // Blocks until a record is held and moves the oldest to out. False, with
    // nothing taken, when the ring is empty and readers are released.
    bool take(Record* out)
    {
        NQX_Mutex_Guard hold(mutex_);
        while (ring_.count == 0) {
            if (released_) {
                hold.unlock();
                NQX_OS::event_signal(&event_);  // another waiter sleeps on it too
                return false;
            }
            ++waiting_;
            hold.unlock();
            NQX_OS::event_wait(&event_);
            hold.lock();
            --waiting_;
        }
        ring_.pop(out);
        // Signals merge (records published back to back, or the last record
        // and the release at a stop): pass the wake-up on while records remain
        // or readers are released, so every waiter sees it.
        if (ring_.count > 0 || released_)
            NQX_OS::event_signal(&event_);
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
        {
            NQX_Mutex_Guard hold(mutex_);
            released_ = true;
        }
        NQX_OS::event_signal(&event_);
    }

    void admit_readers()
    {
        NQX_Mutex_Guard hold(mutex_);
        released_ = false;
    }

    // Drops what is held (counted as neither read nor overwritten).
    void clear()
    {
        NQX_Mutex_Guard hold(mutex_);
        ring_.count = 0;
        ring_.read_index = 0;
        ring_.write_index = Capacity - 1;
    }

    void counters(uint64_t* published, uint64_t* overwritten)
    {
        NQX_Mutex_Guard hold(mutex_);
        *published = published_;
        *overwritten = overwritten_;
    }

    // The oldest record, left where it is; false when none is held.
    bool peek(Record* out)
    {
        NQX_Mutex_Guard hold(mutex_);
        if (ring_.count == 0)
            return false;
        *out = ring_.slots[ring_.read_index];
        return true;
    }

    int32_t count()
    {
        NQX_Mutex_Guard hold(mutex_);
        return ring_.count;
    }

    // Readers asleep in take.
    int32_t waiting()
    {
        NQX_Mutex_Guard hold(mutex_);
        return waiting_;
    }

private:
    NQX_Thread_Mutex mutex_;
    NQX_event_t event_ = nullptr;
    Record_Ring<Record, Capacity> ring_ NQX_GUARDED_BY(mutex_);
    bool released_ NQX_GUARDED_BY(mutex_) = false;
    int waiting_ NQX_GUARDED_BY(mutex_) = 0;  // readers asleep on the event
    uint64_t published_ NQX_GUARDED_BY(mutex_) = 0;
    uint64_t overwritten_ NQX_GUARDED_BY(mutex_) = 0;
};

#endif
