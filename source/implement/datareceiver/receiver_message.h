// A message an application sends the receiver (a configuration command): one
// whole UBX frame whose checksum holds, or one NMEA sentence whose checksum
// holds. Anything else never reaches the port, where half a frame or a stray
// byte could be taken for a command.
#ifndef RECEIVER_MESSAGE_H
#define RECEIVER_MESSAGE_H

#include <cstddef>
#include <cstdint>

// The message to write (size bytes at out, which holds max), CR LF added to
// a sentence without them; false when the bytes are not one message.
inline bool receiver_message(const uint8_t* in, size_t size, uint8_t* out, size_t max, size_t* written)
{
    if (size < 8 || size > max)
        return false;
    if (in[0] == 0xB5 && in[1] == 0x62) {
        size_t length = static_cast<size_t>(in[4] | in[5] << 8);
        if (length + 8 != size)
            return false;
        uint8_t a = 0, b = 0;
        for (size_t i = 2; i < size - 2; ++i) {
            a = static_cast<uint8_t>(a + in[i]);
            b = static_cast<uint8_t>(b + a);
        }
        if (a != in[size - 2] || b != in[size - 1])
            return false;
        for (size_t i = 0; i < size; ++i)
            out[i] = in[i];
        *written = size;
        return true;
    }
    if (in[0] != '$')
        return false;
    size_t end = size;
    if (end >= 2 && in[end - 2] == '\r' && in[end - 1] == '\n')
        end -= 2;
    if (end < 4 || in[end - 3] != '*' || end + 2 > max)
        return false;
    uint8_t sum = 0;
    for (size_t i = 1; i < end - 3; ++i) {
        if (in[i] < 0x20 || in[i] > 0x7E || in[i] == '$' || in[i] == '*')
            return false;
        sum ^= in[i];
    }
    auto digit = [](uint8_t c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    int hi = digit(in[end - 2]), lo = digit(in[end - 1]);
    if (hi < 0 || lo < 0 || (hi << 4 | lo) != sum)
        return false;
    for (size_t i = 0; i < end; ++i)
        out[i] = in[i];
    out[end] = '\r';
    out[end + 1] = '\n';
    *written = end + 2;
    return true;
}

#endif
