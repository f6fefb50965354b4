// A copy of what the GPS module sent: the newest 1 MiB of received lines, each
// followed by CR LF, written to a file on request.
#ifndef RAW_CAPTURE_LOG_H
#define RAW_CAPTURE_LOG_H

#include "annotated_mutex.h"
#include "nqx.h"

#include <cstdint>

constexpr uint32_t CAPTURE_SIZE = 1048576;

struct Capture_Area {
    char data[CAPTURE_SIZE];
    uint32_t first_index;
    uint32_t last_index;
    int32_t byte_count;
};

class Raw_Capture_Log {
public:
    Raw_Capture_Log() = default;
    ~Raw_Capture_Log();
    Raw_Capture_Log(const Raw_Capture_Log&) = delete;
    Raw_Capture_Log& operator=(const Raw_Capture_Log&) = delete;

    // False when the area does not exist afterwards (the allocation failed).
    bool create_capture();
    void destroy_capture();
    // False when the file could not be created or written; true also when
    // there was nothing to write (no area, capture off).
    bool write_capture(const char* path);
    // False when capture was switched on but its area could not be made.
    bool set_capture_enabled(bool on);
    // Frees the area and the allocator and switches capture off.
    void release();
    // Appends text up to its NUL, then CR LF. Dropped unless capturing.
    void append_line(const char* text);
    // Appends a binary frame's bytes as they came. Dropped unless capturing.
    void append_frame(const uint8_t* frame, uint32_t length);

    // For inspection.
    bool has_area();
    bool is_enabled();
    int32_t byte_count();

private:
    static void empty(Capture_Area* area);
    void append_bytes(const char* bytes, uint32_t n) NQX_REQUIRES(area_lock_);
    void free_area() NQX_REQUIRES(area_lock_);

    // Serialises the application's operations, so that none of them frees or
    // empties the area under a running write-out. Taken before area_lock_.
    Annotated_Mutex operation_lock_;
    // Guards the area and the flags against the receiving thread's appends; held
    // only briefly, never during file output (the write-out holds
    // operation_lock_ and has appends dropped meanwhile).
    Annotated_Mutex area_lock_ NQX_ACQUIRED_AFTER(operation_lock_);
    Capture_Area* capture_area_ NQX_GUARDED_BY(area_lock_) = nullptr;
    bool capture_suspended_ NQX_GUARDED_BY(area_lock_) = false;
    NQX_Allocator* capture_allocator_ NQX_GUARDED_BY(area_lock_) = nullptr;
    int32_t capture_enabled_ NQX_GUARDED_BY(area_lock_) = 0;
};

Raw_Capture_Log& raw_capture_log();

#endif
