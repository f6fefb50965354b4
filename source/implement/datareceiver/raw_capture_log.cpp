#include "raw_capture_log.h"

#include "shared_instance.h"
#include "vdd_trace.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
constexpr char ALLOCATOR_NAME[] = "VDDTmpLog";
constexpr size_t ALLOCATOR_SIZE = CAPTURE_SIZE + 16;
constexpr size_t AREA_SIZE = CAPTURE_SIZE + 12;
constexpr char SOURCE_PATH[] = "source\\implement\\datareceiver\\nqx_vdd_serialport_data_receiver";
static_assert(sizeof(Capture_Area) == AREA_SIZE);
}  // namespace

Raw_Capture_Log& raw_capture_log()
{
    // Never destroyed: the receiving thread may append while the exit-time
    // handlers run. Only the area goes, under the locks.
    return lasting_instance<Raw_Capture_Log, &Raw_Capture_Log::release>();
}

Raw_Capture_Log::~Raw_Capture_Log()
{
    release();
}

void Raw_Capture_Log::release()
{
    // The receiving thread may still append while the exit-time handlers run.
    Annotated_Lock operation(operation_lock_);
    Annotated_Lock area(area_lock_);
    free_area();
    capture_enabled_ = 0;
}

void Raw_Capture_Log::empty(Capture_Area* area)
{
    area->first_index = 0;
    area->last_index = CAPTURE_SIZE - 1;
    area->byte_count = 0;
}

void Raw_Capture_Log::free_area()
{
    if (capture_area_ != nullptr) {
        NQX_Free_Debug(capture_allocator_, capture_area_, SOURCE_PATH, 561);
        capture_area_ = nullptr;
    }
    if (capture_allocator_ != nullptr) {
        NQX_Delete_Allocator(capture_allocator_);
        capture_allocator_ = nullptr;
    }
}

bool Raw_Capture_Log::create_capture()
{
    Annotated_Lock operation(operation_lock_);
    Annotated_Lock area(area_lock_);
    if (capture_area_ != nullptr)
        return true;
    if (capture_allocator_ == nullptr) {
        capture_allocator_ = NQX_New_Allocator_By_Name(ALLOCATOR_NAME, ALLOCATOR_SIZE);
        if (capture_allocator_ == nullptr) {
            vdd_trace("new vdd log allocator failed!\n");
            return false;
        }
    }
    auto* new_area = static_cast<Capture_Area*>(NQX_Malloc_Debug(capture_allocator_, AREA_SIZE, SOURCE_PATH, 537));
    if (new_area == nullptr) {
        vdd_trace("vdd log allocator malloc failed!\n");
        return false;
    }
    empty(new_area);
    capture_area_ = new_area;
    capture_suspended_ = false;
    return true;
}

void Raw_Capture_Log::destroy_capture()
{
    Annotated_Lock operation(operation_lock_);
    Annotated_Lock area(area_lock_);
    if (capture_area_ == nullptr)
        return;
    free_area();
    capture_suspended_ = true;
}

bool Raw_Capture_Log::set_capture_enabled(bool on)
{
    int32_t value = on ? 1 : 0;
    bool create = false;
    {
        Annotated_Lock operation(operation_lock_);
        Annotated_Lock area(area_lock_);
        if (value == capture_enabled_)
            return !on || capture_area_ != nullptr;  // on without an area captures nothing
        capture_enabled_ = value;
        if (on)
            create = capture_area_ == nullptr;
        else if (capture_area_ != nullptr)
            empty(capture_area_);
    }
    return create ? create_capture() : true;
}

bool Raw_Capture_Log::write_capture(const char* path)
{
    Annotated_Lock operation(operation_lock_);
    Capture_Area* a;
    {
        Annotated_Lock area(area_lock_);
        capture_suspended_ = true;
        if (capture_area_ == nullptr || capture_enabled_ != 1 || path == nullptr) {
            capture_suspended_ = false;
            return path != nullptr;
        }
        a = capture_area_;
    }
    // Appends are dropped while the file is written; no other operation can
    // change the area until operation_lock_ is released.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        Annotated_Lock area(area_lock_);
        capture_suspended_ = false;
        vdd_trace("%s create failed.\n", path);
        return false;
    }
    bool written = true;
    auto put = [&](const char* bytes, size_t n) { written = std::fwrite(bytes, 1, n, file) == n && written; };
    if (a->byte_count > 0) {
        if (a->last_index < a->first_index) {
            put(a->data + a->first_index, CAPTURE_SIZE - a->first_index);
            put(a->data, a->last_index + 1);
        } else {
            put(a->data + a->first_index, a->last_index - a->first_index + 1);
        }
    }
    written = std::fclose(file) == 0 && written;
    if (!written)
        vdd_trace("%s write failed.\n", path);
    Annotated_Lock area(area_lock_);
    empty(a);
    capture_suspended_ = false;
    return written;
}

void Raw_Capture_Log::append_bytes(const char* bytes, uint32_t n)
{
    Capture_Area* a = capture_area_;
    while (n > 0) {
        // Copy the longest run that fits before the end of the ring data.
        uint32_t at = a->last_index + 1 == CAPTURE_SIZE ? 0 : a->last_index + 1;
        uint32_t run = CAPTURE_SIZE - at < n ? CAPTURE_SIZE - at : n;
        std::memcpy(a->data + at, bytes, run);
        a->last_index = at + run - 1;
        uint32_t room = CAPTURE_SIZE - static_cast<uint32_t>(a->byte_count);
        if (run <= room) {
            a->byte_count += static_cast<int32_t>(run);
        } else {
            a->byte_count = CAPTURE_SIZE;
        }
        if (a->byte_count == static_cast<int32_t>(CAPTURE_SIZE))
            a->first_index = a->last_index + 1 == CAPTURE_SIZE ? 0 : a->last_index + 1;
        bytes += run;
        n -= run;
    }
}

void Raw_Capture_Log::append_line(const char* text)
{
    if (text == nullptr)
        return;
    Annotated_Lock area(area_lock_);
    if (capture_suspended_ || capture_area_ == nullptr || capture_enabled_ != 1)
        return;
    append_bytes(text, static_cast<uint32_t>(std::strlen(text)));
    append_bytes("\r\n", 2);
}

void Raw_Capture_Log::append_frame(const uint8_t* frame, uint32_t length)
{
    Annotated_Lock area(area_lock_);
    if (capture_suspended_ || capture_area_ == nullptr || capture_enabled_ != 1)
        return;
    append_bytes(reinterpret_cast<const char*>(frame), length);
}

bool Raw_Capture_Log::has_area()
{
    Annotated_Lock area(area_lock_);
    return capture_area_ != nullptr;
}

bool Raw_Capture_Log::is_enabled()
{
    Annotated_Lock area(area_lock_);
    return capture_enabled_ == 1;
}

int32_t Raw_Capture_Log::byte_count()
{
    Annotated_Lock area(area_lock_);
    return capture_area_ != nullptr ? capture_area_->byte_count : 0;
}
