// The GPS device's per-process block.
#ifndef GPS_DEVICE_H
#define GPS_DEVICE_H

#include "nqx.h"

#include <atomic>
#include <cstdint>

struct GPS_Device {
    // Serialises the readers of 40-byte fixes: each holds it across its wait,
    // so fixes go to readers one at a time in the order they asked. The
    // full-fix and sentence reads have queues of their own and do not take it.
    NQX_Thread_Mutex mutex;
    // 0 until the first open or close, GPS_DEVICE_HANDLE when open, -1 when closed.
    std::atomic<int32_t> handle{0};
};

// Constructed once, by the first call that needs it, whatever the threads.
GPS_Device& gps_device();

constexpr uint32_t CLOSED_GPS_READ_DELAY_MS = 1000;

#endif
