// A GSV satellite's four fields read together give what reading them one by
// one gives, whatever the shape of the fields.
#include "nqx_vdd_nmea_parser.h"
#include "satellite_fields.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string with_checksum(const std::string& body)
{
    unsigned char sum = 0;
    for (size_t i = 1; i < body.size(); ++i)
        sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(body[i]));
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return body + tail;
}

// Splits the line and compares every whole group; returns how many were read.
int compare_groups(const std::string& text, int* failures)
{
    std::vector<char> line(text.begin(), text.end());
    Field_Ends ends;
    int32_t status = 0;
    int count = nmea_frame::split(line.data(), static_cast<uint32_t>(line.size()), &ends, &status);
    if (count == 0)
        return 0;
    Fields fields = ends.fields();
    int groups = (count - 4) / 4;
    for (int k = 0; k < groups; ++k) {
        Fields group = fields + (4 + 4 * k);
        Satellite_Fields seen{};
        read_satellite(line.data(), group, &seen);
        int64_t expected[4];
        unsigned present = 0;
        for (int f = 0; f < 4; ++f) {
            expected[f] = nmea_text::field_integer(line.data() + group[f].offset, group[f].length);
            present |= group[f].length > 0 ? 1u << f : 0u;
        }
        if (seen.prn != expected[0] || seen.elevation != expected[1] || seen.azimuth != expected[2] ||
            seen.snr != expected[3] || seen.present != present) {
            if (++*failures < 10)
                ADD_FAILURE() << "group " << k << " of " << text << ": read " << seen.prn << "," << seen.elevation
                              << "," << seen.azimuth << "," << seen.snr << " present " << seen.present;
        }
    }
    return groups;
}

}  // namespace

TEST(SatelliteFields, ShapesAndNearMisses)
{
    // The usual shapes, and shapes one character away from them: the same
    // span with other field lengths, characters beside the digits in ASCII, a
    // NUL inside a field, the last group before the star.
    const char* groups[] = {
        "05,40,083,46",  "05,40,083,",   "32,00,000,00",  "99,99,999,99",  "123,4,567,89",  "05,40,08,346",
        "5,40,0833,46",  "05,4,083,460", "0:,40,083,46",  "0/,40,083,46",  "05,40,08:,46",  "05,40,083,4/",
        "05,40,083,:6",  "-5,40,083,46", "05,40,083, 6",  "05,40,083,4.",  ",,,",           "05,,,",
        "05,40,083,4",   "05,40,83,46",  "05,40,083,466", "05,40,0\x01" "3,46", "05,40,083,,",
    };
    int failures = 0, read = 0;
    for (const char* g : groups) {
        read += compare_groups(with_checksum(std::string("$GPGSV,3,1,12,") + g), &failures);
        read += compare_groups(with_checksum(std::string("$GPGSV,3,1,12,") + g + ",07,79,048,42"), &failures);
        read += compare_groups(with_checksum(std::string("$GPGSV,3,1,12,07,79,048,42,") + g), &failures);
    }
    EXPECT_EQ(read, 5 * static_cast<int>(sizeof groups / sizeof groups[0]));  // one, two and two groups
    EXPECT_EQ(failures, 0);
}

TEST(SatelliteFields, AgreeWithFieldByFieldOnRealAndRandomGroups)
{
    int failures = 0, read = 0;
    for (const std::string& line : test_support::read_lines(NQX_BENCH_CORPUS))
        if (line.compare(3, 3, "GSV") == 0)
            read += compare_groups(line, &failures);
    EXPECT_GT(read, 100000);

    std::mt19937 random(20261214);
    const std::string alphabet = "0123456789012345678901234567890123456789:/-. ";
    for (int n = 0; n < 100000; ++n) {
        std::string body = "$GPGSV,3,1,12";
        int fields = 4 + static_cast<int>(random() % 13);
        for (int f = 0; f < fields; ++f) {
            body += ',';
            size_t length = random() % 5;
            for (size_t i = 0; i < length; ++i)
                body += random() % 200 == 0 ? '\0' : alphabet[random() % alphabet.size()];
        }
        read += compare_groups(with_checksum(body), &failures);
    }
    EXPECT_EQ(failures, 0);
}
