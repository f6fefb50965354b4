// The application's threads inside the blocking device reads: released when work
// stops, and drained before the module's objects go at unload or process exit.
#ifndef READER_GATE_H
#define READER_GATE_H

#include "annotated_mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>

class Reader_Gate {
public:
    // Counts the calling thread as inside a device read for its lifetime.
    class Visit {
    public:
        explicit Visit(Reader_Gate& gate);
        ~Visit();
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        // True when the module is going: the read must return at once.
        bool refused() const { return refused_; }

    private:
        Reader_Gate& gate_;
        bool refused_;
    };

    // Work stopped: blocked reads return -1, and reads that find nothing
    // return -1 at once, until admit_readers.
    void release_readers();
    void admit_readers();
    // Between release_readers and admit_readers: a queue made now starts released.
    bool released() const { return released_.load(); }
    // A closed device's delay, cut short by a stop of work or an unload.
    void pause(uint32_t milliseconds);
    // Releases every reader for good and waits at most timeout_ms for all of
    // them to leave the reads. True when none is left inside.
    bool release_for_unload(uint32_t timeout_ms);

private:
    std::atomic<int32_t> inside_{0};
    std::atomic<bool> unloading_{false};
    std::atomic<bool> released_{false};
    Annotated_Mutex lock_;
    std::condition_variable changed_;
    uint64_t stops_ NQX_GUARDED_BY(lock_) = 0;  // counts release_readers calls
};

// Constructed on first use and never destroyed: threads that call a read during
// process exit still find it.
Reader_Gate& reader_gate();

// Drain time at unload: long enough for a released reader to leave, short
// enough that an exit never seems hung.
constexpr uint32_t UNLOAD_READER_DRAIN_MS = 1000;

#endif
