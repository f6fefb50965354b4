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

class NQX_SCOPED_CAPABILITY Annotated_Lock {
public:
    explicit Annotated_Lock(Annotated_Mutex& mutex) NQX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Annotated_Lock() NQX_RELEASE() { mutex_.unlock(); }
    Annotated_Lock(const Annotated_Lock&) = delete;
    Annotated_Lock& operator=(const Annotated_Lock&) = delete;

private:
    Annotated_Mutex& mutex_;
};

#endif
