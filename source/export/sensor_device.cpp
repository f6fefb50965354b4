// The Sensor device: sensor records from the GPDRF parser's ring.
#include "caller_buffer.h"
#include "nqx.h"
#include "nqx_vdd.h"
#include "nqx_vdd_drf_parser.h"
#include "nqx_vdd_gps_parser.h"
#include "reader_gate.h"

#include <atomic>

namespace {

struct Sensor_Device {
    NQX_Thread_Mutex mutex;
    std::atomic<int32_t> handle{0};
};

constexpr uint32_t CLOSED_SENSOR_READ_DELAY_MS = 50;

Sensor_Device& sensor_device()
{
    static Sensor_Device device;  // constructed once, destroyed at unload
    return device;
}

}  // namespace

extern "C" {

NQX_VDD_API int32_t NQX_VDD_Sensor_Open(void)
{
    sensor_device().handle.store(SENSOR_DEVICE_HANDLE);
    return SENSOR_DEVICE_HANDLE;
}

NQX_VDD_API int32_t NQX_VDD_Sensor_Close(int32_t handle)
{
    if (handle == -1)
        return -1;
    sensor_device().handle.store(-1);
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Sensor_Read(int32_t, int32_t, void* buffer, int32_t size, int32_t* length)
{
    // The listener's thread is the one that would publish the record.
    if (NQX_VDD_GPS_Parser::in_epoch_listener())
        return -1;
    Reader_Gate::Visit visit(reader_gate());
    if (visit.refused())
        return -1;
    Sensor_Device& device = sensor_device();
    // One reader at a time, each until it has its record.
    NQX_Mutex_Guard hold(device.mutex);
    int32_t result = -1;
    if (device.handle.load() == -1) {
        reader_gate().pause(CLOSED_SENSOR_READ_DELAY_MS);
    } else if (buffer != nullptr && caller_size_fits(size, sizeof(Sensor_Record))) {
        if (NQX_VDD_DRF_Parser* parser = get_drf_parser())
            result = parser->take_to(buffer, length) ? 0 : -1;
    }
    return result;
}

NQX_VDD_API int32_t NQX_VDD_Sensor_Write(int32_t, int32_t, const void*, int32_t, int32_t*)
{
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_Sensor_Ioctl(int32_t, uint32_t, void*, int32_t, void*, int32_t)
{
    sensor_device();
    return 0;
}

}  // extern "C"
