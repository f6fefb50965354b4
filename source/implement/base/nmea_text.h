// Decimal text conversions of sentence fields. Each one gives exactly what the
// named C library conversion gives on glibc, without its cost on plain numbers,
// and none has undefined behaviour on any input.
#ifndef NMEA_TEXT_H
#define NMEA_TEXT_H

#include <cstdint>
#include <limits>

namespace nmea_text {

// Two characters as a number, none validated: 0..99 for two digits.
inline int two_digits(const char* p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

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
    return leading_integer_slow(p);
}

// A plain decimal "[+-]digits[.digits]" of at most 19 digits, with the mantissa
// as an integer. Anything the fast paths cannot take exactly (exponents, hex,
// inf/nan, long mantissas, leading blanks) is left to the C library.
struct Plain_Decimal {
    uint64_t mantissa;
    int fraction_digits;
    bool negative;
};

// ... and where it ends, through end.
inline bool read_plain_decimal_to(const char* p, Plain_Decimal* out, const char** end)
{
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Longer runs wrap the mantissa; they are refused below by their length.
    uint64_t m = 0;
    const char* q = p;
    uint64_t d;
    while ((d = static_cast<uint64_t>(static_cast<unsigned char>(*q)) - '0') <= 9) {
        m = m * 10 + d;
        ++q;
    }
    long digits = q - p;
    int fraction = 0;
    if (*q == '.') {
        const char* f = ++q;
        while ((d = static_cast<uint64_t>(static_cast<unsigned char>(*q)) - '0') <= 9) {
            m = m * 10 + d;
            ++q;
        }
        fraction = static_cast<int>(q - f);
        digits += fraction;
    }
    if (digits == 0 || digits > 19)
        return false;
    char next = static_cast<char>(*q | 0x20);
    if (next == 'e' || next == 'x')
        return false;
    out->mantissa = m;
    out->fraction_digits = fraction;
    out->negative = negative;
    *end = q;
    return true;
}

inline bool read_plain_decimal(const char* p, Plain_Decimal* out)
{
    const char* end;
    return read_plain_decimal_to(p, out, &end);
}

extern const double POW10[23];
extern const float POW10F[11];

// strtod(text, nullptr): the correctly rounded double at the start of text, 0 when none.
double leading_number_slow(const char* text);
inline double leading_number(const char* text)
{
    Plain_Decimal d;
    if (read_plain_decimal(text, &d) && d.mantissa <= (uint64_t{1} << 53) && d.fraction_digits <= 22) {
        // Both operands are exact, so the one division is correctly rounded.
        double v = static_cast<double>(d.mantissa) / POW10[d.fraction_digits];
        return d.negative ? -v : v;
    }
    return leading_number_slow(text);
}

// A field of length bytes that is one plain decimal and nothing else (no
// sign alone, no exponent, no text after): true, and its value.
inline bool whole_decimal_field(const char* text, int32_t length, double* value)
{
    Plain_Decimal d;
    const char* end = nullptr;
    if (!read_plain_decimal_to(text, &d, &end) || end != text + length)
        return false;
    if (d.mantissa <= (uint64_t{1} << 53) && d.fraction_digits <= 22) {
        double v = static_cast<double>(d.mantissa) / POW10[d.fraction_digits];
        *value = d.negative ? -v : v;
    } else {
        *value = leading_number_slow(text);
    }
    return true;
}

// trunc_to_i32(leading_number(text)): the whole part of a decimal. A plain
// "[-]d.ddd" with up to four whole and nine fraction digits is read without
// the double (no rounding of it can reach the next whole number).
int32_t truncated_number_slow(const char* text);
inline int32_t truncated_number(const char* text)
{
    const char* p = text;
    bool negative = *p == '-';
    p += negative;
    int32_t whole = 0;
    unsigned d;
    const char* digits = p;
    while ((d = static_cast<unsigned char>(*p) - '0') <= 9 && p - digits < 4) {
        whole = whole * 10 + static_cast<int32_t>(d);
        ++p;
    }
    if (p == digits)
        return truncated_number_slow(text);
    if (*p == '.') {
        const char* fraction = ++p;
        while (static_cast<unsigned>(static_cast<unsigned char>(*p) - '0') <= 9 && p - fraction < 9)
            ++p;
    }
    // Anything after the number (an exponent, more digits) is the library's.
    if (*p != '\0')
        return truncated_number_slow(text);
    return negative ? -whole : whole;
}

// sscanf(text, "%f", &value): true with the value when a number was read.
bool scan_float_slow(const char* text, float* value);
inline bool scan_float(const char* text, float* value)
{
    Plain_Decimal d;
    if (read_plain_decimal(text, &d) && d.mantissa <= (uint64_t{1} << 24) && d.fraction_digits <= 10) {
        float v = static_cast<float>(d.mantissa) / POW10F[d.fraction_digits];
        *value = d.negative ? -v : v;
        return true;
    }
    return scan_float_slow(text, value);
}

// sscanf(text, "%2d" / "%3d", &value) for width 1 to 9: true with the value when read.
bool scan_width_int_slow(const char* text, int width, int32_t* value);
inline bool scan_width_int(const char* text, int width, int32_t* value)
{
    // Up to nine plain digits cannot overflow.
    unsigned d = static_cast<unsigned char>(text[0]) - '0';
    if (d > 9)
        return scan_width_int_slow(text, width, value);
    int32_t v = static_cast<int32_t>(d);
    for (int k = 1; k < width; ++k) {
        d = static_cast<unsigned char>(text[k]) - '0';
        if (d > 9)
            break;
        v = v * 10 + static_cast<int32_t>(d);
    }
    *value = v;
    return true;
}

// A run of one to nine plain digits at p, which then points past it; -1 when
// the run is empty or longer (no value of nine digits can overflow).
inline int32_t short_digit_run(const char*& p)
{
    const char* start = p;
    int32_t value = 0;
    unsigned d;
    while ((d = static_cast<unsigned char>(*p) - '0') <= 9) {
        if (p - start == 9)
            return -1;
        value = value * 10 + static_cast<int32_t>(d);
        ++p;
    }
    return p == start ? -1 : value;
}

// sscanf(text, "%d.%d", a, b): a and b are written only when read.
void scan_int_dot_int_slow(const char* text, int32_t* a, int32_t* b);
inline void scan_int_dot_int(const char* text, int32_t* a, int32_t* b)
{
    // Two short runs of plain digits; blanks, signs and long runs go to the library.
    const char* p = text;
    int32_t x = short_digit_run(p);
    if (x < 0)
        return scan_int_dot_int_slow(text, a, b);
    *a = x;
    if (*p != '.')
        return;
    ++p;
    int32_t y = short_digit_run(p);
    if (y < 0)
        return scan_int_dot_int_slow(text, a, b);
    *b = y;
}

// Conversions of doubles to integers: truncation toward zero, NaN gives 0 and
// values beyond the range give the nearest limit.
template <class Int>
inline Int trunc_to_signed(double value)
{
    // The limits as doubles: min - 1 rounds to min for 64 bits, where no double
    // lies between them.
    constexpr double below = static_cast<double>(std::numeric_limits<Int>::min()) - 1.0;
    constexpr double above = -static_cast<double>(std::numeric_limits<Int>::min());
    if (!(value > below))
        return value != value ? 0 : std::numeric_limits<Int>::min();
    if (value >= above)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

inline int64_t trunc_to_i64(double value)
{
    return trunc_to_signed<int64_t>(value);
}

inline int32_t trunc_to_i32(double value)
{
    return trunc_to_signed<int32_t>(value);
}

inline uint32_t trunc_to_u32(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 4294967296.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

}  // namespace nmea_text

#endif
