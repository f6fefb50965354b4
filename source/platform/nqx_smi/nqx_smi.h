// NQX_SMI serial-port library.
#ifndef NQX_SMI_H
#define NQX_SMI_H

#include "nqx.h"

// The process-wide lock under which shared instances are created.
class NQX_Singleton_Lock {
public:
    static NQX_Thread_Mutex* get_lock();
};

#endif
