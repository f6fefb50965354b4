// Process-wide instances created on first use and destroyed at unload.
#ifndef SHARED_INSTANCE_H
#define SHARED_INSTANCE_H

#include "nqx_smi.h"

#include <atomic>
#include <new>

extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dso_handle);
extern "C" void* __dso_handle;

namespace shared_instance {
// Tests make the next n creations fail as if memory had run out.
void inject_allocation_failures(int n);
bool take_allocation_failure();
// Called by the exit-time handler of every parser before it is destroyed, so that
// the data source delivers no line into a destroyed parser whatever the order of
// first use was, and no reader waits on it. False when a reader did not leave:
// the parser is then left to the system. Set by the data-source accessor.
extern std::atomic<bool (*)()> before_parser_destroyed;
}  // namespace shared_instance

// One shared instance of T, made by Factory::create(). The unlocked fast path is an
// acquire load that pairs with the release store made after construction.
template <class T, class Factory>
class Shared_Instance {
public:
    static T* get()
    {
        T* p = instance.load(std::memory_order_acquire);
        if (p != nullptr)
            return p;
        NQX_Mutex_Guard hold(*NQX_Singleton_Lock::get_lock());
        p = instance.load(std::memory_order_relaxed);
        if (p == nullptr) {
            p = shared_instance::take_allocation_failure() ? nullptr : Factory::create();
            if (p != nullptr) {
                instance.store(p, std::memory_order_release);
                // Registered only for an instance that exists, so that a later
                // successful creation is destroyed at unload too.
                if (!cleanup_registered) {
                    cleanup_registered = true;
                    // Tied to this module, so it runs when the module is unloaded.
                    __cxa_atexit(destroy, nullptr, &__dso_handle);
                }
            }
        }
        return p;
    }

    static T* peek() { return instance.load(std::memory_order_acquire); }

private:
    static void destroy(void*)
    {
        bool safe = Factory::before_destroy();
        T* p = instance.exchange(nullptr, std::memory_order_acq_rel);
        // A thread may still wait on its mutex or event: destroying those could
        // hang the exit, so the memory is left to the system.
        if (safe)
            delete p;
    }

    static inline std::atomic<T*> instance{nullptr};
    static inline bool cleanup_registered = false;
};

// An object made on first use and never destroyed, for what threads may still
// use while the exit-time handlers run: at unload only its Release runs.
template <class T, void (T::*Release)()>
T& lasting_instance()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* made = [] {
        T* p = new (storage) T;
        __cxa_atexit([](void* object) { (static_cast<T*>(object)->*Release)(); }, p, &__dso_handle);
        return p;
    }();
    return *made;
}

// The parsers: plain creation, and delivery into the chain ends before any of
// them is destroyed.
template <class T>
struct Parser_Factory {
    static T* create() { return new (std::nothrow) T; }
    static bool before_destroy()
    {
        if (bool (*stop)() = shared_instance::before_parser_destroyed.load())
            return stop();
        return true;
    }
};

#endif
