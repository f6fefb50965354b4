// Which transition of a PPS line begins the second, whichever way up the
// pulse reaches the port and however wide it is.
#include "pps_edges.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1'000'000'000;

struct Look {
    bool whole_pulse;  // the line was found as it was: a pulse came and went
    bool asserted;
    int64_t at;
};

// Five seconds of a 1 Hz pulse that begins each second at 0 and lasts width:
// active high or active low at the port, as the reader sees it.
std::vector<Look> pulses(bool active_high, int64_t width, bool seen_whole = false)
{
    std::vector<Look> out;
    for (int64_t second = 1; second <= 5; ++second) {
        if (seen_whole) {
            out.push_back({true, false, second * S + width});
            continue;
        }
        out.push_back({false, active_high, second * S});
        out.push_back({false, !active_high, second * S + width});
    }
    return out;
}

}  // namespace

TEST(PpsEdges, TheLeadingEdgeIsFoundFromTheWidthOrNamed)
{
    struct Case {
        const char* what;
        std::vector<Look> looks;
        Pps_Edges::Polarity named;
        int64_t late;  // how far after the second each edge told is
        int told;      // of the five seconds
    } cases[] = {
        {"100 ms high (u-blox's default)", pulses(true, 100 * MS), Pps_Edges::AUTO, 0, 4},
        {"100 ms low (an FTDI adapter's DCD#)", pulses(false, 100 * MS), Pps_Edges::AUTO, 0, 4},
        // The rule's limit: a pulse wider than half the second looks like the
        // other side's short one. Only naming the edge tells them apart.
        {"900 ms high reads as 100 ms low", pulses(true, 900 * MS), Pps_Edges::AUTO, 900 * MS, 5},
        {"900 ms high, named assert", pulses(true, 900 * MS), Pps_Edges::ASSERT, 0, 5},
        {"1 ms high", pulses(true, 1 * MS), Pps_Edges::AUTO, 0, 4},
        {"1 ms, each gone before the reader looked", pulses(true, 1 * MS, true), Pps_Edges::AUTO, 1 * MS, 5},
        {"a square wave: the asserting edge", pulses(true, 500 * MS), Pps_Edges::AUTO, 0, 4},
        {"100 ms low, named clear", pulses(false, 100 * MS), Pps_Edges::CLEAR, 0, 5},
        {"100 ms low, named wrong: as named", pulses(false, 100 * MS), Pps_Edges::ASSERT, 100 * MS, 5},
    };
    for (const Case& c : cases) {
        Pps_Edges edges(c.named);
        int told = 0;
        for (const Look& l : c.looks) {
            bool leading = l.whole_pulse ? edges.whole_pulse(l.at) : edges.transition(l.asserted, l.at);
            if (!leading)
                continue;
            ++told;
            EXPECT_EQ(l.at % S, c.late) << c.what << ": told at " << l.at;
        }
        // The first transition alone cannot say which side it is.
        EXPECT_EQ(told, c.told) << c.what;
    }
    Pps_Edges::Polarity p;
    EXPECT_TRUE(Pps_Edges::polarity_of("clear", &p));
    EXPECT_EQ(p, Pps_Edges::CLEAR);
    EXPECT_TRUE(Pps_Edges::polarity_of("", &p));
    EXPECT_EQ(p, Pps_Edges::AUTO);
    EXPECT_FALSE(Pps_Edges::polarity_of("falling", &p));
}
