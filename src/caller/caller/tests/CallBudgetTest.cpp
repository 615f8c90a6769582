/*
 * Checks when CallBudget takes or refuses a call, given what senders already hold, first in a
 * table of independent cases and then in one sequence of taking, refusal and giving back.
 */
#include "caller/CallBudget.h"

#include <gtest/gtest.h>

using Caller::CallBudget;

namespace {

// The total is below two full shares, so two senders can use it up, as with 100 and 50, while each
// keeps within its own share.
CallBudget::Limits small()
{
    CallBudget::Limits limits;
    limits.senderBytes = 100;
    limits.senderCalls = 3;
    limits.totalBytes = 150;
    limits.newcomerBytes = 10;
    return limits;
}

} // namespace

TEST(CallBudget, SenderPastItsShareOrPastTheTotalIsRefusedUntilItsCallsAreGivenBack)
{
    struct Case {
        const char *what;
        // Taken in order beforehand; each must itself fit the limits.
        std::vector<std::pair<std::string, std::int64_t>> held;
        std::string sender;
        std::int64_t bytes;
        bool taken;
    };
    // Where b holds 40 and asks for 20, its 60 is within its share, but 160 passes the total of
    // 150.
    const Case cases[] = {
        {"a first call", {}, "a", 100, true},
        {"a call larger than a sender's share", {}, "a", 101, false},
        {"a call that fills the share", {{"a", 60}}, "a", 40, true},
        {"a call past the share", {{"a", 60}}, "a", 41, false},
        {"a call past the number of calls", {{"a", 1}, {"a", 1}, {"a", 1}}, "a", 1, false},
        {"another sender's call beside a full share", {{"a", 100}}, "b", 50, true},
        {"a call past the total from a sender that holds one", {{"a", 100}, {"b", 40}}, "b", 20, false},
        {"a small call past the total from a sender that holds none", {{"a", 100}, {"b", 50}}, "c", 10, true},
        {"a larger call past the total from a sender that holds none", {{"a", 100}, {"b", 50}}, "c", 11, false},
    };
    for (const Case &c : cases) {
        CallBudget budget(small());
        for (const auto &[sender, bytes] : c.held)
            ASSERT_TRUE(budget.take(sender, bytes)) << c.what;
        EXPECT_EQ(budget.take(c.sender, c.bytes), c.taken) << c.what;
    }

    CallBudget budget(small());
    ASSERT_TRUE(budget.take("a", 100));
    // The total (101 of 150) and the count (2 of 3) have room; the full share alone refuses this.
    ASSERT_FALSE(budget.take("a", 1));
    budget.giveBack("a", 100);
    EXPECT_TRUE(budget.take("a", 100)) << "what was given back is room again";
}
