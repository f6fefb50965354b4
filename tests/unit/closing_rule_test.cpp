// Which sentence closes an epoch, as the rule learns it from the receiver's
// order: sequences of sentences, time moves and late sentences, and the
// places where an epoch closes.
#include "closing_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Steps: "A" a sentence of kind A taken (written "A*" where it must close the
// epoch), "|" the time moved before the closing sentence came, "!A" a
// sentence of kind A late for an epoch already handed out.
std::string run(const std::vector<std::string>& steps)
{
    Closing_Rule rule;
    std::string out;
    for (const std::string& step : steps) {
        if (step == "|") {
            rule.time_moved();
            rule.epoch_started();
            out += "| ";
        } else if (step[0] == '!') {
            rule.late(static_cast<uint64_t>(step[1]));
            out += step + " ";
        } else {
            bool closes = rule.taken(static_cast<uint64_t>(step[0]));
            out += step.substr(0, step.find('*')) + (closes ? "* " : " ");
            if (closes) {
                rule.closed();
                rule.epoch_started();
            }
        }
    }
    return out;
}

std::string expected(const std::vector<std::string>& steps)
{
    std::string out;
    for (const std::string& step : steps)
        out += step + " ";
    return out;
}

}  // namespace

TEST(ClosingRule, LearnsWhichSentenceEndsTheReceiversEpoch)
{
    struct Case {
        const char* what;
        std::vector<std::string> steps;
    } cases[] = {
        {"the last sentence before the time moved closes the next epochs",
         {"R", "G", "S", "|", "R", "G", "S*", "R", "G", "S*"}},
        {"one lost closing sentence changes nothing",
         {"R", "G", "S", "|", "R", "G", "|", "R", "G", "S*"}},
        {"lost twice in a row: the new last sentence closes",
         {"R", "G", "S", "|", "R", "G", "|", "R", "G", "|", "R", "G*", "S", "|"}},
        {"a sentence late for its epoch closes from then on",
         {"R", "G", "|", "R", "G*", "!S", "R", "G", "S*"}},
        {"a kind several times an epoch closes at its last one",
         {"R", "V", "V", "|", "R", "V", "V*", "R", "V", "V*"}},
        {"nothing closes before the first time moves", {"R", "G", "S", "R", "G", "S"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.steps), expected(c.steps)) << c.what;
}

TEST(ClosingRule, KindsPastAnyReceiversEpochCloseNothing)
{
    // 40 kinds in one epoch: the first 32 are counted, the rest ignored, so
    // the last counted one closes the next epoch.
    std::vector<std::string> steps;
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 40; ++k)
            steps.push_back(std::string(1, static_cast<char>('0' + k)) + (round == 1 && k == 31 ? "*" : ""));
        if (round == 0)
            steps.push_back("|");
    }
    EXPECT_EQ(run(steps), expected(steps));
}
