#include "nqx.h"

#include "nqx_futex.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

// An auto-reset event on one futex word. Signalling with nobody waiting costs one
// atomic exchange; a wait that finds the event set consumes it without a call.
struct NQX_Event_Impl {
    std::atomic<uint32_t> signalled{0};
    std::atomic<uint32_t> waiters{0};
};

namespace {
bool consume(NQX_Event_Impl* impl)
{
    uint32_t set = 1;
    return impl->signalled.compare_exchange_strong(set, 0, std::memory_order_acquire, std::memory_order_relaxed);
}

int64_t monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits until the event is consumed or the deadline (monotonic ns, negative for
// none) passes.
int wait_for_signal(NQX_Event_Impl* impl, int64_t deadline)
{
    while (!consume(impl)) {
        int64_t left = -1;
        if (deadline >= 0) {
            left = deadline - monotonic_ns();
            if (left <= 0)
                return -1;
        }
        // Registered before the word is tested again in the kernel: a signal
        // either sees this waiter and wakes it, or set the word first.
        impl->waiters.fetch_add(1, std::memory_order_seq_cst);
        nqx_futex::wait(&impl->signalled, 0, left);
        impl->waiters.fetch_sub(1, std::memory_order_relaxed);
    }
    return 0;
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
    impl->signalled.store(initial_state != 0 ? 1 : 0, std::memory_order_relaxed);
    *event = impl;
    return 0;
}

int event_wait(NQX_event_t* event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    return wait_for_signal(*event, -1);
}

int event_timedwait(NQX_event_t* event, uint32_t timeout_ms)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    NQX_Event_Impl* impl = *event;
    if (consume(impl))
        return 0;
    return wait_for_signal(impl, monotonic_ns() + static_cast<int64_t>(timeout_ms) * 1000000);
}

int event_signal(NQX_event_t* event)
{
    if (event == nullptr || *event == nullptr)
        return -1;
    NQX_Event_Impl* impl = *event;
    // Already set: the waiter that the setting woke has yet to consume it.
    if (impl->signalled.exchange(1, std::memory_order_seq_cst) == 0 &&
        impl->waiters.load(std::memory_order_seq_cst) > 0)
        nqx_futex::wake(&impl->signalled, 1);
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
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t get_tick()
{
    Tick_Source source = tick_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : monotonic_tick();
}

void set_tick_source(Tick_Source source)
{
    tick_source.store(source, std::memory_order_release);
}

}  // namespace NQX_OS
