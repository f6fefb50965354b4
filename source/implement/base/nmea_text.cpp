#include "nmea_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace nmea_text {

const double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
const float POW10F[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

namespace {

inline bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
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

double leading_number_slow(const char* text)
{
    if (*text == '\0')  // empty fields are common and cost the library a setup
        return 0.0;
    return std::strtod(text, nullptr);
}

int32_t truncated_number_slow(const char* text)
{
    return trunc_to_i32(leading_number(text));
}

bool scan_float_slow(const char* text, float* value)
{
    if (*text == '\0')
        return false;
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

bool scan_width_int_slow(const char* text, int width, int32_t* value)
{
    return scan_decimal(text, width, value) != nullptr;
}

void scan_int_dot_int_slow(const char* text, int32_t* a, int32_t* b)
{
    const char* p = scan_decimal(text, std::numeric_limits<int>::max(), a);
    if (p == nullptr || *p != '.')
        return;
    scan_decimal(p + 1, std::numeric_limits<int>::max(), b);
}

}  // namespace nmea_text
