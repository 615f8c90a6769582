/*
 * Checks how parameters parse, refuse and report texts, first one parameter at a time, then
 * through a ParameterSet that finds them by number. The set has two ways to store a value: set()
 * for writable parameters and change() for read-only ones. A refused text must leave the stored
 * text and value as they were.
 */
#include "frameflow/internal/ParameterSet.h"

#include <gtest/gtest.h>

using namespace Talvor::FrameFlow::Internal;

TEST(IntParameter, AcceptsIntegersInItsRangeAsCReadsThem)
{
    IntParameter parameter(1, 30, "15");
    EXPECT_EQ(parameter.range(), "1-30");
    EXPECT_EQ(parameter.value(), 15);
    // Base prefixes count: "0x1e" is 16 + 14 = 30 and "010" is octal, so 8. get() returns the
    // accepted text as given, not its decimal form.
    const struct {
        const char *text;
        bool accepted;
        int value;
    } cases[] = {
        {"30", true, 30}, {"0x1e", true, 30}, {"010", true, 8},  {"1", true, 1},
        {"31", false, 0}, {"0", false, 0},    {"abc", false, 0}, {"", false, 0},
    };
    for (const auto &c : cases) {
        // A new parameter for each case, so that a refused text is compared with the default "15"
        // and not with an earlier case's value.
        IntParameter fresh(1, 30, "15");
        EXPECT_EQ(fresh.set(c.text), c.accepted) << c.text;
        EXPECT_EQ(fresh.get(), c.accepted ? c.text : "15") << c.text;
        EXPECT_EQ(fresh.value(), c.accepted ? c.value : 15) << c.text;
    }
}

TEST(FloatParameter, PrintsItsRangeAsAStreamDoesAndChecksIt)
{
    FloatParameter parameter(0.5f, 2.0f, "1");
    EXPECT_EQ(parameter.range(), "0.5-2");
    EXPECT_TRUE(parameter.set("1.5"));
    EXPECT_FLOAT_EQ(parameter.value(), 1.5f);
    EXPECT_FALSE(parameter.set("2.5"));
    EXPECT_FALSE(parameter.set("x"));
    EXPECT_EQ(parameter.get(), "1.5");
}

TEST(MappedIntParameter, TakesOnlyItsExactTextsAndMapsThem)
{
    MappedIntParameter parameter({"false", "true"}, {0, 1}, "false");
    EXPECT_EQ(parameter.range(), "false,true");
    EXPECT_EQ(parameter.value(), 0);
    EXPECT_FALSE(parameter.set("True"));
    EXPECT_EQ(parameter.get(), "false");
    EXPECT_TRUE(parameter.set("true"));
    EXPECT_EQ(parameter.value(), 1);
    EXPECT_EQ(parameter.get(), "true");
    // An unknown text gives the number of texts, here 2, one past the last index.
    EXPECT_EQ(parameter.index("none"), 2u);
}

TEST(ParameterSet, ChangesOnlyReadOnlyParametersAndSetsOnlyWritableOnes)
{
    ParameterSet set;
    ASSERT_TRUE(set.registerParameter(0, new ReadOnlyParameter("hardware")));
    ASSERT_TRUE(set.registerParameter(3, new MappedIntParameter({"false", "true"}, {0, 1}, "false")));

    EXPECT_FALSE(set.set(0, "software"));
    EXPECT_TRUE(set.change(0, "software"));
    EXPECT_EQ(set.get(0), "software");
    EXPECT_EQ(set.range(0), "-");

    EXPECT_FALSE(set.change(3, "true"));
    EXPECT_EQ(set.get(3), "false");
    EXPECT_TRUE(set.set(3, "true"));
    EXPECT_EQ(set.get(3), "true");

    EXPECT_FALSE(set.set(7, "x"));
    EXPECT_FALSE(set.change(7, "x"));
    EXPECT_EQ(set.get(7), "");
    EXPECT_EQ(set.range(7), "");
    EXPECT_EQ(set.find(7), nullptr);
}

TEST(ParameterSet, KeepsTheFirstParameterOfAnIdentifier)
{
    ParameterSet set;
    // Kept in a variable because a refused registration leaves the object with the caller, who
    // deletes it below.
    auto *second = new ReadOnlyParameter("second");
    ASSERT_TRUE(set.registerParameter(1, new ReadOnlyParameter("first")));
    EXPECT_FALSE(set.registerParameter(1, second));
    EXPECT_EQ(set.get(1), "first");
    delete second;

    // Replaces the whole set, so identifier 1 is gone afterwards.
    set.registerParameters({{2, new ReadOnlyParameter("replaced")}});
    EXPECT_EQ(set.find(1), nullptr);
    EXPECT_EQ(set.get(2), "replaced");
}
