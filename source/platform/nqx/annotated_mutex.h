// A std::mutex that clang's thread-safety analysis knows as a lock, and its
// scoped holder (libstdc++'s own mutex carries no annotations).
#ifndef ANNOTATED_MUTEX_H
#define ANNOTATED_MUTEX_H

#include "thread_annotations.h"

#include <mutex>

class NQX_CAPABILITY("mutex") Annotated_Mutex {
public:
    void lock() NQX_ACQUIRE() { mutex_.lock(); }
    void unlock() NQX_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds the mutex for its scope; unlock and lock let it go and take it again
// around work done without it. Waits on a std::condition_variable_any take
// the mutex itself.
class NQX_SCOPED_CAPABILITY Annotated_Lock {
public:
    explicit Annotated_Lock(Annotated_Mutex& mutex) NQX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Annotated_Lock() NQX_RELEASE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        if (held_)
            mutex_.unlock();
    }
    void unlock() NQX_RELEASE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        mutex_.unlock();
        held_ = false;
    }
    void lock() NQX_ACQUIRE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        mutex_.lock();
        held_ = true;
    }
    Annotated_Lock(const Annotated_Lock&) = delete;
    Annotated_Lock& operator=(const Annotated_Lock&) = delete;

private:
    Annotated_Mutex& mutex_;
    bool held_ = true;
};

#endif
