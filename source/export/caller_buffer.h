// The sizes callers give with their buffers. 0 means "not given", as callers
// of the unit pass it; a negative size, or one smaller than what a call moves
// through the buffer, fails the call before it touches anything.
#ifndef CALLER_BUFFER_H
#define CALLER_BUFFER_H

#include <cstddef>
#include <cstdint>

inline bool caller_size_fits(int32_t given, size_t needed)
{
    return given == 0 || (given > 0 && static_cast<size_t>(given) >= needed);
}

#endif
