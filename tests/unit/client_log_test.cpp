// Lines about clients are held to a budget a window; what is left out is said.
#include "client_log.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ClientLog, KeepsItsBudgetAWindowAndSaysWhatItLeftOut)
{
    Client_Log log(2, 10s);
    const Client_Log::Clock::time_point t0{100s};
    for (int i = 0; i < 5; ++i)
        log.add("line " + std::to_string(i), t0 + std::chrono::seconds(i));
    EXPECT_EQ(log.take(t0 + 5s), (std::vector<std::string>{"line 0", "line 1"}));
    EXPECT_TRUE(log.take(t0 + 9s).empty()) << "taken lines are not given twice";

    // The next window: the count of the three left out, then room again.
    log.add("line 5", t0 + 10s);
    EXPECT_EQ(log.take(t0 + 10s),
              (std::vector<std::string>{"nqx-vdd: lines about clients left out: 3 (more than 2 in 10 s)", "line 5"}));
    log.add("line 6", t0 + 11s);
    log.add("line 7", t0 + 12s);
    EXPECT_EQ(log.take(t0 + 12s), (std::vector<std::string>{"line 6"}));
    // A window that passes quietly still reports what its predecessor left out.
    EXPECT_EQ(log.take(t0 + 30s),
              (std::vector<std::string>{"nqx-vdd: lines about clients left out: 1 (more than 2 in 10 s)"}));
    EXPECT_TRUE(log.take(t0 + 50s).empty());
}
