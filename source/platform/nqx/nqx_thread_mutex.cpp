#include "nqx.h"

NQX_Thread_Mutex::NQX_Thread_Mutex(const char*, NQX_mutexattr_t*) {}

NQX_Thread_Mutex::~NQX_Thread_Mutex() = default;

int NQX_Thread_Mutex::acquire()
{
    try {
        lock_.lock();
    } catch (...) {
        return -1;
    }
    return 0;
}

int NQX_Thread_Mutex::release()
{
    lock_.unlock();
    return 0;
}
