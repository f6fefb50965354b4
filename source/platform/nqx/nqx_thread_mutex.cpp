#include "nqx.h"

NQX_Thread_Mutex::NQX_Thread_Mutex(const char*, NQX_mutexattr_t*) {}

NQX_Thread_Mutex::~NQX_Thread_Mutex() = default;
