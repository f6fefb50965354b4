// u-blox's time messages read from real receivers' frames, held against what
// an independent reading of the same logs found (tests/data/ubx/SOURCES.md).
#include "test_support.h"
#include "ubx_time.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

using test_support::Ubx_Frame;
using test_support::ubx_frames;

// Each log is split into frames, and every NAV-TIMELS report is tallied by its four values, so the
// whole distribution is compared and not just a sample. NAV-TIMEGPS frames are counted, and their
// leap seconds checked where the receiver knows them.
TEST(UbxTime, LeapSecondsOfRealReceiversAsAnIndependentReadingFoundThem)
{
    struct Case {
        const char* log;
        // Frames of NAV-TIMELS expected, which the tallies in seen must add up to: 30 + 121 = 151
        // for the first log.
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
        for (const Ubx_Frame& f : ubx_frames(bytes)) {
            if (f.message_class == ubx_time::Nav_Timels::CLASS && f.id == ubx_time::Nav_Timels::ID) {
                // Must come before read, which is handed no length. ASSERT leaves the whole test,
                // so later logs are not tried.
                ASSERT_EQ(f.payload.size(), ubx_time::Nav_Timels::LENGTH) << c.log;
                EXPECT_EQ(f.payload[ubx_time::Nav_Timels::VERSION], 0) << c.log;
                ubx_time::Leap_Report r = ubx_time::Nav_Timels::read(f.payload.data());
                // A combination not listed in the case adds an entry of its own, which makes the
                // maps differ below.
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
                // Counted whether or not the leap seconds were known.
                ++timegps;
            }
        }
        EXPECT_EQ(timels, c.timels) << c.log;
        EXPECT_EQ(seen, c.seen) << c.log;
        EXPECT_EQ(timegps, c.timegps) << c.log;
    }
}
