#include "validator/DesktopIntents.h"
#include "validator/messages/IntentsMessages.h"

#include "validator/tests/DesktopChecks.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

using TestSupport::DesktopChecks;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;
using Validator::DesktopIntents;

namespace {

Finding intents(unsigned id, std::vector<std::string> args = {})
{
    return {Validator::Messages::intents, id, std::move(args)};
}

struct Case {
    const char *name;
    std::string text;
    std::vector<Finding> expected;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string withIntents(const std::string &intents)
{
    return mainGroup() + sandboxGroup({"Intents=" + intents});
}

// A task of org.example.app that passes every rule, with lines replaced, added or dropped.
std::string withTask(const std::vector<std::string> &changes, const std::string &group = "X-Task sync")
{
    return mainGroup() + sandboxGroup({"Permissions=Internet;Location;"}) +
           TestSupport::desktopGroup(group,
                                     {"Type=periodic", "Exec=/usr/bin/org.example.app.sync", "Permissions=Internet;",
                                      "Conditions=internet:wifi;charging;"},
                                     changes);
}

class DesktopIntentsCases : public testing::TestWithParam<Case> {};

TEST_P(DesktopIntentsCases, LogExactlyTheExpectedMessages)
{
    DesktopChecks checks;
    EXPECT_EQ(checks.run<DesktopIntents>(GetParam().text), printed(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Intents, DesktopIntentsCases,
    testing::Values(Case{"Standard", withIntents("OpenURI:gui;Start;X-Share;OpenURI/text-plain"), {}},
                    Case{"NonStandard", withIntents("Edit"), {intents(3, {"Edit"})}},
                    Case{"LowerCase", withIntents("openURI"), {intents(1, {"openURI"})}},
                    Case{"XAlone", withIntents("X-"), {intents(1, {"X-"})}},
                    Case{"UnknownFlag", withIntents("Start:gui|headless"), {intents(4, {"headless"})}},
                    Case{"EmptyFlag", withIntents("Start:"), {intents(4, {""})}},
                    Case{"TrailingBar", withIntents("Start:gui|"), {intents(4, {""})}},
                    Case{"NonStandardFlagsUnread", withIntents("Edit:bad"), {intents(3, {"Edit"})}},
                    Case{"Overlong",
                         withIntents("Start:" + std::string(100000, 'a')),
                         {intents(1, {"Start:" + std::string(100000, 'a')})}}),
    testing::PrintToStringParamName());

INSTANTIATE_TEST_SUITE_P(
    Tasks, DesktopIntentsCases,
    testing::Values(
        Case{"Valid", withTask({}), {}}, Case{"ServiceGroup", withTask({}, "X-Service daemon"), {}},
        Case{"TwoBlanks", withTask({}, "X-Task  sync"), {}},
        Case{"NotATaskGroup", withTask({"Type=daily"}, "X-Tasks foo"), {}},
        Case{"ShortName", withTask({}, "X-Task a"), {intents(5, {"X-Task a"})}},
        Case{"Underscore", withTask({}, "X-Task my_task"), {intents(5, {"X-Task my_task"})}},
        Case{"UnknownType", withTask({"Type=daily"}), {intents(6, {"daily"})}},
        Case{"MissingType", withTask({"Type"}), {intents(6, {""})}},
        Case{"ExtraKey", withTask({"Interval=5", "Type=daily"}), {intents(0, {"Interval"}), intents(6, {"daily"})}},
        Case{"ExecWithArguments", withTask({"Exec=/usr/bin/org.example.app --task"}), {}},
        Case{"ExecByName", withTask({"Exec=org.example.app.sync"}), {}}, Case{"ExecEmpty", withTask({"Exec="}), {}},
        Case{"ExecBadName",
             withTask({"Exec=/usr/bin/org.example.app.9sync"}),
             {intents(7, {"/usr/bin/org.example.app.9sync"})}},
        Case{"ExecElsewhere", withTask({"Exec=/usr/bin/other"}), {intents(8, {"/usr/bin/other"})}},
        Case{"ExecInLibexec",
             withTask({"Exec=/usr/libexec/org.example.app"}),
             {intents(8, {"/usr/libexec/org.example.app"})}},
        Case{"ForbiddenPermission", withTask({"Permissions=Camera;"}), {intents(9, {"Camera"})}},
        Case{"BaseTask", withTask({"Permissions=BaseTask;Internet"}), {intents(10)}},
        Case{"PermissionNotInApplication", withTask({"Permissions=Contacts;Location"}), {intents(11, {"Contacts"})}},
        Case{"UnknownSubtype", withTask({"Conditions=internet:bluetooth"}), {intents(14, {"internet", "bluetooth"})}},
        Case{"SubtypeOfPlainCondition", withTask({"Conditions=charging:fast"}), {intents(14, {"charging", "fast"})}},
        Case{"CapitalisedCondition", withTask({"Conditions=Internet"}), {intents(12, {"Internet"})}},
        Case{"UnknownCondition", withTask({"Conditions=network"}), {intents(13, {"network"})}},
        // One task draws messages from all five checks, and every task is tested.
        Case{"EveryRule",
             withTask({"Type=daily", "Exec=/usr/bin/x", "Permissions=Audio", "Conditions=idle:xy"}, "X-Task a"),
             {intents(5, {"X-Task a"}), intents(6, {"daily"}), intents(8, {"/usr/bin/x"}), intents(9, {"Audio"}),
              intents(14, {"idle", "xy"})}},
        Case{"SecondTask",
             withTask({}) + "[X-Service other]\nType=push\nExec=/usr/bin/y\n",
             {intents(8, {"/usr/bin/y"})}}),
    testing::PrintToStringParamName());

TEST(DesktopIntents, TaskPermissionsAreThoseOfTheSandboxInEffect)
{
    DesktopChecks checks;
    const std::string text = mainGroup() + sandboxGroup({"Permissions=Internet;"}) +
                             "[Kestjail]\nPermissions=Location;\nIntents=Edit\n" +
                             "[X-Task sync]\nType=worker\nPermissions=Internet;Location\n";
    EXPECT_EQ(checks.run<DesktopIntents>(text), printed({intents(3, {"Edit"}), intents(11, {"Internet"})}));
}

// These patterns hold "-" after a range and an escaped "/", which the ECMAScript grammar of the
// standard library must read as the plain characters.
TEST(DesktopIntents, PatternsReadDashAndSlashAsPlainCharacters)
{
    const std::regex executableName(R"(^([A-Za-z][A-Za-z0-9-_]+)$)");
    const std::regex intent(
        R"(^((?:(?!X-)[A-Z][A-Za-z0-9-]+)|(?:X-[A-Z][A-Za-z0-9-]+))(\/[A-Za-z][A-Za-z0-9-]+)?(:.*$)?)");
    const struct {
        const std::regex &pattern;
        const char *text;
        bool matches;
    } cases[] = {
        {executableName, "a-", true},  {executableName, "a_", true},         {executableName, "a9Z", true},
        {executableName, "a:", false}, {executableName, "a@", false},        {executableName, "a^", false},
        {executableName, "a.", false}, {intent, "OpenURI/text-plain", true}, {intent, "OpenURI\\text", false},
        {intent, "OpenURI/1", false},  {intent, "X-Foo/bar:gui", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::regex_match(c.text, c.pattern), c.matches) << c.text;
}

} // namespace
