/*
 * Checks how a list of exact strings and regular expressions decides whether a name is covered.
 * Plain strings are compared literally, expressions have to cover the whole name, and a length
 * limit overrides both.
 */
#include "validator/MatchList.h"

#include <gtest/gtest.h>

using Configuration::MatchList;

namespace {

// The entry "lib.*" was added as a string, so it matches those five characters and not "libfoo".
TEST(MatchList, ExactEntriesMatchOnlyTheSameBytes)
{
    MatchList list;
    list.addAll({"QtQuick 2.0", "lib.*"});
    struct Case {
        const char *name;
        bool matches;
    } cases[] = {
        {"QtQuick 2.0", true}, {"qtquick 2.0", false}, {"QtQuick 2.0 ", false}, {" QtQuick 2.0", false},
        {"QtQuick", false},    {"lib.*", true},        {"libfoo", false},       {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.matches(c.name), c.matches) << c.name;
}

// Anchors make no difference, since the unanchored first pattern still refuses a leading "x". An
// unescaped dot stands for any character, which is why "orgXtuvomobile.dbus" matches while the
// escaped dot refuses "org.tuvomobileXdbus".
TEST(MatchList, PatternsMustCoverTheWholeName)
{
    MatchList list;
    list.add(std::regex(R"(libpushclient\.so\..*)"));
    list.add(std::regex(R"(^org.kde.bluezqt$)"));
    list.add(std::regex(R"(^org.tuvomobile\..*$)"));
    list.add(std::regex(R"(^Qt.*$)"));
    struct Case {
        const char *name;
        bool matches;
    } cases[] = {
        {"libpushclient.so.1", true},   {"libpushclient.so.", true},
        {"xlibpushclient.so.1", false}, {"libpushclient.so", false},
        {"org.kde.bluezqt", true},      {"org.kde.bluezqt.Extra", false},
        {"org.tuvomobile.dbus", true},  {"orgXtuvomobile.dbus", true},
        {"org.tuvomobileXdbus", false}, {"Qt", true},
        {"QtQuick 2.0", true},          {"qtquick 2.0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.matches(c.name), c.matches) << c.name;
}

// An empty list does not even match the empty name.
TEST(MatchList, EmptyListAndRepeatedEntriesChangeNothing)
{
    MatchList empty;
    EXPECT_FALSE(empty.matches(""));
    EXPECT_FALSE(empty.matches("anything"));

    MatchList repeated;
    repeated.addAll({"a", "a", std::regex("b+"), std::regex("b+")});
    EXPECT_TRUE(repeated.matches("a"));
    EXPECT_TRUE(repeated.matches("bbb"));
    EXPECT_FALSE(repeated.matches("ab"));
}

TEST(MatchList, OverlongNamesNeverMatch)
{
    MatchList list;
    list.add(std::regex(R"(^libc\.so\.6(?:\((?!GLIBC_PRIVATE).*\))?$)"));
    // The opening "libc.so.6(" has 10 characters and the closing bracket one, so kMaxNameLength -
    // 11 letters fill the name exactly to the limit.
    const std::string longest = "libc.so.6(" + std::string(MatchList::kMaxNameLength - 11, 'A') + ")";
    ASSERT_EQ(longest.size(), MatchList::kMaxNameLength);
    EXPECT_TRUE(list.matches(longest));
    // Cutting 10 characters and putting 11 in front makes the name one longer than the limit. It
    // still fits the pattern, so only its length can refuse it.
    EXPECT_FALSE(list.matches("libc.so.6(A" + longest.substr(10)));

    // An identical exact entry does not help an overlong name either.
    const std::string exact(MatchList::kMaxNameLength + 1, 'x');
    list.add(exact);
    EXPECT_FALSE(list.matches(exact));
}

} // namespace
