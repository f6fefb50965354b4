#include "nqx.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

// An auto-reset event on a mutex and a condition variable. The state is also an
// atomic, so that a signal with nobody waiting and a wait that finds the event
// set take no lock: the lock is needed only to hand a signal to a sleeper.
struct NQX_Event_Impl {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> signalled{false};
    std::atomic<int> waiters{0};
};

namespace {
// Sequentially consistent, with the registration of waiters and the signal's
// store and load: either the waiter sees the state set, or the signal sees the
// waiter.
bool consume(NQX_Event_Impl* impl)
{
    bool set = true;
    return impl->signalled.compare_exchange_strong(set, false, std::memory_order_seq_cst);
}

// Waits until the event is consumed or, when bounded, the deadline passes.
template <class Wait>
int wait_for_signal(NQX_Event_Impl* impl, Wait wait)
{
    if (consume(impl))
        return 0;
    std::unique_lock<std::mutex> hold(impl->lock);
    // Registered before the state is tested again: a signal either sees this
    // waiter and passes the lock on its way to notify, or set the state first.
    impl->waiters.fetch_add(1, std::memory_order_seq_cst);
    bool got = wait(hold, [impl] { return consume(impl); });
    impl->waiters.fetch_sub(1, std::memory_order_relaxed);
    return got ? 0 : -1;
}
}  // namespace

namespace NQX_OS {

int event_init(NQX_event_t* event, int manual_reset, unsigned int initial_state, int, const char*,
               void*, void*)
{
    if (event == nullptr || manual_reset != 0)
        return -1;
    NQX_Event_Impl* impl = new (std::nothrow) NQX_Event_Impl;
    if (impl == nullptr) {
        *event = nullptr;
        return -1;
    }
    impl->signalled.store(initial_state != 0, std::memory_order_relaxed);
    *event = impl;
    return 0;
}

int event_wait(NQX_event_t* event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    NQX_Event_Impl* impl = *event;
    return wait_for_signal(impl, [impl](std::unique_lock<std::mutex>& hold, auto ready) {
        impl->wake.wait(hold, ready);
        return true;
    });
}

int event_timedwait(NQX_event_t* event, uint32_t timeout_ms)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    NQX_Event_Impl* impl = *event;
    return wait_for_signal(impl, [impl, timeout_ms](std::unique_lock<std::mutex>& hold, auto ready) {
        return impl->wake.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
    });
}

int event_signal(NQX_event_t* event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    NQX_Event_Impl* impl = *event;
    impl->signalled.store(true, std::memory_order_seq_cst);
    if (impl->waiters.load(std::memory_order_seq_cst) > 0) {
        // Taking the lock waits until a waiter that tested the state is asleep.
        { std::lock_guard<std::mutex> pass(impl->lock); }
        impl->wake.notify_one();
    }
    return 0;
}

int event_destroy(NQX_event_t* event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    delete *event;
    *event = nullptr;
    return 0;
}

void name_thread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

void sleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int thr_join(NQX_hthread_t thread, void** status)
{
    if (thread == 0)
        return -1;
    return pthread_join(thread, status) == 0 ? 0 : -1;
}

void* memset(void* address, int value, size_t count)
{
    return std::memset(address, value, count);
}

// noinline keeps the return address inside the caller's module.
__attribute__((noinline)) int get_module_file_name(void* module, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    const void* where = module;
    if (where == nullptr)
        where = __builtin_extract_return_addr(__builtin_return_address(0));
    Dl_info info;
    if (dladdr(where, &info) == 0 || info.dli_fname == nullptr)
        return -1;
    size_t length = std::strlen(info.dli_fname);
    if (length + 1 > static_cast<size_t>(size))
        return -1;
    std::memcpy(buffer, info.dli_fname, length + 1);
    __asm__ volatile("" ::: "memory");  // no tail call: the return address must stay ours
    return static_cast<int>(length);
}

namespace {
std::atomic<Tick_Source> tick_source{nullptr};

uint32_t monotonic_tick()
{
    // The tick is read for every watched sentence; a millisecond tick does not
    // need the fine clock, and the coarse one costs a fraction of it.
    timespec now;
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t get_tick()
{
    Tick_Source source = tick_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : monotonic_tick();
}

Time_Stamp time_stamp()
{
    timespec real, mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    Time_Stamp stamp;
    stamp.realtime_ns = static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec;
    stamp.monotonic_ns = static_cast<int64_t>(mono.tv_sec) * 1000000000 + mono.tv_nsec;
    return stamp;
}

void set_tick_source(Tick_Source source)
{
    tick_source.store(source, std::memory_order_release);
}

}  // namespace NQX_OS
