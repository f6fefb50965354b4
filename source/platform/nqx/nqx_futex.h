// Waiting on and waking a 32-bit word (Linux futex), for the mutex and the events.
#ifndef NQX_FUTEX_H
#define NQX_FUTEX_H

#include <atomic>
#include <cstdint>

namespace nqx_futex {

// Sleeps while *word holds expected, at most timeout_ns nanoseconds when that is
// not negative. Returns early on a wake-up, a changed word, a signal or the time-out.
void wait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeout_ns = -1);
// Wakes up to count threads sleeping on word.
void wake(std::atomic<uint32_t>* word, int count);

}  // namespace nqx_futex

#endif
