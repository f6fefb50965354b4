#include "annotated_mutex.h"
#include "nqx.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

struct NQX_Bitset_Event_Manager::Impl {
    Annotated_Mutex lock;
    std::condition_variable changed;
    std::map<int, uint32_t> bits NQX_GUARDED_BY(lock);
};

NQX_Bitset_Event_Manager::NQX_Bitset_Event_Manager() : impl_(new Impl) {}

NQX_Bitset_Event_Manager::~NQX_Bitset_Event_Manager()
{
    delete impl_;
}

int NQX_Bitset_Event_Manager::set_bitset_event(int event_id, int operation, uint32_t mask,
                                               uint32_t* result)
{
    Annotated_Lock hold(impl_->lock);
    uint32_t& word = impl_->bits[event_id];
    if (operation == OP_SET)
        word |= mask;
    else if (operation == OP_CLEAR)
        word &= mask;
    else
        return -1;
    if (result != nullptr)
        *result = word;
    impl_->changed.notify_all();
    return 0;
}

uint32_t NQX_Bitset_Event_Manager::get_bitset_event(int event_id)
{
    Annotated_Lock hold(impl_->lock);
    auto it = impl_->bits.find(event_id);
    return it == impl_->bits.end() ? 0 : it->second;
}

int NQX_Bitset_Event_Manager::wait_bitset_event(int event_id, uint32_t mask, uint32_t* result,
                                                uint32_t timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Annotated_Lock hold(impl_->lock);
    uint32_t& word = impl_->bits[event_id];
    while ((word & mask) == 0 &&
           annotated_wait_until(impl_->changed, impl_->lock, deadline) == std::cv_status::no_timeout) {
    }
    bool got = (word & mask) != 0;
    if (result != nullptr)
        *result = word;
    return got ? 0 : -1;
}
