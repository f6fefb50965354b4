#include "nmea_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace nmea_text {

namespace {

inline bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float POW10F[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A plain decimal "[+-]digits[.digits]" with the mantissa as an integer. Anything
// the fast paths cannot take exactly (exponents, hex, inf/nan, long mantissas,
// leading blanks) is left to the C library.
struct Plain_Decimal {
    uint64_t mantissa;
    int fraction_digits;
    bool negative;
};

bool read_plain_decimal(const char* p, Plain_Decimal* out)
{
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    uint64_t m = 0;
    int digits = 0;
    int fraction = 0;
    while (is_digit(*p)) {
        m = m * 10 + static_cast<unsigned>(*p - '0');
        ++p;
        if (++digits > 19)
            return false;
    }
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) {
            m = m * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            ++fraction;
            if (++digits > 19)
                return false;
        }
    }
    if (digits == 0)
        return false;
    char next = *p;
    if (next == 'e' || next == 'E' || next == 'x' || next == 'X')
        return false;
    out->mantissa = m;
    out->fraction_digits = fraction;
    out->negative = negative;
    return true;
}

// Reads at most max_chars digits at p (advancing it) as strtol does: saturated at
// the 64-bit limits. Accumulates downwards so that the minimum is reachable.
int64_t accumulate_digits(const char*& p, int max_chars, bool negative)
{
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool overflow = false;
    while (max_chars > 0 && is_digit(*p)) {
        int d = *p - '0';
        if (!overflow) {
            if (value < (min + d) / 10)
                overflow = true;
            else
                value = value * 10 - d;
        }
        ++p;
        --max_chars;
    }
    if (overflow)
        return negative ? min : std::numeric_limits<int64_t>::max();
    if (negative)
        return value;
    return value == min ? std::numeric_limits<int64_t>::max() : -value;
}

}  // namespace

int64_t leading_integer_slow(const char* text)
{
    const char* p = text;
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    return accumulate_digits(p, std::numeric_limits<int>::max(), negative);
}

double leading_number(const char* text)
{
    Plain_Decimal d;
    if (read_plain_decimal(text, &d) && d.mantissa <= (uint64_t{1} << 53) && d.fraction_digits <= 22) {
        // Both operands are exact, so the one division is correctly rounded.
        double v = static_cast<double>(d.mantissa) / POW10[d.fraction_digits];
        return d.negative ? -v : v;
    }
    return std::strtod(text, nullptr);
}

bool scan_float(const char* text, float* value)
{
    Plain_Decimal d;
    if (read_plain_decimal(text, &d) && d.mantissa <= (uint64_t{1} << 24) && d.fraction_digits <= 10) {
        float v = static_cast<float>(d.mantissa) / POW10F[d.fraction_digits];
        *value = d.negative ? -v : v;
        return true;
    }
    float v = 0.0f;
    if (std::sscanf(text, "%f", &v) != 1)
        return false;
    *value = v;
    return true;
}

namespace {
// The %d conversion of glibc's scanf: white space, optional sign, at least one
// digit, at most width characters after the blanks; strtol's saturation, then
// the low 32 bits. Returns the position after the number, or null when none.
const char* scan_decimal(const char* p, int width, int32_t* value)
{
    while (is_space(*p))
        ++p;
    int left = width;
    bool negative = false;
    if ((*p == '-' || *p == '+') && left > 0) {
        negative = *p == '-';
        ++p;
        --left;
    }
    if (left == 0 || !is_digit(*p))
        return nullptr;
    int64_t result = accumulate_digits(p, left, negative);
    *value = static_cast<int32_t>(result);
    return p;
}
}  // namespace

bool scan_width_int(const char* text, int width, int32_t* value)
{
    return scan_decimal(text, width, value) != nullptr;
}

void scan_int_dot_int(const char* text, int32_t* a, int32_t* b)
{
    const char* p = scan_decimal(text, std::numeric_limits<int>::max(), a);
    if (p == nullptr || *p != '.')
        return;
    scan_decimal(p + 1, std::numeric_limits<int>::max(), b);
}

int64_t trunc_to_i64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int32_t trunc_to_i32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

uint32_t trunc_to_u32(double value)
{
    if (std::isnan(value) || value <= 0.0)
        return 0;
    if (value >= 4294967296.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

}  // namespace nmea_text
