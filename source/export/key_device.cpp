// The Key device: up to ten key events, oldest first, with event-bit
// notification of the application.
#include "caller_buffer.h"
#include "nqx.h"
#include "nqx_vdd.h"
#include "record_ring.h"

#include <cstring>

namespace {

struct Key_Device {
    NQX_Thread_Mutex mutex;
    Record_Ring<Key_Event, 10> events NQX_GUARDED_BY(mutex);
    Key_Notify_Target notify_target NQX_GUARDED_BY(mutex){};

    // The target's bits follow whether events wait.
    void notify() NQX_REQUIRES(mutex)
    {
        NQX_Bitset_Event_Manager* manager = notify_target.manager;
        if (manager == nullptr)
            return;
        if (events.count > 0)
            manager->set_bitset_event(notify_target.event_id, NQX_Bitset_Event_Manager::OP_SET, notify_target.mask,
                                      nullptr);
        else
            manager->set_bitset_event(notify_target.event_id, NQX_Bitset_Event_Manager::OP_CLEAR, ~notify_target.mask,
                                      nullptr);
    }
};

Key_Device& key_device()
{
    static Key_Device device;  // constructed once, destroyed at unload
    return device;
}

}  // namespace

extern "C" {

NQX_VDD_API int32_t NQX_VDD_Key_Open(void)
{
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Key_Close(int32_t)
{
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Key_Read(int32_t, int32_t type, void* buffer, int32_t size, int32_t*)
{
    Key_Device& device = key_device();
    if (type != KEY_READ_EVENT)
        return 0;
    if (buffer == nullptr || !caller_size_fits(size, sizeof(Key_Event)))
        return -1;  // nothing taken from the queue
    NQX_Mutex_Guard hold(device.mutex);
    Key_Event event{};
    if (device.events.count > 0)
        device.events.pop(&event);
    std::memcpy(buffer, &event, sizeof event);
    device.notify();
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Key_Write(int32_t, int32_t type, const void* buffer, int32_t size, int32_t*)
{
    Key_Device& device = key_device();
    if (type != KEY_WRITE_EVENT)
        return 0;
    if (buffer == nullptr || !caller_size_fits(size, sizeof(Key_Event)))
        return -1;  // nothing queued
    Key_Event event;
    std::memcpy(&event, buffer, sizeof event);
    NQX_Mutex_Guard hold(device.mutex);
    device.events.push(event);
    device.notify();
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Key_Ioctl(int32_t, uint32_t code, void* input, int32_t input_size, void*, int32_t)
{
    Key_Device& device = key_device();
    if (code != KEY_IOCTL_SET_NOTIFY_TARGET)
        return 0;
    if (input == nullptr || !caller_size_fits(input_size, sizeof(Key_Notify_Target)))
        return -1;  // the target stays as it was
    Key_Notify_Target target;
    std::memcpy(&target, input, sizeof target);
    NQX_Mutex_Guard hold(device.mutex);
    device.notify_target = target;
    return 0;
}

}  // extern "C"
