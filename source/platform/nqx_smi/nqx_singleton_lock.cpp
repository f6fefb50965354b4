#include "nqx_smi.h"

#include <new>

NQX_Thread_Mutex* NQX_Singleton_Lock::get_lock()
{
    // Never destroyed, so that exit-time handlers of any module may still use it;
    // held in static storage, so that unloading the library leaks nothing.
    alignas(NQX_Thread_Mutex) static unsigned char storage[sizeof(NQX_Thread_Mutex)];
    static NQX_Thread_Mutex* lock = new (storage) NQX_Thread_Mutex;
    return lock;
}
