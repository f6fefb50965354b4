#include "gps_device.h"

#include "nqx_vdd.h"
#include "nqx_vdd_gps_parser.h"

#include <cstring>

GPS_Device& gps_device()
{
    // A function-local static is constructed exactly once even under concurrent
    // first calls; its destruction is registered at unload of this module.
    static GPS_Device device;
    return device;
}

extern "C" {

NQX_VDD_API int32_t NQX_VDD_GPS_Open(void)
{
    GPS_Device& device = gps_device();
    device.handle.store(GPS_DEVICE_HANDLE);
    return GPS_DEVICE_HANDLE;
}

NQX_VDD_API int32_t NQX_VDD_GPS_Close(int32_t handle)
{
    if (handle == -1)
        return -1;
    gps_device().handle.store(-1);
    return 0;
}

NQX_VDD_API int32_t NQX_VDD_GPS_Read(int32_t, int32_t type, void* buffer, int32_t, int32_t* count)
{
    GPS_Device& device = gps_device();
    int locked = device.mutex.acquire();
    int32_t result = -1;
    if (buffer == nullptr) {
        // nothing to read into
    } else if (device.handle.load() == -1) {
        NQX_OS::sleep(CLOSED_GPS_READ_DELAY_MS);
    } else if (type == GPS_READ_FIX_RECORD) {
        if (NQX_VDD_GPS_Parser* parser = get_gps_parser()) {
            GPS_Fix_Record record;
            parser->take(&record);
            std::memcpy(buffer, &record, sizeof record);
            if (count != nullptr)
                *count = sizeof record;
            result = 0;
        }
    }
    if (locked != -1)
        device.mutex.release();
    return result;
}

NQX_VDD_API int32_t NQX_VDD_GPS_Write(int32_t handle, int32_t, const void*, int32_t, int32_t*)
{
    return handle == -1 ? -1 : 0;
}

}  // extern "C"
