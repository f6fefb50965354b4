#include "nqx.h"

#include "nqx_futex.h"

NQX_Thread_Mutex::NQX_Thread_Mutex(const char*, NQX_mutexattr_t*) {}

NQX_Thread_Mutex::~NQX_Thread_Mutex() = default;

int NQX_Thread_Mutex::acquire_contended(uint32_t seen)
{
    // Mark the mutex as wanted, then sleep until a release hands it over.
    if (seen != HELD_WANTED)
        seen = state_.exchange(HELD_WANTED, std::memory_order_acquire);
    while (seen != FREE) {
        nqx_futex::wait(&state_, HELD_WANTED);
        seen = state_.exchange(HELD_WANTED, std::memory_order_acquire);
    }
    return 0;
}

void NQX_Thread_Mutex::release_contended()
{
    state_.store(FREE, std::memory_order_release);
    nqx_futex::wake(&state_, 1);
}
