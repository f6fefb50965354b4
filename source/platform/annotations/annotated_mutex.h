// A std::mutex that clang's thread-safety analysis knows as a lock, and its
// scoped holder (libstdc++'s own mutex carries no annotations).
#ifndef ANNOTATED_MUTEX_H
#define ANNOTATED_MUTEX_H

#include "thread_annotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class NQX_CAPABILITY("mutex") Annotated_Mutex {
public:
    void lock() NQX_ACQUIRE() { mutex_.lock(); }
    void unlock() NQX_RELEASE() { mutex_.unlock(); }
    // For condition variables (annotated_wait below).
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Waits on changed with mutex held by the caller, held again on return. (A
// std::condition_variable, not _any: that one allocates, and the objects that
// wait here may outlive the heap's bookkeeping at unload.)
inline void annotated_wait(std::condition_variable& changed, Annotated_Mutex& mutex) NQX_REQUIRES(mutex)
{
    std::unique_lock<std::mutex> held(mutex.native(), std::adopt_lock);
    changed.wait(held);
    held.release();
}

inline std::cv_status annotated_wait_until(std::condition_variable& changed, Annotated_Mutex& mutex,
                                           std::chrono::steady_clock::time_point deadline) NQX_REQUIRES(mutex)
{
    std::unique_lock<std::mutex> held(mutex.native(), std::adopt_lock);
    std::cv_status status = changed.wait_until(held, deadline);
    held.release();
    return status;
}

// Holds the mutex for its scope; unlock and lock let it go and take it again
// around work done without it.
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
