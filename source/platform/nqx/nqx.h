// NQX framework library: threads, mutexes, events, allocators, event bits,
// module file name, the system tick and devices opened by name.
#ifndef NQX_H
#define NQX_H

#include "thread_annotations.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

typedef void NQX_mutexattr_t;
// An event is a handle to a framework-owned object; 0 means "no event".
typedef struct NQX_Event_Impl* NQX_event_t;
// A thread handle; 0 means "no thread".
typedef pthread_t NQX_hthread_t;
typedef pthread_t NQX_thread_t;

class NQX_CAPABILITY("mutex") NQX_Thread_Mutex {
public:
    explicit NQX_Thread_Mutex(const char* name = nullptr, NQX_mutexattr_t* attributes = nullptr);
    ~NQX_Thread_Mutex();
    NQX_Thread_Mutex(const NQX_Thread_Mutex&) = delete;
    NQX_Thread_Mutex& operator=(const NQX_Thread_Mutex&) = delete;

    // 0 when held, -1 on failure (then the caller must not release). Inline:
    // the ring's lock is taken for every record published. NQX_Mutex_Guard
    // holds it for a scope.
    int acquire() NQX_ACQUIRE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        try {
            lock_.lock();
        } catch (...) {
            return -1;
        }
        return 0;
    }
    int release() NQX_RELEASE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        lock_.unlock();
        return 0;
    }

private:
    std::mutex lock_;
};

// Holds a mutex for its scope; unlock and lock let it go and take it again
// (around a wait). A mutex that could not be taken is not released.
class NQX_SCOPED_CAPABILITY NQX_Mutex_Guard {
public:
    explicit NQX_Mutex_Guard(NQX_Thread_Mutex& mutex) NQX_ACQUIRE(mutex) NQX_NO_THREAD_SAFETY_ANALYSIS
        : mutex_(mutex),
          held_(mutex.acquire() != -1)
    {
    }
    ~NQX_Mutex_Guard() NQX_RELEASE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        if (held_)
            mutex_.release();
    }
    void unlock() NQX_RELEASE() NQX_NO_THREAD_SAFETY_ANALYSIS
    {
        if (held_)
            mutex_.release();
        held_ = false;
    }
    void lock() NQX_ACQUIRE() NQX_NO_THREAD_SAFETY_ANALYSIS { held_ = mutex_.acquire() != -1; }
    NQX_Mutex_Guard(const NQX_Mutex_Guard&) = delete;
    NQX_Mutex_Guard& operator=(const NQX_Mutex_Guard&) = delete;

private:
    NQX_Thread_Mutex& mutex_;
    bool held_;
};

namespace NQX_OS {

// Auto-reset event. manual_reset must be 0; initial_state 0 starts unsignalled.
// type and the remaining arguments are accepted for the platform's signature.
int event_init(NQX_event_t* event, int manual_reset = 0, unsigned int initial_state = 0,
               int type = 1, const char* name = nullptr, void* arg = nullptr,
               void* security_attributes = nullptr);
// Blocks until signalled; one signal releases one wait.
int event_wait(NQX_event_t* event);
// Waits at most timeout_ms; 0 when signalled, -1 on time-out or error.
int event_timedwait(NQX_event_t* event, uint32_t timeout_ms);
int event_signal(NQX_event_t* event);
int event_destroy(NQX_event_t* event);

// Pauses the calling thread; 0 only yields.
void sleep(uint32_t milliseconds);
// Names the calling thread as top -H and perf show it (15 characters at most).
void name_thread(const char* name);
// Returns when the thread has ended. status may be null.
int thr_join(NQX_hthread_t thread, void** status);
void* memset(void* address, int value, size_t count);

// Full path of a module file. A null module names the module that calls this
// function. -1 when it cannot be found or does not fit in size bytes with its NUL.
int get_module_file_name(void* module, char* buffer, int size);

// Milliseconds since start-up, wrapping at 2^32.
uint32_t get_tick();
// Replaces the tick source (tests); null restores the monotonic clock.
typedef uint32_t (*Tick_Source)();
void set_tick_source(Tick_Source source);

// One moment on both clocks: the wall clock a time service compares with,
// and the monotonic clock intervals are measured on. Zero: not known.
struct Time_Stamp {
    int64_t realtime_ns = 0;
    int64_t monotonic_ns = 0;
    bool known() const { return monotonic_ns != 0; }
};
Time_Stamp time_stamp();

// Devices opened by name: a Unix-domain stream socket $NQX_DEVICE_DIR/<name
// without the colon>, /run/nqx when the variable is unset. Open gives a handle
// or -1 when nothing listens.
int device_open(const char* name);
// Sends the code (4 bytes little-endian) and reads the 4-byte result. Returns 1
// when the driver answered 1; 0 when it refused, did not answer in time or the
// connection failed. Buffers are accepted for the platform's signature; only
// empty ones are supported.
int device_control(int handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                   uint32_t out_size, uint32_t* returned);
int device_close(int handle);
// Bound on every wait of a device exchange (default 500 ms).
void set_device_timeout(uint32_t milliseconds);
uint32_t device_timeout();

}  // namespace NQX_OS

// A thread owner: activate starts a thread that runs thread_main.
class NQX_Active_Object_Base {
public:
    NQX_Active_Object_Base();
    virtual ~NQX_Active_Object_Base();
    virtual int thread_main() = 0;
    // Starts n_threads (0 and 1 both mean one) thread(s) running thread_main and stores
    // the handle. flags and priority are accepted for the platform's signature.
    // -1 on failure.
    virtual int activate(long flags, int n_threads, int priority, NQX_hthread_t* thread_handles,
                         void* stack = nullptr, size_t stack_size = 0,
                         NQX_thread_t* thread_ids = nullptr);
};

// Named debug allocators: bookkeeping over malloc with the pool size as a limit.
struct NQX_Allocator;
NQX_Allocator* NQX_New_Allocator_By_Name(const char* name, size_t pool_size);
void* NQX_Malloc_Debug(NQX_Allocator* allocator, size_t size, const char* file, int line);
void NQX_Free_Debug(NQX_Allocator* allocator, void* block, const char* file, int line);
void NQX_Delete_Allocator(NQX_Allocator* allocator);
// Bytes currently handed out by the allocator.
size_t NQX_Allocator_In_Use(const NQX_Allocator* allocator);
// Failure injection: the next n allocator creations / block allocations fail.
void NQX_Inject_Allocator_Failures(int new_allocator_failures, int malloc_failures);
// Allocators that exist now (leak checks).
int NQX_Live_Allocator_Count();

// Per event id a 32-bit word of bits.
class NQX_Bitset_Event_Manager {
public:
    enum { OP_SET = 0, OP_CLEAR = 1 };
    NQX_Bitset_Event_Manager();
    ~NQX_Bitset_Event_Manager();
    NQX_Bitset_Event_Manager(const NQX_Bitset_Event_Manager&) = delete;
    NQX_Bitset_Event_Manager& operator=(const NQX_Bitset_Event_Manager&) = delete;

    // OP_SET ORs mask into the bits; OP_CLEAR ANDs them with mask (pass the
    // complement of the bits to clear). result, when given, receives the new bits.
    int set_bitset_event(int event_id, int operation, uint32_t mask, uint32_t* result = nullptr);
    uint32_t get_bitset_event(int event_id);
    // Waits until any bit of mask is set or timeout_ms passes. 0 with the bits in
    // result when set; -1 on time-out.
    int wait_bitset_event(int event_id, uint32_t mask, uint32_t* result, uint32_t timeout_ms);

private:
    struct Impl;
    Impl* impl_;
};

#endif
