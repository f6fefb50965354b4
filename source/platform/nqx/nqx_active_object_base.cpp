#include "nqx.h"

NQX_Active_Object_Base::NQX_Active_Object_Base() = default;

NQX_Active_Object_Base::~NQX_Active_Object_Base() = default;

namespace {
void* run_thread_main(void* object)
{
    static_cast<NQX_Active_Object_Base*>(object)->thread_main();
    return nullptr;
}
}  // namespace

int NQX_Active_Object_Base::activate(long, int n_threads, int, NQX_hthread_t* thread_handles, void*,
                                     size_t stack_size, NQX_thread_t* thread_ids)
{
    if (thread_handles == nullptr || n_threads > 1)
        return -1;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return -1;
    if (stack_size != 0)
        pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, run_thread_main, this);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return -1;
    *thread_handles = thread;
    if (thread_ids != nullptr)
        *thread_ids = thread;
    return 0;
}
