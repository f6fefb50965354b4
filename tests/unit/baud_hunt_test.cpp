// Finding a receiver's speed, step by step on a clock the test sets.
#include "baud_hunt.h"
#include "vdd_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One call on the hunt with what it must return and leave behind. The steps of a case act on the
// same hunt, so each expectation depends on the calls before it.
struct Step {
    enum Kind { BEGIN, GOOD, BAD, TIME } kind;
    uint32_t at;      // the tick
    int32_t returns;  // the speed to switch to, or 0
    bool hunting;     // afterwards
};

struct Case {
    const char* what;
    uint32_t start;  // the tick of the first step's clock
    std::vector<Step> steps;
};

}  // namespace

TEST(BaudHunt, TableOfHunts)
{
    // Ticks are written in terms of T so the table follows the constant. A speed's time runs from
    // the tick it was switched to: 9600 from 0 gives way at T, 4800 from T gives way at 2 * T. In
    // the wrapping case, 0xFFFFFF00 to 0x10 is 0x110 ticks, 272 in unsigned arithmetic, which is
    // still within the first speed's time.
    const uint32_t T = HUNT_SPEED_TIME_MS;
    const Case cases[] = {
        {"three good sentences at the first speed",
         0,
         {{Step::BEGIN, 0, 9600, true}, {Step::GOOD, 10, 0, true}, {Step::GOOD, 20, 0, true}, {Step::GOOD, 30, 0, false}}},
        {"a bad line between good ones does not start over",
         0,
         {{Step::BEGIN, 0, 9600, true}, {Step::GOOD, 10, 0, true}, {Step::BAD, 20, 0, true}, {Step::GOOD, 30, 0, true},
          {Step::GOOD, 40, 0, false}}},
        {"silence: each speed its time, in order",
         0,
         {{Step::BEGIN, 0, 9600, true}, {Step::TIME, T - 1, 0, true}, {Step::TIME, T, 4800, true},
          {Step::TIME, 2 * T, 19200, true}, {Step::TIME, 3 * T, 38400, true}}},
        {"noise at a wrong speed moves on when the time is up",
         0,
         {{Step::BEGIN, 0, 9600, true}, {Step::BAD, 100, 0, true}, {Step::BAD, T + 1, 4800, true},
          {Step::GOOD, T + 10, 0, true}, {Step::GOOD, T + 20, 0, true}, {Step::GOOD, T + 30, 0, false}}},
        {"the tick wraps during a speed's time",
         0xFFFFFF00u,
         {{Step::BEGIN, 0xFFFFFF00u, 9600, true}, {Step::TIME, 0x00000010u, 0, true},
          {Step::TIME, 0xFFFFFF00u + T, 4800, true}}},
        {"a receiver plugged back: the hunt begins again at the first speed",
         0,
         {{Step::BEGIN, 0, 9600, true}, {Step::TIME, T, 4800, true}, {Step::GOOD, T + 1, 0, true},
          {Step::GOOD, T + 2, 0, true}, {Step::GOOD, T + 3, 0, false}, {Step::BEGIN, 9000, 9600, true}}},
    };
    for (const Case& c : cases) {
        Baud_Hunt hunt;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // A line can return a new speed as well as a time check can: the bad line at T + 1 is
            // what moves the noise case on to 4800.
            int32_t got = s.kind == Step::BEGIN  ? hunt.begin(s.at)
                          : s.kind == Step::GOOD ? hunt.on_line(true, s.at)
                          : s.kind == Step::BAD  ? hunt.on_line(false, s.at)
                                                 : hunt.on_time(s.at);
            EXPECT_EQ(got, s.returns) << c.what << ", step " << i;
            EXPECT_EQ(hunt.hunting(), s.hunting) << c.what << ", step " << i;
        }
    }
}

TEST(BaudHunt, FiftyBadLinesInARowAtAFoundSpeedHuntAgain)
{
    Baud_Hunt hunt;
    hunt.begin(0);
    for (int i = 0; i < HUNT_GOOD_SENTENCES; ++i)
        hunt.on_line(true, 10);
    ASSERT_FALSE(hunt.hunting());
    // Starting at 1 stops one bad line short of the limit, so the hunt must still hold its speed
    // here.
    for (int i = 1; i < HUNT_AGAIN_BAD_LINES; ++i)
        ASSERT_EQ(hunt.on_line(false, 100), 0) << i;
    EXPECT_EQ(hunt.on_line(true, 100), 0) << "a good line ends the run of bad ones";
    // This second run, again one short, passes only if the good line set the count back to zero;
    // otherwise its first bad line would reach the limit.
    for (int i = 1; i < HUNT_AGAIN_BAD_LINES; ++i)
        ASSERT_EQ(hunt.on_line(false, 200), 0) << i;
    EXPECT_EQ(hunt.on_line(false, 200), HUNTED_BAUD_RATES[0]) << "the fiftieth in a row";
    EXPECT_TRUE(hunt.hunting());
    // Silence while found changes nothing, however long.
    Baud_Hunt found;
    found.begin(0);
    for (int i = 0; i < HUNT_GOOD_SENTENCES; ++i)
        found.on_line(true, 10);
    EXPECT_EQ(found.on_time(1000000), 0);
}

TEST(BaudHunt, EverySpeedIsTriedThenTheFirstAgain)
{
    const int n = sizeof HUNTED_BAUD_RATES / sizeof HUNTED_BAUD_RATES[0];
    Baud_Hunt hunt;
    std::vector<int32_t> tried{hunt.begin(0)};
    // Each call comes exactly one speed's time after the last switch, the earliest tick that moves
    // on. Running to n inclusive makes n + 1 entries, so the last one shows the wrap to the first
    // speed.
    for (int k = 1; k <= n; ++k)
        tried.push_back(hunt.on_time(static_cast<uint32_t>(k) * HUNT_SPEED_TIME_MS));
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(tried[static_cast<size_t>(k)], HUNTED_BAUD_RATES[k]) << k;
    EXPECT_EQ(tried.back(), HUNTED_BAUD_RATES[0]) << "round again";
}
