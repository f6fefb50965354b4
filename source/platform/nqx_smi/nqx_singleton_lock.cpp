#include "nqx_smi.h"

NQX_Thread_Mutex* NQX_Singleton_Lock::get_lock()
{
    // Never destroyed: exit-time handlers of other modules may still create instances.
    static NQX_Thread_Mutex* lock = new NQX_Thread_Mutex;
    return lock;
}
