// u-blox's time messages read from real receivers' frames, held against what
// an independent reading of the same logs found (tests/data/ubx/SOURCES.md).
#include "test_support.h"
#include "ubx_time.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Frame {
    uint8_t message_class, id;
    std::vector<uint8_t> payload;
};

// Every frame whose Fletcher checksum holds, sync to sync.
std::vector<Frame> frames_of(const std::string& bytes)
{
    std::vector<Frame> out;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i + 8 <= n;) {
        if (b[i] != 0xB5 || b[i + 1] != 0x62) {
            ++i;
            continue;
        }
        size_t length = b[i + 4] | b[i + 5] << 8;
        if (i + 8 + length > n) {
            ++i;
            continue;
        }
        uint8_t a = 0, c = 0;
        for (size_t k = i + 2; k < i + 6 + length; ++k) {
            a = static_cast<uint8_t>(a + b[k]);
            c = static_cast<uint8_t>(c + a);
        }
        if (a != b[i + 6 + length] || c != b[i + 7 + length]) {
            ++i;
            continue;
        }
        out.push_back({b[i + 2], b[i + 3], std::vector<uint8_t>(b + i + 6, b + i + 6 + length)});
        i += 8 + length;
    }
    return out;
}

}  // namespace

TEST(UbxTime, LeapSecondsOfRealReceiversAsAnIndependentReadingFoundThem)
{
    struct Case {
        const char* log;
        int timels;
        // (known, current, event known, change) and how often
        std::map<std::tuple<bool, int, bool, int>, int> seen;
        int timegps;
    } cases[] = {
        {"u-blox-m8t-time.log", 151, {{{true, 18, false, 0}, 30}, {{true, 18, true, 0}, 121}}, 151},
        {"ublox-zed-f9p-hp.log", 29, {{{true, 18, true, 0}, 29}}, 29},
    };
    for (const Case& c : cases) {
        std::string bytes = test_support::read_file(std::string(NQX_TEST_DATA_DIR) + "/ubx/" + c.log);
        ASSERT_FALSE(bytes.empty()) << c.log;
        std::map<std::tuple<bool, int, bool, int>, int> seen;
        int timels = 0, timegps = 0;
        for (const Frame& f : frames_of(bytes)) {
            if (f.message_class == ubx_time::Nav_Timels::CLASS && f.id == ubx_time::Nav_Timels::ID) {
                ASSERT_EQ(f.payload.size(), ubx_time::Nav_Timels::LENGTH) << c.log;
                EXPECT_EQ(f.payload[ubx_time::Nav_Timels::VERSION], 0) << c.log;
                ubx_time::Leap_Report r = ubx_time::Nav_Timels::read(f.payload.data());
                ++seen[{r.known, r.current, r.event_known, r.change}];
                ++timels;
            }
            if (f.message_class == ubx_time::Nav_Timegps::CLASS && f.id == ubx_time::Nav_Timegps::ID) {
                ASSERT_EQ(f.payload.size(), ubx_time::Nav_Timegps::LENGTH) << c.log;
                ubx_time::Leap_Report r = ubx_time::Nav_Timegps::read(f.payload.data());
                // GPS has run 18 s ahead of UTC since 2017.
                if (r.known) {
                    EXPECT_EQ(r.current, 18) << c.log;
                }
                ++timegps;
            }
        }
        EXPECT_EQ(timels, c.timels) << c.log;
        EXPECT_EQ(seen, c.seen) << c.log;
        EXPECT_EQ(timegps, c.timegps) << c.log;
    }
}
