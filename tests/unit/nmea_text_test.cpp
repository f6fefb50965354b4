// The field conversions give exactly what the C library gives, on real fields and
// on fuzzed text.
#include "nmea_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares every conversion with the C library on one text; returns a failure
// description or an empty string.
std::string check_text(const std::string& text)
{
    const char* s = text.c_str();
    if (nmea_text::leading_integer(s) != std::strtol(s, nullptr, 10))
        return "leading_integer";
    if (nmea_text::field_integer(s, static_cast<int32_t>(text.size())) != std::strtol(s, nullptr, 10))
        return "field_integer";
    if (!same_bits(nmea_text::leading_number(s), std::strtod(s, nullptr)))
        return "leading_number";
    if (nmea_text::truncated_number(s) != nmea_text::trunc_to_i32(std::strtod(s, nullptr)))
        return "truncated_number";
    float mine = 0.0f, theirs = 0.0f;
    bool read = nmea_text::scan_float(s, &mine);
    bool libc_read = std::sscanf(s, "%f", &theirs) == 1;
    if (read != libc_read || (read && !same_bits(mine, theirs)))
        return "scan_float";
    for (int width : {2, 3}) {
        int32_t a = 12345, b = 12345;
        bool got = nmea_text::scan_width_int(s, width, &a);
        bool libc_got = std::sscanf(s, width == 2 ? "%2d" : "%3d", &b) == 1;
        if (got != libc_got || a != b)
            return "scan_width_int " + std::to_string(width);
    }
    int32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
    nmea_text::scan_int_dot_int(s, &a1, &b1);
    std::sscanf(s, "%d.%d", &a2, &b2);
    if (a1 != a2 || b1 != b2)
        return "scan_int_dot_int";
    return "";
}

std::vector<std::string> corpus_fields()
{
    std::string path = NQX_BENCH_CORPUS;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        path = NQX_TEST_DATA_DIR "/signalk-sample_gp-gga-gsa-rmc-gsv-20min.nmea";
    std::vector<std::string> fields;
    for (const std::string& line : test_support::read_lines(path)) {
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ',' || line[i] == '*') {
                fields.push_back(line.substr(start, i - start));
                start = i + 1;
            }
        }
    }
    return fields;
}

}  // namespace

TEST(NmeaText, MatchesTheCLibraryOnEveryFieldOfTheRealCorpus)
{
    std::vector<std::string> fields = corpus_fields();
    ASSERT_GT(fields.size(), 1000u);
    // Each field also without its first two or three characters, as the
    // coordinate reader sees the minutes.
    size_t failures = 0;
    for (const std::string& f : fields) {
        for (size_t skip : {0, 2, 3}) {
            if (skip > f.size())
                continue;
            std::string why = check_text(f.substr(skip));
            if (!why.empty() && ++failures < 10)
                ADD_FAILURE() << why << " on [" << f.substr(skip) << "]";
        }
    }
    EXPECT_EQ(failures, 0u);
}

TEST(NmeaText, MatchesTheCLibraryOnFuzzedText)
{
    std::mt19937 random(20261213);
    const std::string alphabet = "0123456789012345678901234567890123456789+-..eEexXinfaINFA \t,*#";
    size_t failures = 0;
    for (int n = 0; n < 200000; ++n) {
        size_t length = random() % 28;
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        std::string why = check_text(text);
        if (!why.empty() && ++failures < 10)
            ADD_FAILURE() << why << " on [" << text << "]";
    }
    EXPECT_EQ(failures, 0u);
}

TEST(NmeaText, HostileTextTable)
{
    const char* texts[] = {"",
                           "99999999999999999999999999",
                           "-99999999999999999999999999",
                           "9223372036854775807",
                           "9223372036854775808",
                           "-9223372036854775808",
                           "-9223372036854775809",
                           "4294967296.5",
                           "1e400",
                           "-1e400",
                           "1e-400",
                           "0x1p3",
                           "0x",
                           "1e",
                           "1e+",
                           ".",
                           "-.5",
                           "+.5e1",
                           "nan",
                           "inf",
                           "infinity",
                           "  12.5",
                           "\t-7",
                           "00000000000000000000000000012.5",
                           "123456789012345678901234567890.123",
                           "054.70",
                           "054.7",
                           "5.",
                           "5. 3",
                           "5.-3",
                           "+-5",
                           "16777217",
                           "0.1000000000000000055511151231257827"};
    for (const char* t : texts)
        EXPECT_EQ(check_text(t), "") << "[" << t << "]";
}

TEST(NmeaText, DoubleToIntegerConversionsSaturate)
{
    EXPECT_EQ(nmea_text::trunc_to_i32(-12.7), -12);
    EXPECT_EQ(nmea_text::trunc_to_i32(2.9), 2);
    EXPECT_EQ(nmea_text::trunc_to_i32(1e300), INT32_MAX);
    EXPECT_EQ(nmea_text::trunc_to_i32(-1e300), INT32_MIN);
    EXPECT_EQ(nmea_text::trunc_to_i32(NAN), 0);
    EXPECT_EQ(nmea_text::trunc_to_i32(INFINITY), INT32_MAX);
    EXPECT_EQ(nmea_text::trunc_to_u32(-0.5), 0u);
    EXPECT_EQ(nmea_text::trunc_to_u32(-5.0), 0u);
    EXPECT_EQ(nmea_text::trunc_to_u32(4294967295.9), 4294967295u);
    EXPECT_EQ(nmea_text::trunc_to_u32(4294967296.0), 4294967295u);
    EXPECT_EQ(nmea_text::trunc_to_i64(-1e30), INT64_MIN);
    EXPECT_EQ(nmea_text::trunc_to_i64(12345.99), 12345);
}
