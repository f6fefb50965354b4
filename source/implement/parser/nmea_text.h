// Decimal text conversions of sentence fields. Each one gives exactly what the
// named C library conversion gives on glibc, without its cost on plain numbers,
// and none has undefined behaviour on any input.
#ifndef NMEA_TEXT_H
#define NMEA_TEXT_H

#include <cstdint>

namespace nmea_text {

// strtol(text, nullptr, 10) on a 64-bit host: white space skipped, optional sign,
// digits; saturates at the 64-bit limits; 0 when there are no digits.
int64_t leading_integer_slow(const char* text);
inline int64_t leading_integer(const char* text)
{
    // Fields are mostly empty or short digit runs: no blanks, no sign, no overflow.
    const char* p = text;
    int64_t v = 0;
    for (int n = 0; n < 18; ++n, ++p) {
        unsigned d = static_cast<unsigned char>(*p) - '0';
        if (d > 9)
            return n > 0 || *p == '\0' ? v : leading_integer_slow(text);
        v = v * 10 + d;
    }
    return leading_integer_slow(text);
}

// leading_integer of a field of the given length, NUL-terminated at p[length]:
// fields of up to three plain digits are read without a loop.
inline int64_t field_integer(const char* p, int32_t length)
{
    unsigned d0, d1, d2;
    switch (length) {
    case 0:
        return 0;
    case 1:
        d0 = static_cast<unsigned char>(p[0]) - '0';
        if (d0 <= 9)
            return d0;
        break;
    case 2:
        d0 = static_cast<unsigned char>(p[0]) - '0';
        d1 = static_cast<unsigned char>(p[1]) - '0';
        if (d0 <= 9 && d1 <= 9)
            return d0 * 10 + d1;
        break;
    case 3:
        d0 = static_cast<unsigned char>(p[0]) - '0';
        d1 = static_cast<unsigned char>(p[1]) - '0';
        d2 = static_cast<unsigned char>(p[2]) - '0';
        if (d0 <= 9 && d1 <= 9 && d2 <= 9)
            return d0 * 100 + d1 * 10 + d2;
        break;
    default:
        break;
    }
    return leading_integer(p);
}

// strtod(text, nullptr): the correctly rounded double at the start of text, 0 when none.
double leading_number(const char* text);

// sscanf(text, "%f", &value): true with the value when a number was read.
bool scan_float(const char* text, float* value);

// sscanf(text, "%2d" / "%3d", &value) for width 1 to 9: true with the value when read.
bool scan_width_int(const char* text, int width, int32_t* value);

// sscanf(text, "%d.%d", a, b): a and b are written only when read.
void scan_int_dot_int(const char* text, int32_t* a, int32_t* b);

// Conversions of doubles to integers: truncation toward zero, NaN gives 0 and
// values beyond the range give the nearest limit.
int64_t trunc_to_i64(double value);
int32_t trunc_to_i32(double value);
uint32_t trunc_to_u32(double value);

}  // namespace nmea_text

#endif
